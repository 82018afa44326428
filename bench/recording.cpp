// Recording and replay on the host's serial path.
//
// recording_cpu: a pseudo-terminal antenna streams a saturated 921600-baud
// link (92 160 bytes a second, read in chunks as the session's reader gets
// them) for a few seconds, once without and once with a recording running;
// the difference in the process's CPU time is recording's cost, in percent
// of one core.
//
// replay_speed: a 20 Hz session of one minute, replayed as fast as possible
// through the session's reader and events; reported as multiples of real
// time.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "app/command_table.h"
#include "app/sessions.h"
#include "lib/commands.h"
#include "lib/serial_session.h"

namespace {

using namespace std::chrono_literals;
using app::json;
namespace fs = std::filesystem;

// Each byte costs ten bits on the wire: a start bit, eight data bits and a stop bit.
constexpr double LINK_BYTES_PER_S = 921600.0 / 10;

// Covers every thread of the process, the benchmark's own writing included, so only the difference
// between two runs isolates a cost.
double cpu_seconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto const seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The antenna's side of a pseudo-terminal; `path` is the host's port.
class Pty {
public:
    // Raw mode is set as the pair is opened, so the terminal layer neither echoes bytes nor
    // translates line ends. If opening fails, the path stays empty and both descriptors stay -1.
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
    std::string const& path() const { return m_path; }
    // The master is in blocking mode, so a full terminal holds the sender until the host reads.
    // Short writes continue with the remaining bytes; an error other than EAGAIN or EINTR drops
    // the rest.
    void send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t const n = ::write(m_master, bytes.data(), bytes.size());
            if (n > 0)
                bytes.remove_prefix(static_cast<std::size_t>(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
        }
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

// Counts bytes and the end, nothing more: the page's share is not measured here.
class CountingSink final : public app::EventSink {
public:
    void emit(std::string_view event, json const& payload) override
    {
        if (event == "serial-data")
            bytes += payload.at("bytes").get<std::size_t>();
        else if (event == "serial-state" && payload.at("state") == "error")
            ended = true;
    }
    // Both are atomic because the benchmark thread polls them while events may arrive from another
    // thread.
    std::atomic<std::size_t> bytes { 0 };
    std::atomic<bool> ended { false };
};

// The handle is built from the sink and the registry, so both must stay declared before it.
struct Host {
    std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
    std::shared_ptr<app::StateRegistry> registry = std::make_shared<app::StateRegistry>();
    app::AppHandle handle { sink, registry };
    fs::path root;

    // The process ID keeps concurrent runs apart, and the directory is emptied first in case an
    // earlier process had the same ID. Sessions are registered before tap() because it looks up
    // the serial session.
    explicit Host(std::string const& name)
    {
        app::register_sessions(*registry);
        root = fs::temp_directory_path() / (name + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        app::RecordingLimits limits;
        limits.min_free_bytes = 0;
        tap()->configure(root.string(), limits);
    }
    // Disconnects first, so the session is told to let go before its directory is deleted.
    ~Host()
    {
        call("disconnect_serial");
        fs::remove_all(root);
    }
    std::shared_ptr<app::RecordingTap> tap()
    {
        return registry->state<app::SerialSession>()->with([](app::SerialSession& s) { return s.recording; }).value();
    }
    // Dereferences the dispatch result unchecked, so `name` must be a command the table knows.
    app::CommandResult call(std::string_view name, json args = json::object())
    {
        return *app::dispatch(name, args, handle);
    }
};

// Streams `seconds` of the saturated link; returns the process's CPU seconds.
double stream_saturated(Pty& pty, Host& host, double seconds)
{
    // The sentence is 70 bytes, so fifteen copies (1050 bytes) are cut to 1024: fourteen whole
    // sentences and 44 bytes of the next. Each chunk therefore ends mid-sentence.
    std::string const chunk = [] {
        std::string line = "$GPGSV,4,1,16,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*75\r\n";
        std::string out;
        while (out.size() < 1024)
            out += line;
        return out.substr(0, 1024);
    }();
    // 1024 / 92160 gives one chunk about every 11.1 ms, or some 360 chunks in 4 seconds.
    auto const period = std::chrono::duration<double>(chunk.size() / LINK_BYTES_PER_S);
    // The sink keeps counting across runs on the same host, so this run's bytes are measured from
    // here.
    std::size_t const before_bytes = host.sink->bytes;
    double const before = cpu_seconds();
    auto next = std::chrono::steady_clock::now();
    auto const end = next + std::chrono::duration<double>(seconds);
    std::size_t sent = 0;
    while (next < end) {
        pty.send(chunk);
        sent += chunk.size();
        // Stepping from the planned time, not from now, lets a late wake-up be caught up and keeps
        // the average rate.
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        std::this_thread::sleep_until(next);
    }
    // Waits for the host to report everything sent, so its remaining work falls inside the CPU
    // figure. Lost bytes cannot hang it: it gives up 2 s after the planned end.
    while (host.sink->bytes - before_bytes < sent && std::chrono::steady_clock::now() < end + 2s)
        std::this_thread::sleep_for(5ms);
    return cpu_seconds() - before;
}

void recording_cpu(benchmark::State& state)
{
    constexpr double SECONDS = 4;
    for (auto _ : state) {
        Pty pty;
        // Declared after the terminal, so it is destroyed first and disconnects while the terminal
        // is still open.
        Host host("stelo-bench-rec-");
        host.call("connect_serial", json { { "portName", pty.path() }, { "baudRate", 921600 } });
        double const plain = stream_saturated(pty, host, SECONDS);
        if (!host.call("recording_start")) {
            state.SkipWithError("recording did not start");
            return;
        }
        double const recorded = stream_saturated(pty, host, SECONDS);
        host.call("recording_stop");
        // For example, 0.08 s plain and 0.12 s recorded over 4 s give 2 and 3 percent, so 1
        // percent extra.
        state.counters["link_cpu_percent"] = plain / SECONDS * 100;
        state.counters["recording_cpu_percent"] = recorded / SECONDS * 100;
        state.counters["extra_cpu_percent"] = (recorded - plain) / SECONDS * 100;
    }
}

void replay_speed(benchmark::State& state)
{
    Host host("stelo-bench-replay-");
    // One minute at 20 Hz: each epoch's sentences, about 600 bytes.
    std::string const id = "twenty-hz";
    fs::create_directories(host.root / id);
    {
        // The enclosing block closes both files, flushing them to disk before the replay opens
        // them.
        std::ofstream antenna(host.root / id / "antenna.nmea", std::ios::binary);
        std::ofstream index(host.root / id / "index.csv");
        index << "time_ms,stream,end\n";
        std::size_t end = 0;
        for (int k = 0; k < 20 * 60; ++k) {
            std::string epoch;
            epoch += "$GNGGA,104205.00,4316.2000,N,00518.0000,E,4,24,0.6,12.3,M,48.1,M,1.0,0000*55\r\n";
            epoch += "$GNRMC,104205.00,A,4316.2000,N,00518.0000,E,6.5,123.4,161226,,,R,V*0A\r\n";
            epoch += "$GNVTG,123.4,T,,M,6.5,N,12.0,K,R*3C\r\n$GNHDT,123.4,T*1F\r\n$HEROT,1.2,A*2B\r\n";
            epoch += "$PFEC,GPatt,123.4,-1.2,2.3*5A\r\n$PFEC,GPhve,0.12,A*3E\r\n";
            epoch += "$YXXDR,A,2.3,D,ROLL,A,-1.2,D,PTCH,D,0.12,M,HEAVE,D,1.1,M,WHGT,T,6.0,S,WPER*33\r\n";
            antenna << epoch;
            end += epoch.size();
            // `end` is the running offset just past this epoch, so rows read 0 ms, 50 ms and so on
            // up to 59950 ms.
            index << k * 50 << ",antenna," << end << "\n";
        }
        std::ofstream(host.root / id / "metadata.json")
            << json { { "files", { { "antenna", { "antenna.nmea" } } } } }.dump();
    }
    // 1200 epochs have 1199 gaps between them, so the session spans 59.95 s.
    double const recorded_s = (20 * 60 - 1) * 0.05;
    for (auto _ : state) {
        // The host is shared by all iterations; a leftover end flag would stop the wait below at
        // once.
        host.sink->ended = false;
        host.sink->bytes = 0;
        auto const begun = std::chrono::steady_clock::now();
        host.call("connect_serial", json { { "portName", "replay:" + id }, { "baudRate", 115200 } });
        // Speed 0 asks for no pacing. The clock already runs, so connecting and anything replayed
        // before this call count too.
        host.call("replay_speed", json { { "speed", 0 } });
        // The 60 s limit keeps a replay that never ends from hanging the benchmark; the result is
        // then close to 1.
        while (!host.sink->ended && std::chrono::steady_clock::now() - begun < 60s)
            std::this_thread::sleep_for(1ms);
        double const took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        state.SetIterationTime(took);
        // A replay that took 0.5 s would give 59.95 / 0.5, about 120 times real time.
        state.counters["times_real_time"] = recorded_s / took;
        state.counters["bytes"] = static_cast<double>(host.sink->bytes);
    }
}

}

BENCHMARK(recording_cpu)->Unit(benchmark::kMillisecond)->Iterations(1);
// Manual time is needed for the SetIterationTime value to be the one reported.
BENCHMARK(replay_speed)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
