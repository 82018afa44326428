// Frame extraction with CRC-24Q over the real captures, cut into 4096-byte
// reads as the stream worker receives them. Reported as bytes per second.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ntrip/rtcm_frames.h"

namespace {

// Reads a whole capture from the rtcm directory under STELO_TEST_DATA into memory, so disk access
// stays out of the timed loops. A file that cannot be opened gives an empty vector rather than an
// error, which is why extract_capture tests for emptiness.
std::vector<std::uint8_t> load(char const* name)
{
    std::ifstream in(std::string(STELO_TEST_DATA) + "/rtcm/" + name, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void extract_capture(benchmark::State& state, char const* name)
{
    auto const bytes = load(name);
    if (bytes.empty()) {
        state.SkipWithError("capture missing");
        return;
    }
    constexpr std::size_t READ_SIZE = 4096;
    std::size_t frames = 0;
    for (auto _ : state) {
        // A new buffer for each pass makes every iteration start from the same state. Within a
        // pass it outlives the single reads, so a frame cut at a 4096-byte boundary can be
        // completed by the next append.
        std::vector<std::uint8_t> buffer;
        std::uint64_t crc_errors = 0;
        for (std::size_t at = 0; at < bytes.size(); at += READ_SIZE) {
            // The last read is the short one: 10000 bytes go in as 4096, 4096 and 1808.
            std::size_t const n = std::min(READ_SIZE, bytes.size() - at);
            buffer.insert(buffer.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
            auto found = ntrip::extractRtcmFrames(buffer, crc_errors);
            frames += found.size();
            benchmark::DoNotOptimize(found.data());
        }
        benchmark::DoNotOptimize(crc_errors);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    // frames adds up over all iterations, and kIsRate divides that sum by the elapsed time.
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// Runs the checksum over the whole capture in one call, ignoring frame boundaries.
void crc_only(benchmark::State& state)
{
    auto const bytes = load("GMSD7_20121014.rtcm3");
    for (auto _ : state)
        benchmark::DoNotOptimize(ntrip::crc24q(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Building the hexadecimal line for every frame of a capture.
void injection_lines(benchmark::State& state)
{
    auto bytes = load("GMSD7_20121014.rtcm3");
    std::uint64_t errors = 0;
    // Extraction happens once, before timing starts, so the loop below measures formatting alone.
    auto const frames = ntrip::extractRtcmFrames(bytes, errors);
    // Throughput counts the binary frame bytes going in, not the longer hexadecimal text coming
    // out.
    std::size_t total = 0;
    for (auto const& f : frames)
        total += f.size();
    for (auto _ : state) {
        std::uint32_t seq = 0;
        for (auto const& f : frames) {
            auto line = ntrip::injection_line(f, seq);
            seq = ntrip::next_seq(seq);
            benchmark::DoNotOptimize(line.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

}

BENCHMARK_CAPTURE(extract_capture, GMSD7_msm7, "GMSD7_20121014.rtcm3");
BENCHMARK_CAPTURE(extract_capture, testglo_prompt_text, "testglo.rtcm3");
BENCHMARK_CAPTURE(extract_capture, rtcm3_2_caster, "rtcm3.2.log");
BENCHMARK_CAPTURE(extract_capture, zed_f9t_with_ubx, "ublox-zed-f9t-rtcm3.log");
BENCHMARK(crc_only);
BENCHMARK(injection_lines);
