#pragma once

// A pseudo-terminal pair standing for the antenna: the host opens `path()`
// as its serial port, the test reads what reaches the antenna from the
// master side, line by line, on a thread of its own.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ntrip_test {

class PtyAntenna {
public:
    PtyAntenna()
    {
        char name[256] = {};
        // Raw from the start: a terminal's default echo would send the
        // antenna's own chatter back to it before the host configures the port.
        termios raw {};
        ::cfmakeraw(&raw);
        if (::openpty(&m_master, &m_slave, name, &raw, nullptr) == 0) {
            m_path = name;
            ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
            ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
            m_reader = std::thread([this] { read_lines(); });
        }
    }
    ~PtyAntenna()
    {
        m_stop = true;
        if (m_reader.joinable())
            m_reader.join();
        if (m_talker.joinable())
            m_talker.join();
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
    }
    PtyAntenna(PtyAntenna const&) = delete;
    PtyAntenna& operator=(PtyAntenna const&) = delete;

    bool ok() const { return m_master >= 0; }

    // Makes the antenna talk as a real one does, one NMEA sentence every
    // `interval`. While it is silent the host's serial reader sits in its
    // bounded read holding the port, and each injection waits for it.
    void talk(std::chrono::milliseconds interval)
    {
        m_talker = std::thread([this, interval] {
            static constexpr char SENTENCE[] = "$GPHDT,123.4,T*33\r\n";
            while (!m_stop) {
                (void)::write(m_master, SENTENCE, sizeof SENTENCE - 1);
                std::this_thread::sleep_for(interval);
            }
        });
    }
    std::string const& path() const { return m_path; }

    // Complete lines received so far, without their CR LF.
    std::vector<std::string> lines() const
    {
        std::lock_guard guard(m_mutex);
        return m_lines;
    }

    // Lines not ended by CR LF (should stay empty).
    std::string partial() const
    {
        std::lock_guard guard(m_mutex);
        return m_pending;
    }

private:
    void read_lines()
    {
        char buffer[8192];
        while (!m_stop) {
            pollfd pfd { m_master, POLLIN, 0 };
            if (::poll(&pfd, 1, 50) <= 0)
                continue;
            ssize_t const n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0) {
                // EIO while no one holds the device side open; wait for it.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            std::lock_guard guard(m_mutex);
            m_pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = m_pending.find("\r\n")) != std::string::npos;) {
                m_lines.push_back(m_pending.substr(0, end));
                m_pending.erase(0, end + 2);
            }
        }
    }

    int m_master { -1 };
    int m_slave { -1 };
    std::string m_path;
    std::atomic<bool> m_stop { false };
    std::thread m_reader;
    std::thread m_talker;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines; // guarded by m_mutex
    std::string m_pending; // guarded by m_mutex
};

}
