// The correction relay next to RTKLIB's str2str: the same loopback caster
// (in this process) serves the same real capture to each client, and each
// client relays it into a pseudo-terminal standing for the antenna.
//
//   relay_latency/stelo     caster send of one frame -> its injection line on
//   relay_latency/str2str   the antenna side (stelo), or the frame's last
//                           byte there (str2str). Frames go one at a time,
//                           20 ms apart, so the 12 ms pause after each
//                           injected frame is never part of the figure.
//   relay_cpu               600 frames of the capture, one every 13 ms (a
//                           little slower than the 12 ms pause lets the host
//                           inject), to the host's relay and then to str2str
//                           in each iteration; each client's CPU time (user
//                           + system, from its rusage, start and connection
//                           included) per MB of frames delivered.
//
// Both clients run as their own process: this program started again with
// --relay-child (the host's real serial layer and stream worker), and
// str2str -in ntrip://… -out serial://pts/N. When run as root the program
// first moves into a private network namespace, so nothing it starts can
// be reached from outside even by accident.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/sessions.h"
#include "lib/commands.h"
#include "lib/serial_session.h"
#include "lib/state_registry.h"
#include "ntrip/correction_stream.h"
#include "ntrip/rtcm_frames.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char const* CAPTURE = "GMSD7_20121014.rtcm3";

std::vector<std::uint8_t> load_capture()
{
    std::ifstream in(std::string(STELO_TEST_DATA) + "/rtcm/" + CAPTURE, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

bool enter_private_network()
{
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0)
        return false;
    int const fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

// --relay-child PTY PORT: the host's serial layer opens PTY and its stream
// worker fetches mountpoint BENCH from 127.0.0.1:PORT, until SIGTERM.
[[noreturn]] void relay_child(char const* pty, char const* port)
{
    struct NoEvents final : app::EventSink {
        void emit(std::string_view, app::json const&) override { }
    };
    auto registry = std::make_shared<app::StateRegistry>();
    app::register_sessions(*registry);
    app::AppHandle app(std::make_shared<NoEvents>(), registry);
    if (!app::connect_serial(app, *app.state<app::SerialSession>(), pty, 115200))
        ::_exit(2);
    ntrip::NtripSettings settings { "127.0.0.1", static_cast<std::uint16_t>(std::stoi(port)), "BENCH", "", "", false,
        false };
    if (!ntrip::start_correction_stream(app, settings))
        ::_exit(3);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int signal = 0;
    sigwait(&set, &signal);
    ::_exit(0);
}

enum class Client { stelo, str2str };

// One client process relaying from the caster into a fresh pseudo-terminal.
class Relay {
public:
    Relay(Client client)
        : m_client(client)
    {
        char name[256] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
            return;
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
        ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
        termios raw {};
        ::tcgetattr(m_slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m_slave, TCSANOW, &raw);
        m_pty = name;

        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 1);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        std::string const port = std::to_string(ntohs(address.sin_port));

        m_pid = ::fork();
        if (m_pid == 0) {
            int const null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            if (!std::getenv("STELO_BENCH_CHILD_STDERR"))
                ::dup2(null, 2);
            if (client == Client::stelo) {
                ::execl("/proc/self/exe", "bench_correction_relay", "--relay-child", m_pty.c_str(), port.c_str(),
                    static_cast<char*>(nullptr));
            } else {
                std::string const in = "ntrip://127.0.0.1:" + port + "/BENCH";
                std::string const out = "serial://" + m_pty.substr(std::strlen("/dev/")) + ":115200";
                ::execlp("str2str", "str2str", "-in", in.c_str(), "-out", out.c_str(), static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
    }

    ~Relay()
    {
        stop();
        for (int fd : { m_caster, m_listener, m_master, m_slave })
            if (fd >= 0)
                ::close(fd);
    }

    // Accepts the client, answers its request and waits until its output
    // side is open. False when it never came.
    bool accept_client()
    {
        pollfd pfd { m_listener, POLLIN, 0 };
        if (m_pid <= 0 || ::poll(&pfd, 1, 10000) <= 0)
            return false;
        m_caster = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_caster < 0)
            return false;
        char request[2048];
        pollfd rfd { m_caster, POLLIN, 0 };
        if (::poll(&rfd, 1, 5000) <= 0 || ::recv(m_caster, request, sizeof request, 0) <= 0)
            return false;
        int const on = 1;
        ::setsockopt(m_caster, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        (void)::send(m_caster, "ICY 200 OK\r\n", 12, MSG_NOSIGNAL);
        std::this_thread::sleep_for(300ms);
        drain();
        return true;
    }

    // Sends to the client; with `drain`, reads the antenna side meanwhile so
    // a long stream never stalls on a full pseudo-terminal.
    void send(std::uint8_t const* data, std::size_t size, bool drain)
    {
        while (size > 0) {
            ssize_t const n = ::send(m_caster, data, size, MSG_NOSIGNAL);
            if (n <= 0) {
                pollfd pfd { m_caster, POLLOUT, 0 };
                ::poll(&pfd, 1, 50);
                if (drain)
                    drain_into(nullptr);
                continue;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
            if (drain)
                drain_into(nullptr);
        }
    }

    // Reads what the client wrote to the antenna so far; returns its size.
    std::size_t drain_into(std::string* into)
    {
        std::size_t total = 0;
        char buffer[16384];
        for (;;) {
            ssize_t const n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            total += static_cast<std::size_t>(n);
            m_received += static_cast<std::size_t>(n);
            if (into)
                into->append(buffer, static_cast<std::size_t>(n));
            else
                count_lines(buffer, static_cast<std::size_t>(n));
        }
        return total;
    }
    void drain() { drain_into(nullptr); }

    // Waits until the antenna side has seen `done(text)` or `limit` passed.
    template<typename Done>
    bool wait_output(std::string& text, Done done, std::chrono::milliseconds limit)
    {
        auto const deadline = Clock::now() + limit;
        while (!done(text)) {
            if (Clock::now() > deadline)
                return false;
            pollfd pfd { m_master, POLLIN, 0 };
            ::poll(&pfd, 1, 20);
            drain_into(&text);
        }
        return true;
    }

    // Waits until `bytes` bytes of frames have reached the antenna side, or
    // nothing came for `quiet` (str2str keeps the end of a stream back until
    // more arrives); returns how many did.
    std::size_t wait_delivered(std::size_t bytes, std::chrono::milliseconds quiet)
    {
        auto last = Clock::now();
        while (delivered() < bytes) {
            pollfd pfd { m_master, POLLIN, 0 };
            ::poll(&pfd, 1, 20);
            if (drain_into(nullptr) > 0)
                last = Clock::now();
            else if (Clock::now() - last > quiet)
                break;
        }
        return delivered();
    }

    // Reads the antenna side until `deadline`.
    void drain_until(Clock::time_point deadline)
    {
        for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            pollfd pfd { m_master, POLLIN, 0 };
            ::poll(&pfd, 1, static_cast<int>(std::max<long long>(1, left)));
            drain_into(nullptr);
        }
    }

    // Frame bytes delivered: the raw bytes str2str wrote, or the lengths
    // announced by the injection lines.
    std::size_t delivered() const { return m_client == Client::stelo ? m_frame_bytes : m_received; }

    // Ends the client; its CPU time in seconds (user + system).
    double stop()
    {
        if (m_pid <= 0)
            return 0;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        rusage usage {};
        ::wait4(m_pid, &status, 0, &usage);
        m_pid = -1;
        auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
        return seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }

private:
    void count_lines(char const* data, std::size_t size)
    {
        m_partial.append(data, size);
        std::size_t end;
        while ((end = m_partial.find('\n')) != std::string::npos) {
            auto const at = m_partial.find("len=");
            if (at < end)
                m_frame_bytes += std::strtoul(m_partial.c_str() + at + 4, nullptr, 10);
            m_partial.erase(0, end + 1);
        }
    }

    Client m_client;
    std::string m_pty;
    int m_master { -1 };
    int m_slave { -1 };
    int m_listener { -1 };
    int m_caster { -1 };
    pid_t m_pid { -1 };
    std::size_t m_received { 0 };
    std::size_t m_frame_bytes { 0 };
    std::string m_partial;
};

std::vector<std::vector<std::uint8_t>> capture_frames()
{
    auto bytes = load_capture();
    std::uint64_t errors = 0;
    return ntrip::extractRtcmFrames(bytes, errors);
}

void relay_latency(benchmark::State& state, Client client)
{
    auto const frames = capture_frames();
    if (frames.empty()) {
        state.SkipWithError("capture missing");
        return;
    }
    Relay relay(client);
    if (!relay.accept_client()) {
        state.SkipWithError("the client did not connect");
        return;
    }
    std::vector<double> micros;
    std::size_t next = 0;
    for (auto _ : state) {
        auto const& frame = frames[next++ % frames.size()];
        std::string text;
        auto const sent = Clock::now();
        relay.send(frame.data(), frame.size(), false);
        bool const arrived = client == Client::stelo
            ? relay.wait_output(
                text, [](std::string const& t) { return t.find('\n') != std::string::npos; }, 2000ms)
            : relay.wait_output(
                text, [&](std::string const& t) { return t.size() >= frame.size(); }, 2000ms);
        double const seconds = std::chrono::duration<double>(Clock::now() - sent).count();
        if (!arrived) {
            std::fprintf(stderr, "frame %zu of %zu bytes: %zu arrived\n", next, frame.size(), text.size());
            state.SkipWithError("a frame never reached the antenna");
            break;
        }
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
        std::this_thread::sleep_for(20ms);
        relay.drain();
    }
    if (!micros.empty()) {
        std::sort(micros.begin(), micros.end());
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
    }
}

// One client's CPU time for the stream (seconds) and the frame bytes it
// delivered; nothing when it did not connect or lost most of the stream.
std::optional<std::pair<double, double>> relay_stream(
    Client client, std::vector<std::vector<std::uint8_t>> const& frames, std::size_t count, std::size_t stream_bytes)
{
    Relay relay(client);
    if (!relay.accept_client())
        return std::nullopt;
    auto const started = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        relay.send(frames[i].data(), frames[i].size(), true);
        relay.drain_until(started + (i + 1) * 13ms);
    }
    std::size_t const delivered = relay.wait_delivered(stream_bytes, 2000ms);
    if (delivered < stream_bytes * 9 / 10) {
        std::fprintf(stderr, "%zu of %zu bytes delivered\n", delivered, stream_bytes);
        return std::nullopt;
    }
    return std::pair { relay.stop(), static_cast<double>(delivered) };
}

// Both clients in each iteration, one right after the other, so a load that
// comes and goes on a shared machine weighs on both alike instead of on
// whichever ran during it.
void relay_cpu(benchmark::State& state)
{
    auto const frames = capture_frames();
    if (frames.empty()) {
        state.SkipWithError("capture missing");
        return;
    }
    // Frames go one every 13 ms, a little slower than the host's pause lets
    // it inject, so both clients relay the same stream at the same pace
    // (str2str drops what a full serial device does not take at once).
    std::size_t const count = std::min<std::size_t>(frames.size(), 600);
    std::size_t stream_bytes = 0;
    for (std::size_t i = 0; i < count; ++i)
        stream_bytes += frames[i].size();
    double cpu[2] = { 0, 0 };
    double bytes[2] = { 0, 0 };
    for (auto _ : state) {
        auto const started = Clock::now();
        for (Client client : { Client::stelo, Client::str2str }) {
            auto const result = relay_stream(client, frames, count, stream_bytes);
            if (!result) {
                state.SkipWithError(
                    client == Client::stelo ? "the host's relay lost the stream" : "str2str lost the stream");
                return;
            }
            int const at = client == Client::stelo ? 0 : 1;
            cpu[at] += result->first;
            bytes[at] += result->second;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    }
    double const stelo = cpu[0] * 1e3 / (bytes[0] / 1e6);
    double const str2str = cpu[1] * 1e3 / (bytes[1] / 1e6);
    state.counters["stelo_cpu_ms_per_MB"] = stelo;
    state.counters["str2str_cpu_ms_per_MB"] = str2str;
    state.counters["ratio"] = stelo / str2str;
    state.counters["MB_delivered"] = bytes[0] / 1e6 / static_cast<double>(state.iterations());
}

}

BENCHMARK_CAPTURE(relay_latency, stelo, Client::stelo)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK_CAPTURE(relay_latency, str2str, Client::str2str)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);
BENCHMARK(relay_cpu)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--relay-child") == 0)
        relay_child(argv[2], argv[3]);
    bool const isolated = enter_private_network();
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("network", isolated ? "private namespace" : "host loopback");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
