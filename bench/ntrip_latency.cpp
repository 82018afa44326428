// Time from the caster's send of one RTCM frame to its injection line on
// the antenna's serial device: a loopback caster in this process, the real
// stream worker, the real serial layer on a pseudo-terminal. Frames are sent
// one at a time after the worker's 12 ms pause has passed, so pacing is
// not part of the figure. The argument is how often the antenna talks (ms,
// 0 = silent): a silent antenna leaves the serial reader in its bounded
// read holding the port, and every injection waits for that read to end.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/sessions.h"
#include "lib/commands.h"
#include "lib/serial_session.h"
#include "ntrip/correction_stream.h"
#include "ntrip/rtcm_frames.h"

namespace {

using Clock = std::chrono::steady_clock;

struct NoEvents final : app::EventSink {
    void emit(std::string_view, app::json const&) override { }
};

// Reads from `fd` until a CR LF arrives or `limit` passes.
bool read_line(int fd, std::string& pending, std::chrono::milliseconds limit)
{
    auto const deadline = Clock::now() + limit;
    while (pending.find("\r\n") == std::string::npos) {
        if (Clock::now() > deadline)
            return false;
        pollfd pfd { fd, POLLIN, 0 };
        if (::poll(&pfd, 1, 50) <= 0)
            continue;
        char buffer[8192];
        ssize_t const n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            pending.append(buffer, static_cast<std::size_t>(n));
    }
    pending.erase(0, pending.find("\r\n") + 2);
    return true;
}

void caster_to_antenna(benchmark::State& state)
{
    std::ifstream in(std::string(STELO_TEST_DATA) + "/rtcm/GMSD7_20121014.rtcm3", std::ios::binary);
    std::vector<std::uint8_t> bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    std::uint64_t errors = 0;
    auto const frames = ntrip::extractRtcmFrames(bytes, errors);
    if (frames.empty()) {
        state.SkipWithError("capture missing");
        return;
    }

    auto registry = std::make_shared<app::StateRegistry>();
    app::register_sessions(*registry);
    app::AppHandle app(std::make_shared<NoEvents>(), registry);

    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    auto serial = app.state<app::SerialSession>();
    if (!app::connect_serial(app, *serial, name, 115200)) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }

    int const listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    ntrip::NtripSettings settings { "127.0.0.1", ntohs(address.sin_port), "BENCH", "", "", false, false };
    (void)ntrip::start_correction_stream(app, settings);
    int const caster = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    char request[1024];
    (void)::recv(caster, request, sizeof request, 0);
    int const on = 1;
    ::setsockopt(caster, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    (void)::send(caster, "ICY 200 OK\r\n", 12, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::atomic<bool> done { false };
    std::thread talker;
    if (state.range(0) > 0) {
        talker = std::thread([&, interval = std::chrono::milliseconds(state.range(0))] {
            static constexpr char SENTENCE[] = "$GPHDT,123.4,T*33\r\n";
            while (!done) {
                (void)::write(master, SENTENCE, sizeof SENTENCE - 1);
                std::this_thread::sleep_for(interval);
            }
        });
    }

    std::string pending;
    std::size_t next = 0;
    for (auto _ : state) {
        auto const& frame = frames[next++ % frames.size()];
        auto const sent = Clock::now();
        (void)::send(caster, frame.data(), frame.size(), MSG_NOSIGNAL);
        if (!read_line(master, pending, std::chrono::milliseconds(2000))) {
            state.SkipWithError("no injection line");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - sent).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(15)); // let the 12 ms pause pass
    }

    done = true;
    if (talker.joinable())
        talker.join();
    (void)ntrip::stop_correction_stream(app);
    (void)app::close_connection(app, *serial);
    ::close(caster);
    ::close(listener);
    ::close(master);
    ::close(slave);
}

}

BENCHMARK(caster_to_antenna)->Arg(0)->Arg(5)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
