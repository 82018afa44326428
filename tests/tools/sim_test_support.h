/*
 * Runs the simulator as a child process and gives tests both of its ends. SimProcess forks it,
 * takes the device path from its standard output and then connects to its control socket; HostPort
 * opens the terminal as a host would and cuts the stream into lines. A failed set-up is recorded
 * as a test failure but does not throw, so a test must check ok() before it uses either object.
 * The functions at the end split reply lines into fields and key=value pairs.
 */
#pragma once

// Starts the simulated antenna as its own process, talks to its control
// socket, and reads its pseudo-terminal through the project's serial layer.
// Every wait is bounded so that a fault shows as a failure, not a hung test.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/result.h"
#include "lib/serial_port.h"

namespace sim_test {

using namespace std::chrono_literals;
using app::json;
using Clock = std::chrono::steady_clock;

// STELO_SIM in the environment wins over the path compiled in, so another binary can be tested
// without a rebuild.
inline std::string simulator_path()
{
    if (char const* path = std::getenv("STELO_SIM"))
        return path;
    return STELO_SIM_PATH;
}

// One running simulator with a link and a control socket in a fresh
// temporary folder. Stops it (quit, then SIGKILL) when destroyed.
class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> const& extra = {})
    {
        // mkdtemp writes the generated name over the X's, so this must be a writable array, not a
        // pointer to a literal.
        char folder[] = "/tmp/stelo-sim-test-XXXXXX";
        if (!::mkdtemp(folder)) {
            ADD_FAILURE() << "mkdtemp: " << std::system_category().message(errno);
            return;
        }
        m_folder = folder;
        m_link = m_folder + "/antenna";
        m_control_path = m_folder + "/control";

        std::vector<std::string> args { simulator_path(), "--link", m_link, "--control", m_control_path, "--quiet" };
        args.insert(args.end(), extra.begin(), extra.end());
        int out[2];
        // Close-on-exec keeps both pipe ends out of the simulator; dup2 clears the flag on the
        // copy made as its standard output.
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::system_category().message(errno);
            return;
        }
        // Built before the fork: the child of a program with threads may
        // not allocate before it execs.
        std::vector<char*> argv;
        // The pointers lead into the strings of `args`, which must stay unchanged until the exec.
        argv.reserve(args.size() + 1);
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t const parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            // The simulator must not outlive a test program that crashed.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died before prctl took effect, no death signal would ever come; a
            // changed parent pid reveals that case.
            if (::getppid() != parent)
                ::_exit(127);
            ::dup2(out[1], STDOUT_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // Non-blocking, because next_device() reads after each poll even when the poll timed out.
        m_stdout = out[0];
        ::fcntl(m_stdout, F_SETFL, ::fcntl(m_stdout, F_GETFL) | O_NONBLOCK);
        auto const device = next_device(5s);
        if (!device) {
            ADD_FAILURE() << "the simulator printed no device path";
            return;
        }
        m_device = *device;
        connect_control();
    }

    ~SimProcess()
    {
        // m_pid is -1 if no child was started or wait_exit() has already reaped it. The check
        // matters: kill() with -1 would signal every process the user may signal.
        if (m_pid > 0) {
            if (m_control >= 0)
                command("quit");
            if (!wait_exit(3s)) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
            }
        }
        if (m_control >= 0)
            ::close(m_control);
        if (m_stdout >= 0)
            ::close(m_stdout);
        if (!m_folder.empty()) {
            // The overload with an error code reports a failed removal without throwing, which a
            // destructor must not do.
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
        }
    }
    // A copy would close the same descriptors and stop the same process a second time.
    SimProcess(SimProcess const&) = delete;
    SimProcess& operator=(SimProcess const&) = delete;

    bool ok() const { return m_control >= 0 && !m_device.empty(); }
    pid_t pid() const { return m_pid; }
    std::string const& device() const { return m_device; }
    std::string const& link() const { return m_link; }
    std::string const& control_path() const { return m_control_path; }

    // The next device path the simulator prints (after a restore).
    std::optional<std::string> next_device(std::chrono::milliseconds limit)
    {
        // Output is collected in m_printed across calls. If one read brings
        // "/dev/pts/5\n/dev/pts/6\n", this call returns the first path and the next call finds the
        // second without reading.
        auto const deadline = Clock::now() + limit;
        for (;;) {
            auto const newline = m_printed.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_printed.substr(0, newline);
                m_printed.erase(0, newline + 1);
                return line;
            }
            // Checked after the buffer, so a line that is already there is returned even when the
            // limit is zero.
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms)
                return std::nullopt;
            pollfd p { m_stdout, POLLIN, 0 };
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
            char buffer[256];
            ssize_t const n = ::read(m_stdout, buffer, sizeof buffer);
            if (n > 0)
                m_printed.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Sends one control command and returns its one-line reply ("" on failure).
    std::string command(std::string const& line)
    {
        std::string const text = line + "\n";
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the
        // whole test program. An unconnected m_control of -1 fails here too.
        if (::send(m_control, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
            return "";
        auto const deadline = Clock::now() + 3s;
        std::string reply;
        while (Clock::now() < deadline) {
            pollfd p { m_control, POLLIN, 0 };
            // Short waits let the loop look at the deadline again; a time-out and an interrupted
            // poll are treated alike.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[65536];
            ssize_t const n = ::recv(m_control, buffer, sizeof buffer, 0);
            if (n <= 0)
                return "";
            reply.append(buffer, static_cast<std::size_t>(n));
            // A reply may arrive in pieces and is complete once the last byte is a newline.
            // Replies carry no tag that ties them to a command, so commands must be sent one at a
            // time.
            if (reply.ends_with('\n')) {
                reply.pop_back();
                return reply;
            }
        }
        return "";
    }

    json status()
    {
        auto const text = command("status");
        // With exceptions off, unreadable text gives a discarded value: the test records a failure
        // and goes on, and wait_status() hands that value to its predicate.
        auto parsed = json::parse(text, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << text;
        return parsed;
    }

    // Polls the status until `done` holds; the last status either way.
    json wait_status(std::function<bool(json const&)> const& done, std::chrono::milliseconds limit = 3s)
    {
        auto const deadline = Clock::now() + limit;
        json s = status();
        while (!done(s) && Clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            s = status();
        }
        // Reaching the limit is not reported as a failure, so the caller must check the returned
        // status itself.
        return s;
    }

    // Waits for the process to end; its exit status, or nullopt on time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds limit)
    {
        auto const deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            int status = 0;
            pid_t const r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                // Marks the child as reaped, so the destructor cannot signal a pid the system may
                // have given to another process.
                m_pid = -1;
                // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives
                // 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

private:
    void connect_control()
    {
        // The socket may not be listening yet when the device path appears, so refused attempts
        // are repeated until the deadline, each on a new socket because one whose connect failed
        // is not reliably reusable.
        auto const deadline = Clock::now() + 3s;
        while (Clock::now() < deadline) {
            int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            // The structure starts zeroed and the last byte is left alone, so the path stays
            // terminated. It has 34 characters, well within the field.
            std::strncpy(address.sun_path, m_control_path.c_str(), sizeof address.sun_path - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                m_control = fd;
                return;
            }
            ::close(fd);
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "no control socket at " << m_control_path;
    }

    std::string m_folder;
    std::string m_link;
    std::string m_control_path;
    std::string m_device;
    std::string m_printed;
    pid_t m_pid = -1;
    int m_stdout = -1;
    int m_control = -1;
};

// The host's end: the project's serial layer, with lines cut at CR LF.
class HostPort {
public:
    // A failed open leaves m_port null. send() and read_lines() use it unchecked, so ok() must
    // hold before they are called.
    explicit HostPort(std::string const& path, std::uint32_t baud = 921600)
    {
        auto opened = app::open_serial_port(path, baud);
        if (!opened) {
            ADD_FAILURE() << "open " << path << ": " << opened.error();
            return;
        }
        m_port = std::move(*opened);
    }

    bool ok() const { return m_port != nullptr; }
    std::optional<std::string> const& failure() const { return m_failure; }
    std::size_t bytes() const { return m_bytes; }

    bool send(std::string const& line)
    {
        std::string const text = line + "\r\n";
        auto const written
            = m_port->write_all(std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size()));
        EXPECT_TRUE(written.has_value()) << (written ? "" : written.error());
        return written.has_value();
    }

    // Reads for `limit`, or until `stop` holds for a received line; returns
    // the complete lines, without line breaks. A read failure (hang-up)
    // ends the wait and is kept in failure().
    std::vector<std::string> read_lines(
        std::chrono::milliseconds limit, std::function<bool(std::string const&)> const& stop = nullptr)
    {
        std::vector<std::string> lines;
        auto const deadline = Clock::now() + limit;
        std::uint8_t buffer[4096];
        // The deadline is checked between reads, so the call can outlast `limit` by one read
        // time-out. m_failure is never cleared: after a hang-up, later calls return no lines at
        // once.
        while (Clock::now() < deadline && !m_failure) {
            auto const got = m_port->read(buffer);
            if (!got) {
                m_failure = got.error();
                break;
            }
            if (!*got)
                continue;
            m_bytes += **got;
            m_partial.append(reinterpret_cast<char const*>(buffer), **got);
            std::size_t start = 0;
            for (;;) {
                // CR and LF each end a line, and empty stretches are dropped. "AB\r\nCD" yields
                // "AB", skips the gap between CR and LF, and leaves "CD" in m_partial until its
                // own line break arrives.
                auto const end = m_partial.find_first_of("\r\n", start);
                if (end == std::string::npos)
                    break;
                if (end > start) {
                    lines.push_back(m_partial.substr(start, end - start));
                    if (stop && stop(lines.back())) {
                        // Removes only what has been consumed; bytes after the matching line stay
                        // for the next call.
                        m_partial.erase(0, end + 1);
                        return lines;
                    }
                }
                start = end + 1;
            }
            m_partial.erase(0, start);
        }
        return lines;
    }

    // Sends `command` and returns the first received line starting with
    // `prefix` (NMEA in between is skipped), or "" after `limit`.
    std::string ask(std::string const& command, std::string const& prefix, std::chrono::milliseconds limit = 3s)
    {
        if (!send(command))
            return "";
        auto const lines = read_lines(limit, [&](std::string const& l) { return l.starts_with(prefix); });
        // read_lines() also returns on time-out or failure, when its last line may be unrelated,
        // so the prefix is tested again.
        return !lines.empty() && lines.back().starts_with(prefix) ? lines.back() : "";
    }

    // Leaves ok() false; nothing may be sent or read afterwards.
    void close() { m_port.reset(); }

private:
    std::unique_ptr<app::SerialPort> m_port;
    std::string m_partial;
    std::optional<std::string> m_failure;
    std::size_t m_bytes = 0;
};

// Keeps empty fields: "a,,b" gives three, and an empty text gives one empty field.
inline std::vector<std::string> split(std::string const& text, char separator)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto const end = text.find(separator, start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return out;
        start = end + 1;
    }
}

// The comma-separated fields of "$...*hh" (field 0 is the address).
inline std::vector<std::string> nmea_fields(std::string const& line)
{
    // "$GPHDT,274.07,T*03" has its star at index 15, so 14 characters from index 1 are split into
    // GPHDT, 274.07 and T. The line must not be empty, or substr throws.
    auto const star = line.find('*');
    return split(line.substr(1, star == std::string::npos ? std::string::npos : star - 1), ',');
}

// "key=value" tokens of a status line.
inline std::map<std::string, std::string> pairs_of(std::string const& line)
{
    std::map<std::string, std::string> out;
    for (auto const& token : split(line, ' ')) {
        auto const eq = token.find('=');
        // Words without "=", such as the leading "SL INFO", are skipped. The first "=" divides a
        // token, so a value may contain more, and a repeated key keeps its last value.
        if (eq != std::string::npos && eq > 0)
            out[token.substr(0, eq)] = token.substr(eq + 1);
    }
    return out;
}

}
