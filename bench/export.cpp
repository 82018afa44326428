// A recording's track export, and its statistics.
//
// export_hour: a 20 Hz session of one hour (what the simulated antenna sends
// each epoch: GGA, RMC, VTG, HDT, ROT, attitude, heave, XDR; satellites once
// a second) exported to GPX, KML and CSV; reported in seconds for the hour
// (a quick run exports ten minutes and scales). The reference is gpsbabel
// converting the same antenna file from NMEA to GPX.
//
// statistics_hour: the same hour read whole and every statistic of it
// computed (what a report does), in seconds for the hour.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "analysis/recording_fixture.h"
#include "analysis/recording_statistics.h"
#include "analysis/track_export.h"

namespace {

using Clock = std::chrono::steady_clock;
using analysis_test::sentence;

// Epoch times are derived from this by integer division, so it should divide 100 and 1000 evenly:
// 20 Hz gives steps of 5 hundredths and 50 ms, while 30 would truncate them to uneven steps.
constexpr int RATE_HZ = 20;

// Only the exact value "1" selects the quick run. The generator and the per-hour scaling both call
// this, so a figure is always scaled by the length that was recorded.
double recorded_seconds()
{
    return std::getenv("BENCH_QUICK") && std::string(std::getenv("BENCH_QUICK")) == "1" ? 600 : 3600;
}

// The clock starts at 10:00:00 to agree with startedAt in metadata.json. Epoch 25 is 125
// hundredths, so s is 1 and the text is 100001.25; the hour's last epoch, 71999, gives 105959.95.
std::string nmea_time(int epoch)
{
    int const centis = epoch * 100 / RATE_HZ;
    int const s = centis / 100;
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d.%02d", 10 + s / 3600, s / 60 % 60, s % 60, centis % 100);
    return text;
}

// The session's recording, written once and removed when the program ends.
struct BenchFolder {
    std::string path;
    // The error_code overload keeps a failed removal from throwing out of a destructor at program
    // exit.
    ~BenchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The static is built on the first call and shared by every benchmark, so whichever runs first
// pays for it, even when a filter selects just one. Callers fetch the folder before their timed
// loop to keep that cost out of the figures.
std::string const& recording()
{
    static BenchFolder const folder { [] {
        // The process id keeps two runs at the same time from writing into, or removing, each
        // other's folder.
        std::string const path
            = std::filesystem::temp_directory_path() / ("stelo-bench-export-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        std::ofstream antenna(path + "/antenna.nmea", std::ios::binary);
        std::ofstream index(path + "/index.csv", std::ios::binary);
        index << "time_ms,stream,end\n";
        std::uint64_t end = 0;
        int const epochs = static_cast<int>(recorded_seconds()) * RATE_HZ;
        char buffer[160];
        for (int k = 0; k < epochs; ++k) {
            double const t = static_cast<double>(k) / RATE_HZ;
            // 3 degrees a second, wrapped to stay below 360, so a full turn takes 120 s.
            double const heading = std::fmod(t * 3.0, 360.0);
            // NMEA packs degrees and minutes together: 4316.2 is 43 degrees 16.2 minutes, and the
            // sine moves it by at most 0.01 minute.
            double const lat = 4316.2 + 0.01 * std::sin(t / 60);
            double const lon = 518.0 + 0.01 * std::cos(t / 60);
            std::string const time = nmea_time(k);
            std::string epoch;
            std::snprintf(buffer, sizeof buffer, "GNGGA,%s,%.7f,N,%09.7f,E,4,24,0.6,3.512,M,48.2,M,1.0,0042",
                time.c_str(), lat, lon);
            epoch += sentence(buffer) + "\r\n";
            std::snprintf(buffer, sizeof buffer, "GNRMC,%s,A,%.7f,N,%09.7f,E,6.5,%.1f,040127,,,R", time.c_str(), lat,
                lon, heading);
            epoch += sentence(buffer) + "\r\n";
            std::snprintf(buffer, sizeof buffer, "GNVTG,%.1f,T,,M,6.5,N,12.0,K,R", heading);
            epoch += sentence(buffer) + "\r\n";
            std::snprintf(buffer, sizeof buffer, "GNHDT,%.2f,T", heading);
            epoch += sentence(buffer) + "\r\n";
            // ROT is in degrees per minute: the heading's 3 degrees a second times 60.
            epoch += sentence("HEROT,180.0,A") + "\r\n";
            std::snprintf(
                buffer, sizeof buffer, "PFEC,GPatt,%.2f,%.2f,%.2f", heading, 2 * std::sin(t), 4 * std::cos(t));
            epoch += sentence(buffer) + "\r\n";
            epoch += sentence("PFEC,GPhve,0.12,A") + "\r\n";
            std::snprintf(buffer, sizeof buffer, "YXXDR,A,%.2f,D,ROLL,A,%.2f,D,PTCH,D,0.12,M,HEAVE", 4 * std::cos(t),
                2 * std::sin(t));
            epoch += sentence(buffer) + "\r\n";
            if (k % RATE_HZ == 0) {
                epoch += sentence("GNGSA,A,3,02,05,13,15,18,20,23,25,29,,,,1.1,0.6,0.9,1") + "\r\n";
                epoch += sentence("GPGSV,3,1,09,02,45,120,44,05,10,300,30,13,05,010,38,15,80,200,50,1") + "\r\n";
                epoch += sentence("GPGSV,3,2,09,18,30,090,38,20,60,150,47,23,20,250,35,25,15,330,33,1") + "\r\n";
                epoch += sentence("GPGSV,3,3,09,29,70,010,48,1") + "\r\n";
            }
            antenna << epoch;
            // The running total includes each CR LF, so it is the byte offset in antenna.nmea just
            // past this epoch; binary mode keeps the two equal.
            end += epoch.size();
            // Epoch 3 is stamped 150 ms. One index row covers the whole epoch, not one sentence.
            index << (k * 1000 / RATE_HZ) << ",antenna," << end << "\n";
        }
        std::ofstream(path + "/metadata.json")
            << R"({"format":"corvel-stelo-recording","startedAt":"2027-01-04T10:00:00Z"})";
        // Returning destroys both streams, which flushes them before any benchmark reads the
        // files.
        return path;
    }() };
    return folder.path;
}

void export_hour(benchmark::State& state)
{
    auto const format = static_cast<analysis::TrackFormat>(state.range(0));
    std::string const& folder = recording();
    // Written inside the recording's folder, so it is removed along with it.
    std::string const out = folder + "/track." + std::string(analysis::track_format_extension(format));
    double seconds = 0;
    std::size_t points = 0;
    for (auto _ : state) {
        auto const started = Clock::now();
        auto done = analysis::export_recording(folder, format, out);
        // Taken before the error check and overwritten by each iteration: with more than one, the
        // counter would show just the last.
        seconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (!done) {
            state.SkipWithError(done.error().c_str());
            return;
        }
        points = done->points;
    }
    // A quick run that takes 2 s for its 600 recorded seconds reports 12. The points counter is
    // not scaled.
    state.counters["seconds_per_hour"] = seconds * 3600 / recorded_seconds();
    state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(export_hour)->Arg(0)->Arg(1)->Arg(2)->ArgNames({ "format" })->Iterations(1)->Unit(benchmark::kSecond);

void statistics_hour(benchmark::State& state)
{
    std::string const& folder = recording();
    double seconds = 0;
    for (auto _ : state) {
        auto const started = Clock::now();
        auto loaded = analysis::load_recording(folder);
        if (!loaded) {
            state.SkipWithError(loaded.error().c_str());
            return;
        }
        auto const stats = analysis::recording_statistics(*loaded);
        // Keeps the optimiser from discarding statistics that nothing else reads.
        benchmark::DoNotOptimize(stats.epochs);
        seconds = std::chrono::duration<double>(Clock::now() - started).count();
    }
    state.counters["seconds_per_hour"] = seconds * 3600 / recorded_seconds();
}
BENCHMARK(statistics_hour)->Iterations(1)->Unit(benchmark::kSecond);

// The same antenna file through gpsbabel's NMEA reader and GPX writer.
void gpsbabel_hour(benchmark::State& state)
{
    std::string const& folder = recording();
    std::string const command
        = "gpsbabel -t -i nmea -f '" + folder + "/antenna.nmea' -o gpx -F '" + folder + "/gpsbabel.gpx' 2>/dev/null";
    double seconds = 0;
    for (auto _ : state) {
        auto const started = Clock::now();
        // system() waits for the command, so the time includes starting a shell and gpsbabel, and
        // a quick run scales that fixed cost by six too. A missing program makes the shell return
        // 127, which lands here as well.
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("gpsbabel failed or is not installed");
            return;
        }
        seconds = std::chrono::duration<double>(Clock::now() - started).count();
    }
    state.counters["seconds_per_hour"] = seconds * 3600 / recorded_seconds();
}
BENCHMARK(gpsbabel_hour)->Iterations(1)->Unit(benchmark::kSecond);

}
