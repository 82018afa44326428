// Sharing the antenna's sentences, next to gpsd relaying the same
// pseudo-terminal in the same run.
//
//   share_latency/stelo   one GGA written on the antenna's side of a
//   share_latency/gpsd    pseudo-terminal -> the whole line at a TCP client:
//                         of the host's server (its serial layer reading the
//                         terminal), or of gpsd reading the same terminal
//                         with a client watching its NMEA. One sentence
//                         every 20 ms, so each is timed on a quiet link.
//   share_cpu             the saturated 921600-baud link for a few seconds,
//                         with sharing turned off and then shared with 10
//                         clients that read everything, three times in
//                         turn; the median difference in the process's CPU
//                         time (the clients' own thread and the one playing
//                         the antenna left out), in percent of one core,
//                         with the smallest and largest. Beside it,
//                         gpsd's whole CPU reading the same stream from the
//                         terminal for 10 clients watching its NMEA. On
//                         loopback the system delivers to each client in
//                         the sender's time, so both figures include the
//                         clients' share of the network stack.
//
// When run as root the program first moves into a private network
// namespace, so nothing it starts can be reached from outside.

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
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.h"
#include "app/sessions.h"
#include "lib/preferences.h"
#include "lib/serial_session.h"
#include "sharing/nmea_lines.h"
#include "sharing/sharing_hub.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using app::json;
namespace fs = std::filesystem;

constexpr double LINK_BYTES_PER_S = 921600.0 / 10;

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

double seconds_of(timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double process_cpu_seconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

double thread_cpu_seconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

std::string sentence(std::string const& body)
{
    std::string out;
    sharing::append_sentence(out, body);
    return out;
}

// The antenna's side of a pseudo-terminal; `path` is the other side.
class Pty {
public:
    Pty()
    {
        char name[256] = {};
        termios raw {};
        ::cfmakeraw(&raw);
        if (::openpty(&m_master, &m_slave, name, &raw, nullptr) == 0)
            m_path = name;
    }
    ~Pty()
    {
        ::close(m_master);
        ::close(m_slave);
    }
    Pty(Pty const&) = delete;
    Pty& operator=(Pty const&) = delete;
    std::string const& path() const { return m_path; }
    void send(std::string_view bytes) const
    {
        while (!bytes.empty()) {
            ssize_t const n = ::write(m_master, bytes.data(), bytes.size());
            if (n > 0)
                bytes.remove_prefix(static_cast<std::size_t>(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
        }
    }
    // What gpsd writes to probe a device is read and dropped.
    void drain() const
    {
        char scrap[4096];
        pollfd p { m_master, POLLIN, 0 };
        while (::poll(&p, 1, 0) > 0 && ::read(m_master, scrap, sizeof scrap) > 0) { }
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

int connect_to(std::uint16_t port)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    int const one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads `fd` until `text` holds `needle`; false after `limit`.
bool read_until(int fd, std::string& text, std::string const& needle, std::chrono::milliseconds limit)
{
    auto const end = Clock::now() + limit;
    while (text.find(needle) == std::string::npos) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        char buffer[65536];
        auto const got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        text.append(buffer, std::size_t(got));
    }
    return true;
}

class NoEvents final : public app::EventSink {
public:
    void emit(std::string_view, json const&) override { }
};

// The host's sessions with sharing from a fresh folder.
struct Host {
    std::shared_ptr<app::StateRegistry> registry = std::make_shared<app::StateRegistry>();
    app::AppHandle handle { std::make_shared<NoEvents>(), registry };
    fs::path folder = fs::temp_directory_path() / ("stelo-bench-share-" + std::to_string(::getpid()));
    std::unique_ptr<app::PreferenceFile> store;
    std::shared_ptr<sharing::SharingHub> hub;

    Host() { app::register_sessions(*registry); }
    ~Host()
    {
        call("disconnect_serial");
        if (hub)
            hub->set(json { { "tcp", { { "enabled", false } } } });
        fs::remove_all(folder);
    }
    Host(Host const&) = delete;
    Host& operator=(Host const&) = delete;
    void share()
    {
        fs::create_directories(folder);
        store = app::preference_file_at((folder / "sharing.json").string());
        hub = std::make_shared<sharing::SharingHub>(
            handle.events_only(), sharing::make_sharing_transport(), store.get());
        sharing::install_sharing(handle, hub);
        hub->start();
    }
    std::uint16_t port() const { return hub->state()["tcp"]["port"].get<std::uint16_t>(); }
    app::CommandResult call(std::string_view name, json args = json::object())
    {
        return *app::dispatch(name, args, handle);
    }
};

// gpsd reading `device`, answering on its own port; stopped by its pid.
class Gpsd {
public:
    pid_t pid() const { return m_pid; }

    Gpsd(std::string const& device, std::uint16_t port)
    {
        m_socket = (fs::temp_directory_path() / ("stelo-bench-gpsd-" + std::to_string(::getpid()))).string();
        std::vector<std::string> args { "/usr/sbin/gpsd", "-N", "-n", "-b", "-S", std::to_string(port), "-F", m_socket,
            device };
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            int const null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Gpsd()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        fs::remove(m_socket);
    }
    Gpsd(Gpsd const&) = delete;
    Gpsd& operator=(Gpsd const&) = delete;

private:
    pid_t m_pid = -1;
    std::string m_socket;
};

enum class Relay { stelo, gpsd };

// A GGA whose time field makes each one unique, so the client waits for
// exactly the one sent.
std::string gga(int n)
{
    char time[16];
    std::snprintf(time, sizeof time, "%02d%02d%02d.%02d", (n / 360000) % 24, (n / 6000) % 60, (n / 100) % 60, n % 100);
    return sentence(std::string("GNGGA,") + time + ",4316.2000,N,00518.0000,E,4,24,0.6,12.3,M,48.1,M,1.0,0000");
}

void share_latency(benchmark::State& state, Relay relay)
{
    Pty pty;
    std::unique_ptr<Host> host;
    std::unique_ptr<Gpsd> gpsd;
    int client = -1;
    if (relay == Relay::stelo) {
        host = std::make_unique<Host>();
        host->share();
        host->call("connect_serial", json { { "portName", pty.path() }, { "baudRate", 921600 } });
        client = connect_to(host->port());
    } else {
        if (::access("/usr/sbin/gpsd", X_OK) != 0) {
            state.SkipWithError("gpsd is not installed");
            return;
        }
        std::uint16_t const port = 31000 + ::getpid() % 10000;
        gpsd = std::make_unique<Gpsd>(pty.path(), port);
        for (int attempt = 0; attempt < 100 && client < 0; ++attempt) {
            std::this_thread::sleep_for(50ms);
            client = connect_to(port);
        }
        if (client >= 0) {
            std::string const watch = "?WATCH={\"enable\":true,\"nmea\":true}\n";
            ::send(client, watch.data(), watch.size(), MSG_NOSIGNAL);
        }
    }
    if (client < 0) {
        state.SkipWithError("no client connected");
        return;
    }
    // A few sentences first: gpsd takes some to know the device speaks NMEA.
    std::string text;
    int n = 0;
    for (; n < 50; ++n) {
        pty.send(gga(n));
        std::this_thread::sleep_for(20ms);
        pty.drain();
    }
    read_until(client, text, gga(n - 1).substr(0, 20), 2000ms);
    std::vector<double> micros;
    for (auto _ : state) {
        std::string const line = gga(++n);
        text.clear();
        auto const sent = Clock::now();
        pty.send(line);
        bool const arrived = read_until(client, text, line.substr(0, line.size() - 2), 2000ms);
        double const seconds = std::chrono::duration<double>(Clock::now() - sent).count();
        if (!arrived) {
            state.SkipWithError("a sentence never reached the client");
            break;
        }
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
        std::this_thread::sleep_for(20ms);
        pty.drain();
    }
    ::close(client);
    if (!micros.empty()) {
        std::sort(micros.begin(), micros.end());
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
    }
}

// One second of a busy antenna at 20 Hz with its whole sky, about the
// link's capacity: what the sharing's selection and outputs work through.
std::string saturating_chunk()
{
    std::string epoch;
    epoch += sentence("GNGGA,104205.00,4316.2000,N,00518.0000,E,4,24,0.6,12.3,M,48.1,M,1.0,0000");
    epoch += sentence("GNRMC,104205.00,A,4316.2000,N,00518.0000,E,6.5,123.4,161226,,,R,V");
    epoch += sentence("GNVTG,123.4,T,,M,6.5,N,12.0,K,R") + sentence("GNHDT,123.4,T") + sentence("HEROT,1.2,A");
    epoch += sentence("PFEC,GPatt,123.4,-1.2,2.3") + sentence("PFEC,GPhve,0.12,A");
    for (int i = 1; i <= 4; ++i)
        epoch += sentence("GPGSV,4," + std::to_string(i) + ",16,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45,1");
    for (int i = 1; i <= 3; ++i)
        epoch += sentence("GLGSV,3," + std::to_string(i) + ",12,65,40,083,46,66,17,308,41,72,07,344,39,81,22,228,45,1");
    std::string out;
    while (out.size() + epoch.size() <= std::size_t(LINK_BYTES_PER_S / 20))
        out += epoch;
    return out;
}

// Streams `seconds` of the saturated link in 1 kB writes at the link's
// pace; returns the process's CPU seconds meanwhile, less the writing
// thread's own (it plays the antenna, and its sleeps and writes vary more
// from run to run than what is measured).
double stream_saturated(Pty const& pty, double seconds)
{
    std::string const epoch = saturating_chunk();
    std::string stream;
    while (stream.size() < std::size_t(LINK_BYTES_PER_S * seconds))
        stream += epoch;
    auto const period = std::chrono::duration<double>(1024 / LINK_BYTES_PER_S);
    double const before = process_cpu_seconds();
    double const writer_before = thread_cpu_seconds();
    auto next = Clock::now();
    for (std::size_t at = 0; at < stream.size(); at += 1024) {
        pty.send(std::string_view(stream).substr(at, 1024));
        next += std::chrono::duration_cast<Clock::duration>(period);
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(300ms);
    double const writer = thread_cpu_seconds() - writer_before;
    return process_cpu_seconds() - before - writer;
}

// A process's CPU seconds so far: the time each of its threads ran, in
// nanoseconds from /proc (the clock ticks of its stat would give
// a quarter of a percent steps over a few seconds).
double process_cpu_seconds_of(pid_t pid)
{
    double nanoseconds = 0;
    std::error_code error;
    for (auto const& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        double ran = 0;
        if (in >> ran)
            nanoseconds += ran;
    }
    return nanoseconds / 1e9;
}

// 10 clients watching gpsd's NMEA while it reads the saturated terminal:
// gpsd's CPU seconds meanwhile, nullopt when it could not be set up.
struct GpsdRun {
    double cpu_seconds;
    double client_bytes;
};
std::optional<GpsdRun> gpsd_stream_cpu(double seconds, int clients_wanted)
{
    if (::access("/usr/sbin/gpsd", X_OK) != 0)
        return std::nullopt;
    Pty pty;
    std::uint16_t const port = 32000 + ::getpid() % 10000;
    Gpsd gpsd(pty.path(), port);
    std::vector<int> clients;
    for (int attempt = 0; attempt < 100 && clients.empty(); ++attempt) {
        std::this_thread::sleep_for(50ms);
        if (int fd = connect_to(port); fd >= 0)
            clients.push_back(fd);
    }
    while (!clients.empty() && int(clients.size()) < clients_wanted)
        clients.push_back(connect_to(port));
    std::string const watch = "?WATCH={\"enable\":true,\"nmea\":true}\n";
    for (int fd : clients)
        ::send(fd, watch.data(), watch.size(), MSG_NOSIGNAL);
    if (clients.empty())
        return std::nullopt;
    std::atomic<bool> stop { false };
    std::atomic<bool> counting { false };
    std::atomic<std::size_t> read_bytes { 0 };
    std::thread readers([&] {
        std::vector<pollfd> polls;
        polls.reserve(clients.size());
        for (int fd : clients)
            polls.push_back({ fd, POLLIN, 0 });
        char buffer[65536];
        while (!stop.load()) {
            if (::poll(polls.data(), polls.size(), 50) <= 0)
                continue;
            for (auto& p : polls) {
                if (!(p.revents & POLLIN))
                    continue;
                auto const got = ::read(p.fd, buffer, sizeof buffer);
                if (got > 0 && counting.load())
                    read_bytes += std::size_t(got);
            }
        }
    });
    // gpsd knows the device after its first sentences.
    std::thread draining([&] {
        while (!stop.load()) {
            pty.drain();
            std::this_thread::sleep_for(20ms);
        }
    });
    stream_saturated(pty, 1);
    double const before = process_cpu_seconds_of(gpsd.pid());
    counting = true;
    stream_saturated(pty, seconds);
    double const used = process_cpu_seconds_of(gpsd.pid()) - before;
    stop = true;
    readers.join();
    draining.join();
    for (int fd : clients)
        ::close(fd);
    return GpsdRun { used, double(read_bytes.load()) };
}

// The 10 clients reading everything the host's server sends, on a thread
// of their own whose CPU time the measure leaves out.
class Readers {
public:
    explicit Readers(std::vector<int> clients)
        : m_clients(std::move(clients))
        , m_thread([this] { run(); })
    {
    }
    ~Readers()
    {
        stop();
        for (int fd : m_clients)
            ::close(fd);
    }
    Readers(Readers const&) = delete;
    Readers& operator=(Readers const&) = delete;
    // Stops reading; the thread's CPU seconds and the bytes read.
    std::pair<double, std::size_t> stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return { m_cpu.load(), m_bytes.load() };
    }

private:
    void run()
    {
        double const started = thread_cpu_seconds();
        std::vector<pollfd> polls;
        polls.reserve(m_clients.size());
        for (int fd : m_clients)
            polls.push_back({ fd, POLLIN, 0 });
        char buffer[65536];
        while (!m_stop.load()) {
            if (::poll(polls.data(), polls.size(), 50) <= 0)
                continue;
            for (auto& p : polls) {
                if (p.revents & POLLIN) {
                    auto const got = ::read(p.fd, buffer, sizeof buffer);
                    if (got > 0)
                        m_bytes += std::size_t(got);
                }
            }
        }
        m_cpu = thread_cpu_seconds() - started;
    }

    std::vector<int> m_clients;
    std::atomic<bool> m_stop { false };
    std::atomic<double> m_cpu { 0 };
    std::atomic<std::size_t> m_bytes { 0 };
    std::thread m_thread;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void share_cpu(benchmark::State& state)
{
    // The test command's brief run only shows that the bench still runs.
    char const* quick = std::getenv("BENCH_QUICK"); // NOLINT(concurrency-mt-unsafe): read before any thread starts
    bool const brief = quick && std::string(quick) == "1";
    double const SECONDS = brief ? 2 : 4;
    // Sharing off and on in turn, a few times: one pair of windows varies
    // by a few tenths of a percent, as much as a third of the goal.
    int const ROUNDS = brief ? 1 : 3;
    constexpr int CLIENTS = 10;
    for (auto _ : state) {
        Pty pty;
        Host host;
        host.call("connect_serial", json { { "portName", pty.path() }, { "baudRate", 921600 } });
        host.share();
        // Every sentence to every client, as gpsd passes them on: the
        // heavier case, and the same volume as the reference.
        host.hub->set(json { { "rateLimitsMs", json::object() } });
        // The link's first second (its reader starting) in neither turn.
        stream_saturated(pty, 1);
        std::vector<double> off;
        std::vector<double> shared;
        std::vector<double> extra;
        double client_bytes = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            // Off as the user turns it off: the hub still fed by the link.
            host.hub->set(json { { "tcp", { { "enabled", false } } } });
            off.push_back(stream_saturated(pty, SECONDS) / SECONDS * 100);

            host.hub->set(json { { "tcp", { { "enabled", true } } } });
            std::vector<int> clients;
            clients.reserve(CLIENTS);
            for (int i = 0; i < CLIENTS; ++i)
                clients.push_back(connect_to(host.port()));
            for (int wait = 0; wait < 200 && host.hub->state()["tcp"]["clients"].size() < CLIENTS; ++wait)
                std::this_thread::sleep_for(5ms);
            Readers readers(std::move(clients));
            double const total = stream_saturated(pty, SECONDS);
            auto const [readers_cpu, bytes] = readers.stop();
            if (bytes == 0) {
                state.SkipWithError("the clients received nothing");
                return;
            }
            client_bytes += double(bytes);
            shared.push_back((total - readers_cpu) / SECONDS * 100);
            extra.push_back(shared.back() - off.back());
        }
        state.counters["link_cpu_percent"] = median(off);
        state.counters["shared_cpu_percent"] = median(shared);
        state.counters["extra_cpu_percent"] = median(extra);
        state.counters["extra_cpu_percent_min"] = *std::min_element(extra.begin(), extra.end());
        state.counters["extra_cpu_percent_max"] = *std::max_element(extra.begin(), extra.end());
        state.counters["client_MB"] = client_bytes / ROUNDS / 1e6;
        if (auto gpsd = gpsd_stream_cpu(SECONDS, CLIENTS)) {
            state.counters["gpsd_cpu_percent"] = gpsd->cpu_seconds / SECONDS * 100;
            state.counters["gpsd_client_MB"] = gpsd->client_bytes / 1e6;
        }
    }
}

}

BENCHMARK_CAPTURE(share_latency, stelo, Relay::stelo)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK_CAPTURE(share_latency, gpsd, Relay::gpsd)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(share_cpu)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    bool const isolated = enter_private_network();
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("network", isolated ? "private namespace" : "host loopback");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
