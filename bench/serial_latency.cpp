// Latency and cost of the serial receive path: NMEA written into the antenna
// side of a pseudo-terminal pair travels through the host's reader thread
// to "serial-data" events.
//
//   BM_NmeaAt921600Baud  sentences paced at the byte rate of a 921600-baud
//                        8N1 link; reports the write-to-event latency per
//                        sentence (median, p99) and the host's CPU time per MB.
//   BM_FlatOut           the antenna side writes as fast as the pair takes
//                        it: the host's throughput and CPU time per MB.
//   BM_DecodeChunk       decoding one full 1024-byte read.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/sessions.h"
#include "lib/commands.h"
#include "lib/serial_session.h"
#include "lib/utf8_text.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Sets the pace of the writes in BM_NmeaAt921600Baud: 92160 bytes per second, so an 80-byte
// sentence takes up about 868 microseconds of link time.
constexpr double LINK_BYTES_PER_SECOND = 921600.0 / 10.0; // 8N1: ten bits per byte

// Records when each "serial-data" event arrived and how many bytes it held.
class ArrivalLog final : public app::EventSink {
public:
    // Called by the host as it delivers events, while the benchmark thread reads the log, hence
    // the mutex. Each entry stores the running total, not the size of its own event, so a
    // sentence's end offset can be looked up directly.
    void emit(std::string_view event, app::json const& payload) override
    {
        if (event != "serial-data")
            return;
        // Taken before the lock, so waiting for the mutex does not add to the measured latency.
        auto const now = clock_type::now();
        std::lock_guard guard(m_mutex);
        m_total += payload.at("bytes").get<std::size_t>();
        m_arrivals.push_back({ now, m_total });
    }

    struct Arrival {
        clock_type::time_point at;
        std::size_t total_bytes; // bytes delivered up to and including this event
    };

    // Returns a copy, so the caller can walk it without holding the lock.
    std::vector<Arrival> arrivals()
    {
        std::lock_guard guard(m_mutex);
        return m_arrivals;
    }

    std::size_t total()
    {
        std::lock_guard guard(m_mutex);
        return m_total;
    }

    void reset()
    {
        std::lock_guard guard(m_mutex);
        m_arrivals.clear();
        // Room for 65536 events up front keeps reallocation out of emit during a measurement of
        // ordinary length.
        m_arrivals.reserve(1 << 16);
        m_total = 0;
    }

private:
    std::mutex m_mutex;
    std::vector<Arrival> m_arrivals; // guarded by m_mutex
    std::size_t m_total = 0; // guarded by m_mutex
};

// Wraps a sentence body as NMEA: the XOR of the characters between "$" and "*", written as two
// hexadecimal digits. "AB" gives 0x41 ^ 0x42 = 0x03, so the result is "$AB*03" and a line end.
std::string with_checksum(std::string const& body)
{
    unsigned char sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    // Six bytes are needed: the star, two digits, CR, LF and the terminating zero.
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

// One second of a typical heading antenna's output, sentence by sentence.
std::vector<std::string> nmea_epoch()
{
    return {
        with_checksum("GNGGA,092750.00,5321.68020,N,00630.33720,W,4,24,0.62,61.7,M,55.2,M,1.0,0000"),
        with_checksum("GNRMC,092750.00,A,5321.68020,N,00630.33720,W,5.21,274.07,180624,,,R,V"),
        with_checksum("GNVTG,274.07,T,276.10,M,5.21,N,9.65,K,R"),
        with_checksum("GPHDT,274.07,T"),
        with_checksum("GNGST,092750.00,0.8,0.012,0.009,45.3,0.011,0.010,0.021"),
        with_checksum("GPGSV,3,1,11,02,45,123,44,05,67,301,47,12,23,045,39,13,10,181,35"),
        with_checksum("GPGSV,3,2,11,15,55,262,46,18,31,090,41,20,08,330,33,24,71,015,48"),
        with_checksum("GPGSV,3,3,11,25,17,150,37,29,40,220,43,31,05,280,30"),
        with_checksum("GLGSV,2,1,07,65,33,045,41,66,61,110,45,72,12,300,34,74,49,201,44"),
        with_checksum("GLGSV,2,2,07,75,22,260,38,81,08,020,31,82,35,075,42"),
        with_checksum("PFEC,GPatt,274.1,-1.2,+0.8"),
        with_checksum("PFEC,GPhve,00.012,A"),
    };
}

// Joins a pseudo-terminal pair to a serial session opened through the application's own
// connect_serial. The benchmark writes to antenna, the host opens the other side by its name, and
// log collects the resulting events. log and registry must be declared before app, which is
// initialised from them.
struct Rig {
    std::shared_ptr<ArrivalLog> log = std::make_shared<ArrivalLog>();
    std::shared_ptr<app::StateRegistry> registry = std::make_shared<app::StateRegistry>();
    app::AppHandle app { log, registry };
    int antenna = -1;
    // This side's own descriptor for the host's end. It keeps that end open even while the session
    // has it closed.
    int held = -1;
    // Stays false if either openpty or the connection fails; the benchmarks test it before using
    // the rig.
    bool ok = false;

    Rig()
    {
        char name[256] = {};
        if (::openpty(&antenna, &held, name, nullptr, nullptr) < 0)
            return;
        app::register_sessions(*registry);
        auto session = registry->state<app::SerialSession>();
        ok = static_cast<bool>(app::connect_serial(app, *session, name, 921600));
    }
    ~Rig()
    {
        // Teardown order matters: the session is closed first, then the reader gets time to
        // finish, and only then do the descriptors go away. The destructor also runs after a
        // failed openpty, where both descriptors are still -1.
        if (auto session = registry->state<app::SerialSession>())
            (void)app::close_connection(app, *session);
        std::this_thread::sleep_for(250ms); // let the reader finish its last read
        if (antenna >= 0)
            ::close(antenna);
        if (held >= 0)
            ::close(held);
    }

    // Repeats until all bytes are taken, because write may accept only part of them. Interruptions
    // and a full buffer are retried; another error ends the call with false, possibly after some
    // bytes have gone out.
    bool write_all(std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t n = ::write(antenna, bytes.data(), bytes.size());
            if (n > 0)
                bytes.remove_prefix(static_cast<std::size_t>(n));
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                return false;
        }
        return true;
    }

    // Polls until the events account for at least the given number of bytes, or five seconds have
    // passed. The 1 ms sleep does not blur the latencies, since emit takes its own timestamps.
    bool wait_delivered(std::size_t bytes)
    {
        auto const deadline = clock_type::now() + 5s;
        while (log->total() < bytes && clock_type::now() < deadline)
            std::this_thread::sleep_for(1ms);
        // Reads the total once more, so bytes that arrive just as the deadline passes still count.
        return log->total() >= bytes;
    }
};

double cpu_seconds(clockid_t clock)
{
    timespec ts {};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU time of the process except the calling (antenna) thread: the reader
// thread, event construction and the kernel work done on its behalf.
struct HostCpu {
    // Both clocks are read at construction, so creating the object starts the measurement. If the
    // process then uses 0.9 s and the calling thread 0.6 s of it, elapsed gives 0.3 s. It must be
    // called on the thread that created the object, as the second clock belongs to the caller.
    double process = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    double self = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    double elapsed() const
    {
        return (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process) - (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - self);
    }
};

// Picks the nearest rank without interpolating. With five values, p = 0.5 gives 0.5 * 4 + 0.5 =
// 2.5, cut to index 2, the middle one; p = 1.0 gives the largest. The vector is taken by value, so
// sorting leaves the caller's order alone.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void BM_NmeaAt921600Baud(benchmark::State& state)
{
    Rig rig;
    if (!rig.ok) {
        state.SkipWithError("could not open the pseudo-terminal pair");
        return;
    }
    auto const epoch = nmea_epoch();
    auto const seconds = static_cast<double>(state.range(0));
    std::vector<double> latencies_us;
    double cpu = 0;
    std::size_t bytes_total = 0;

    for (auto _ : state) {
        rig.log->reset();
        struct Write {
            clock_type::time_point at;
            std::size_t end; // cumulative byte count after this sentence
        };
        std::vector<Write> writes;
        writes.reserve(1 << 16);
        std::size_t sent = 0;
        HostCpu host;
        auto const start = clock_type::now();
        for (std::size_t i = 0;; ++i) {
            auto const& sentence = epoch[i % epoch.size()];
            // The due time follows from all bytes sent so far, not from the previous wake-up, so
            // one late sleep does not shift the whole schedule. After 9216 bytes the next sentence
            // is due 100 ms after the start.
            auto const due = start
                + std::chrono::duration_cast<clock_type::duration>(
                    std::chrono::duration<double>(static_cast<double>(sent) / LINK_BYTES_PER_SECOND));
            // Stops by the schedule rather than the clock: for three seconds that is once more
            // than 276480 bytes have been sent.
            if (due - start > std::chrono::duration<double>(seconds))
                break;
            std::this_thread::sleep_until(due);
            // Taken after the sleep and before the write, so oversleeping is left out of the
            // latency while the write itself is included.
            auto const at = clock_type::now();
            if (!rig.write_all(sentence)) {
                state.SkipWithError("write to the antenna side failed");
                return;
            }
            sent += sentence.size();
            writes.push_back({ at, sent });
        }
        // Must come before the CPU reading and the matching below: the host may still be working
        // on the last sentences, and the lookup relies on an arrival that covers each write.
        if (!rig.wait_delivered(sent)) {
            state.SkipWithError("not every byte reached a serial-data event");
            return;
        }
        cpu += host.elapsed();
        bytes_total += sent;

        auto const arrivals = rig.log->arrivals();
        // Both lists grow in byte order, so one forward pass matches them. A sentence counts as
        // delivered with the first event whose total reaches its end: with writes ending at 70 and
        // 140 and events at 100 and 150, the first matches 100 and the second 150. The index stays
        // in range because the last total is at least sent.
        std::size_t a = 0;
        for (auto const& w : writes) {
            while (a < arrivals.size() && arrivals[a].total_bytes < w.end)
                ++a;
            latencies_us.push_back(std::chrono::duration<double, std::micro>(arrivals[a].at - w.at).count());
        }
    }
    state.counters["median_us"] = percentile(latencies_us, 0.5);
    state.counters["p99_us"] = percentile(latencies_us, 0.99);
    state.counters["max_us"] = percentile(latencies_us, 1.0);
    state.counters["host_cpu_ms_per_MB"] = cpu * 1e3 / (static_cast<double>(bytes_total) / 1e6);
    state.counters["sentences"] = static_cast<double>(latencies_us.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes_total));
}
// One iteration already runs for three seconds and gathers many latencies. Real time is used
// because the benchmark thread mostly sleeps, so its CPU time would make the throughput look far
// too high.
BENCHMARK(BM_NmeaAt921600Baud)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlatOut(benchmark::State& state)
{
    Rig rig;
    if (!rig.ok) {
        state.SkipWithError("could not open the pseudo-terminal pair");
        return;
    }
    std::string block;
    for (auto const& s : nmea_epoch())
        block += s;
    // Doubling keeps whole sentences and ends between 64 KB and just under 128 KB. Large blocks
    // keep the number of write calls on the antenna side low.
    while (block.size() < 64 * 1024)
        block += block;

    double cpu = 0;
    std::size_t bytes_total = 0;
    for (auto _ : state) {
        // Clearing the log here is sound because the previous iteration waited for all its bytes,
        // so none of them can be counted again.
        rig.log->reset();
        HostCpu host;
        std::size_t sent = 0;
        auto const end = clock_type::now() + 1s;
        // The time is tested between blocks only. A write blocks while the pair is full, so the
        // host's reading speed sets the pace and an iteration can run a little past one second.
        while (clock_type::now() < end) {
            if (!rig.write_all(block)) {
                state.SkipWithError("write to the antenna side failed");
                return;
            }
            sent += block.size();
        }
        if (!rig.wait_delivered(sent)) {
            state.SkipWithError("not every byte reached a serial-data event");
            return;
        }
        cpu += host.elapsed();
        bytes_total += sent;
    }
    state.counters["host_cpu_ms_per_MB"] = cpu * 1e3 / (static_cast<double>(bytes_total) / 1e6);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes_total));
}
BENCHMARK(BM_FlatOut)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeChunk(benchmark::State& state)
{
    std::string block;
    for (auto const& s : nmea_epoch())
        block += s;
    while (block.size() < app::READ_BUFFER_SIZE)
        block += block;
    // Cuts the text to exactly one full read, usually in the middle of a sentence.
    block.resize(app::READ_BUFFER_SIZE);
    // 0xA9 is a UTF-8 continuation byte without its lead byte, so the decoder meets invalid input
    // at once and cannot treat the chunk as plain ASCII.
    block[0] = '\xA9'; // a chunk cut inside a character, as reads can be
    auto bytes = std::span(reinterpret_cast<std::uint8_t const*>(block.data()), block.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(app::decode_utf8_lossy(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_DecodeChunk);

}
