#pragma once

// Helpers for the correction client's tests: an event recorder, a fresh
// application handle, and a scripted caster on 127.0.0.1 whose every
// connection runs a test's script. All waits are bounded, so a fault shows
// as a failure rather than a hung test.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/sessions.h"
#include "lib/app_handle.h"
#include "lib/commands.h"

namespace ntrip_test {

using namespace std::chrono_literals;
using app::json;
using Clock = std::chrono::steady_clock;

struct Event {
    std::string name;
    json payload;
    Clock::time_point at;
};

class RecordingSink final : public app::EventSink {
public:
    void emit(std::string_view event, json const& payload) override
    {
        {
            std::lock_guard guard(m_mutex);
            m_events.push_back({ std::string(event), payload, Clock::now() });
        }
        m_changed.notify_all();
    }

    std::vector<Event> events() const
    {
        std::lock_guard guard(m_mutex);
        return m_events;
    }

    std::vector<Event> named(std::string const& name) const
    {
        std::vector<Event> out;
        for (auto& e : events())
            if (e.name == name)
                out.push_back(e);
        return out;
    }

    // Waits until `done(events)` holds; false on time-out.
    bool wait_until(std::function<bool(std::vector<Event> const&)> const& done, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return done(m_events); });
    }

    bool wait_for_state(std::string const& state, std::chrono::milliseconds limit = 10s)
    {
        return wait_until([&](auto const& events) { return count_state(events, state) > 0; }, limit);
    }

    static int count_state(std::vector<Event> const& events, std::string const& state)
    {
        int n = 0;
        for (auto const& e : events)
            if (e.name == "ntrip-state" && e.payload.at("state") == state)
                ++n;
        return n;
    }

    // "connecting/connected/error" as one text, for readable failures.
    std::string states() const
    {
        std::string out;
        for (auto const& e : events())
            if (e.name == "ntrip-state")
                out += (out.empty() ? "" : "/") + e.payload.at("state").get<std::string>();
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// Polls `done` until it holds; false on time-out. For conditions that no
// event announces.
inline bool eventually(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    auto const deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

struct TestApp {
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<app::StateRegistry> registry = [] {
        auto r = std::make_shared<app::StateRegistry>();
        app::register_sessions(*r);
        return r;
    }();
    app::AppHandle handle { sink, registry };
};

inline json settings_json(std::string host, int port, std::string mount = "MOUNT", std::string user = "",
    std::string password = "", bool gga = false, bool tls = false)
{
    return json { { "host", host }, { "port", port }, { "mountPoint", mount }, { "username", user },
        { "password", password }, { "sendNmeaGga", gga }, { "useTls", tls } };
}

// One accepted connection as the script sees it.
class CasterConnection {
public:
    CasterConnection(int fd, std::atomic<bool> const& stopping, std::function<void(std::string)> on_request)
        : m_fd(fd)
        , m_stopping(stopping)
        , m_on_request(std::move(on_request))
    {
    }
    ~CasterConnection() { close(); }

    // Reads until the blank line that ends a request; returns what came.
    std::string read_request(std::chrono::milliseconds limit = 5s)
    {
        auto const deadline = Clock::now() + limit;
        while (m_received.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline && !m_stopping)
            receive_some(50ms);
        auto const end = m_received.find("\r\n\r\n");
        std::string request = end == std::string::npos ? m_received : m_received.substr(0, end + 4);
        m_received.erase(0, request.size());
        if (m_on_request)
            m_on_request(request);
        return request;
    }

    // Collects bytes for at most `limit`; returns everything received so far.
    std::string receive_for(std::chrono::milliseconds limit)
    {
        auto const deadline = Clock::now() + limit;
        while (Clock::now() < deadline && !m_stopping && !m_peer_closed)
            receive_some(20ms);
        return m_received;
    }

    std::string const& received() const { return m_received; }

    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // True once the client has closed its end, within `limit`.
    bool wait_peer_closed(std::chrono::milliseconds limit)
    {
        auto const deadline = Clock::now() + limit;
        while (!m_peer_closed && Clock::now() < deadline && !m_stopping)
            receive_some(20ms);
        return m_peer_closed;
    }

    // Sleeps up to `limit`, cut short when the caster shuts down.
    void idle(std::chrono::milliseconds limit)
    {
        auto const deadline = Clock::now() + limit;
        while (Clock::now() < deadline && !m_stopping)
            std::this_thread::sleep_for(10ms);
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int fd() const { return m_fd; }
    // True once the caster is shutting down: scripts must end then.
    bool stopping() const { return m_stopping; }

private:
    void receive_some(std::chrono::milliseconds wait)
    {
        if (m_fd < 0)
            return;
        pollfd pfd { m_fd, POLLIN, 0 };
        if (::poll(&pfd, 1, static_cast<int>(wait.count())) <= 0)
            return;
        char buffer[4096];
        ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0)
            m_received.append(buffer, static_cast<std::size_t>(n));
        else
            m_peer_closed = true;
    }

    int m_fd;
    std::atomic<bool> const& m_stopping;
    std::function<void(std::string)> m_on_request;
    std::string m_received;
    bool m_peer_closed { false };
};

// A caster on 127.0.0.1, port chosen by the system. Each connection runs
// `script` on its own thread; the destructor ends and joins them all.
class ScriptedCaster {
public:
    using Script = std::function<void(CasterConnection&)>;

    explicit ScriptedCaster(Script script)
        : m_script(std::move(script))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int const on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 8) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
            return;
        }
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { accept_loop(); });
    }

    ~ScriptedCaster()
    {
        m_stopping = true;
        if (m_acceptor.joinable())
            m_acceptor.join();
        for (auto& t : m_sessions)
            t.join();
        ::close(m_listener);
    }

    int port() const { return m_port; }
    int accepted() const { return m_accepted; }

    // The requests received so far, one per connection.
    std::vector<std::string> requests() const
    {
        std::lock_guard guard(m_mutex);
        return m_requests;
    }

    void record_request(std::string request)
    {
        std::lock_guard guard(m_mutex);
        m_requests.push_back(std::move(request));
    }

private:
    void accept_loop()
    {
        while (!m_stopping) {
            pollfd pfd { m_listener, POLLIN, 0 };
            if (::poll(&pfd, 1, 20) <= 0)
                continue;
            int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_accepted;
            m_sessions.emplace_back([this, fd] {
                CasterConnection connection(fd, m_stopping, [this](std::string r) { record_request(std::move(r)); });
                m_script(connection);
            });
        }
    }

    Script m_script;
    int m_listener { -1 };
    int m_port { 0 };
    std::atomic<bool> m_stopping { false };
    std::atomic<int> m_accepted { 0 };
    std::thread m_acceptor;
    std::list<std::thread> m_sessions; // touched by the acceptor, then joined after it
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

// A script that records the request, answers `reply` and then streams
// `body` (if any), then keeps the connection open until the client goes.
inline ScriptedCaster::Script answer(std::string reply, std::string body = {})
{
    return [=](CasterConnection& c) {
        c.read_request();
        c.send(reply);
        if (!body.empty())
            c.send(body);
        c.wait_peer_closed(20s);
    };
}

}
