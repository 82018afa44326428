/*
 * Gives the sharing tests a running hub and a way to look at it from outside. Hub builds a
 * SharingHub on real sockets with its choices in a folder of its own, feed() plays the antenna,
 * and TcpClient reads what a program on this machine would receive. The hub's effects can come
 * later than the call that causes them, so tests wait with eventually() or a timed read, never a
 * fixed sleep. Events records the states the hub announces.
 */
#pragma once

// A hub with the system's transport, fed by hand, and plain TCP clients
// of it; every wait is bounded.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "lib/preferences.h"
#include "sharing/sharing_hub.h"

namespace sharing_test {

using namespace std::chrono_literals;
using sharing::json;
using Clock = std::chrono::steady_clock;

// The result includes "$", the checksum and CR LF, exactly as it goes over the wire.
inline std::string checked(std::string const& body)
{
    std::string out;
    sharing::append_sentence(out, body);
    return out;
}

// The hub takes bytes and not lines: `bytes` may hold several sentences or part of one.
inline void feed(sharing::SharingHub& hub, std::string const& bytes)
{
    hub.received(std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()));
}

// Polls `done` until it holds; false after `limit`.
inline bool eventually(std::function<bool()> const& done, std::chrono::milliseconds limit = 3000ms)
{
    auto const end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts. It also means `done` runs at least once, even with a limit of zero.
    return done();
}

// A connected TCP client of 127.0.0.1:`port`.
class TcpClient {
public:
    // A small receive_buffer makes a client that falls behind quickly when it does not read; 0
    // keeps the system's size. A refused connection does not fail the test by itself: ask
    // connected().
    explicit TcpClient(std::uint16_t port, int receive_buffer = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect(), because the size influences the window agreed when the connection
        // opens.
        if (receive_buffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~TcpClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The object owns the descriptor; a copy would close it a second time.
    TcpClient(TcpClient const&) = delete;
    TcpClient& operator=(TcpClient const&) = delete;

    bool connected() const { return m_connected; }
    int fd() const { return m_fd; }

    // Reads until `text` holds `bytes` bytes or `limit` passes.
    std::string const& read_until(std::size_t bytes, std::chrono::milliseconds limit = 3000ms)
    {
        // `bytes` counts everything received since the connection opened, not just what is new. To
        // wait for one more sentence, pass text().size() plus its length.
        auto const end = Clock::now() + limit;
        while (m_text.size() < bytes && Clock::now() < end) {
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buffer[65536];
            auto const got = ::read(m_fd, buffer, sizeof buffer);
            // 0 means that the server closed the connection, a negative value that the read
            // failed. Both end the reading and count as closed.
            if (got <= 0) {
                m_closed = true;
                break;
            }
            m_text.append(buffer, std::size_t(got));
        }
        return m_text;
    }
    // True once the server has closed the connection.
    bool closed_within(std::chrono::milliseconds limit)
    {
        auto const end = Clock::now() + limit;
        // One byte more than is held forces a real read, which is the only way to notice the
        // close. Data that arrives meanwhile is kept in the text.
        while (!m_closed && Clock::now() < end)
            read_until(m_text.size() + 1, 50ms);
        return m_closed;
    }
    std::string const& text() const { return m_text; }

private:
    int m_fd = -1;
    bool m_connected = false;
    bool m_closed = false;
    std::string m_text;
};

// Events kept for the test to look at.
class Events final : public app::EventSink {
public:
    void emit(std::string_view event, json const& payload) override
    {
        // The lock lets the hub emit from another thread while the test reads. Events with other
        // names are ignored.
        std::lock_guard guard(m_mutex);
        if (event == "sharing-state")
            m_states.push_back(payload);
    }
    std::vector<json> states() const
    {
        std::lock_guard guard(m_mutex);
        // Returns a copy, so the test can go through it after the lock is released.
        return m_states;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<json> m_states;
};

// A hub on the system's transport with its choices in a fresh folder.
struct Hub {
    explicit Hub(json const& settings = json::object())
    {
        // Process number plus a counter: two hubs in one test, or two test programs at once, never
        // share a folder.
        folder = std::filesystem::temp_directory_path()
            / ("stelo-share-" + std::to_string(::getpid()) + "-" + std::to_string(serial()++));
        std::filesystem::remove_all(folder);
        store = app::preference_file_at((folder / "sharing.json").string());
        // The hub gets a plain pointer to the store and does not own it, so the store has to
        // outlive it.
        hub = std::make_unique<sharing::SharingHub>(
            app::AppHandle(events, nullptr), sharing::make_sharing_transport(), store.get());
        hub->start();
        // The settings are applied to a hub that already runs, as a change by the user would be.
        // An empty object leaves the defaults untouched.
        if (!settings.empty()) {
            auto applied = hub->set(settings);
            // EXPECT and not ASSERT, since ASSERT returns from the function with a value, which a
            // constructor cannot do.
            EXPECT_TRUE(applied) << applied.error();
        }
    }
    ~Hub()
    {
        // The hub goes first, while its store and folder still exist.
        hub.reset();
        std::filesystem::remove_all(folder);
    }
    // Asks the hub for its state on each call, so port() and clients() show the present and can be
    // polled.
    json tcp() const { return hub->state()["tcp"]; }
    std::uint16_t port() const { return tcp()["port"].get<std::uint16_t>(); }
    std::size_t clients() const { return tcp()["clients"].size(); }

    static int& serial()
    {
        static int n = 0;
        return n;
    }

    std::filesystem::path folder;
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::unique_ptr<app::PreferenceFile> store;
    // Declared after `store`, so that it would also be destroyed before it by default.
    std::unique_ptr<sharing::SharingHub> hub;
};

// A port nothing on loopback listens on now, in the high range.
inline std::uint16_t free_port_base() { return static_cast<std::uint16_t>(20000 + (::getpid() * 37) % 20000); }

}
