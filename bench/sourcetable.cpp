// The host's reading of a large caster's table of sources: 5 000 STR
// records (and a few CAS and NET ones), fed in 16 KB reads as they arrive.

#include <benchmark/benchmark.h>

#include <string>

#include "ntrip/sourcetable.h"

namespace {

// Builds the same text on every run, since the generator starts from a fixed seed; results of
// different runs stay comparable.
std::string generated_table(int mountpoints)
{
    std::string text = "CAS;caster.example.net;2101;Example;Operator;0;FRA;48.85;2.35;;0;\r\n";
    text += "NET;NET0;Operator;B;N;https://example.net;https://example.net/str;https://example.net/reg;\r\n";
    unsigned seed = 4242;
    auto next = [&seed] {
        // Unsigned arithmetic wraps by definition, which the generator relies on. The low eight
        // bits are dropped because they repeat after short periods; the result lies in 0 to 9999.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % 10000;
    };
    for (int i = 0; i < mountpoints; ++i) {
        // Latitudes run from -70 to just under 70, longitudes from -180 to just under 180; a draw
        // of 5000 gives 0 for both.
        double const lat = next() / 10000.0 * 140 - 70;
        double const lon = next() / 10000.0 * 360 - 180;
        // to_string writes six decimals and substr keeps seven characters, so -12.345678 becomes
        // "-12.345".
        text += "STR;MP" + std::to_string(i) + ";Station " + std::to_string(i)
            + ";RTCM 3.3;1004(1),1005(10),1077(1),1087(1),1097(1),1127(1);2;GPS+GLO+GAL+BDS;NET"
            + std::to_string(i % 40) + ";FRA;" + std::to_string(lat).substr(0, 7) + ";"
            + std::to_string(lon).substr(0, 7) + (i % 5 == 0 ? ";1;1;" : ";0;0;") + "Trimble NetR9;none;B;N;9600;\r\n";
    }
    text += "ENDSOURCETABLE\r\n";
    return text;
}

void parse_5000_mountpoints(benchmark::State& state)
{
    std::string const text = generated_table(5000);
    constexpr std::size_t READ_SIZE = 16384;
    for (auto _ : state) {
        ntrip::SourcetableReader reader;
        // substr shortens the last piece by itself. Records are split wherever a read happens to
        // end, so the reader has to join them across calls.
        for (std::size_t at = 0; at < text.size(); at += READ_SIZE)
            reader.feed(std::string_view(text).substr(at, READ_SIZE));
        reader.finish();
        // Stops the benchmark if records are dropped, so a fast but incomplete reading is not
        // reported as a result.
        if (reader.table().mountpoints.size() != 5000 || reader.table().skipped != 0) {
            state.SkipWithError("records lost");
            return;
        }
        benchmark::DoNotOptimize(reader.table().mountpoints.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["table_bytes"] = static_cast<double>(text.size());
}

}

BENCHMARK(parse_5000_mountpoints)->Unit(benchmark::kMillisecond);
