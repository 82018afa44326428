#pragma once

// Pseudo-terminal pairs standing in for the antenna, and an event sink that
// records what the host broadcasts. Every wait is bounded so that a fault
// shows as a failure, not as a hung test.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "lib/app_handle.h"

namespace serial_test {

using namespace std::chrono_literals;
using app::json;

// A pseudo-terminal pair. `antenna` is the master side, where the test plays
// the antenna; `path` is the device the host opens. A descriptor on the
// device side is kept open so the pair lives until the test closes it.
class PtyPair {
public:
    PtyPair()
    {
        int device = -1;
        char name[256] = {};
        if (::openpty(&m_antenna, &device, name, nullptr, nullptr) < 0) {
            ADD_FAILURE() << "openpty failed: " << std::system_category().message(errno);
            return;
        }
        m_held = device;
        m_path = name;
        ::fcntl(m_antenna, F_SETFL, ::fcntl(m_antenna, F_GETFL) | O_NONBLOCK);
        ::fcntl(m_antenna, F_SETFD, FD_CLOEXEC);
        ::fcntl(m_held, F_SETFD, FD_CLOEXEC);
    }
    ~PtyPair()
    {
        close_antenna();
        if (m_held >= 0)
            ::close(m_held);
    }
    PtyPair(PtyPair const&) = delete;
    PtyPair& operator=(PtyPair const&) = delete;

    std::string const& path() const { return m_path; }
    int antenna() const { return m_antenna; }
    int held_device() const { return m_held; }

    // Hangs up the link as an antenna switched off would.
    void close_antenna()
    {
        if (m_antenna >= 0)
            ::close(m_antenna);
        m_antenna = -1;
    }

    // Writes every byte from the antenna side, within `limit`.
    bool send(std::string_view bytes, std::chrono::milliseconds limit = 3000ms)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!bytes.empty()) {
            ssize_t n = ::write(m_antenna, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pollfd p { m_antenna, POLLOUT, 0 };
            ::poll(&p, 1, 20);
        }
        return true;
    }

    // Reads what the host wrote until `want` bytes arrived or `limit` passed.
    std::string receive(std::size_t want, std::chrono::milliseconds limit = 3000ms)
    {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
            pollfd p { m_antenna, POLLIN, 0 };
            if (::poll(&p, 1, 20) <= 0)
                continue;
            ssize_t n = ::read(m_antenna, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int m_antenna = -1;
    int m_held = -1;
    std::string m_path;
};

struct Event {
    std::string name;
    json payload;
};

// Records every event, from any thread, and lets a test wait for one.
class EventLog final : public app::EventSink {
public:
    void emit(std::string_view event, json const& payload) override
    {
        {
            std::lock_guard guard(m_mutex);
            m_events.push_back({ std::string(event), payload });
        }
        m_changed.notify_all();
    }

    std::vector<Event> events() const
    {
        std::lock_guard guard(m_mutex);
        return m_events;
    }

    void clear()
    {
        std::lock_guard guard(m_mutex);
        m_events.clear();
    }

    // Waits until `done(events)` holds; false after `limit`. `done` runs
    // under the log's lock and must not call back into the log.
    bool wait_for(std::function<bool(std::vector<Event> const&)> const& done, std::chrono::milliseconds limit = 3000ms)
    {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, limit, [&] { return done(m_events); });
    }

    // The "serial-state" payloads, in order.
    std::vector<json> states() const
    {
        std::vector<json> out;
        for (auto const& e : events())
            if (e.name == "serial-state")
                out.push_back(e.payload);
        return out;
    }

    std::pair<std::string, std::size_t> data() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events; // guarded by m_mutex
};

// Concatenated "serial-data" texts and the sum of their byte counts.
inline std::pair<std::string, std::size_t> data_of(std::vector<Event> const& events)
{
    std::pair<std::string, std::size_t> out;
    for (auto const& e : events)
        if (e.name == "serial-data") {
            out.first += e.payload.at("text").get<std::string>();
            out.second += e.payload.at("bytes").get<std::size_t>();
        }
    return out;
}

inline std::pair<std::string, std::size_t> EventLog::data() const { return data_of(events()); }

inline json state(char const* word, json message = nullptr)
{
    return json { { "state", word }, { "message", std::move(message) } };
}

inline bool has_state(std::vector<Event> const& events, std::string_view word)
{
    for (auto const& e : events)
        if (e.name == "serial-state" && e.payload.at("state") == word)
            return true;
    return false;
}

}
