// A recording folder is input from disk like any other: a FIFO, a link or a
// hostile metadata.json in it must make the export, the statistics and the
// report's reading fail or skip the file, never hang or crash. Each case runs
// in a child process so that a hang is cut by a deadline and a crash is
// seen as one.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "analysis/recording_fixture.h"
#include "analysis/recording_statistics.h"
#include "analysis/track_export.h"
#include "report/recording_lines.h"

namespace {

using namespace analysis_test;

constexpr auto DEADLINE = std::chrono::seconds(10);

struct Case {
    char const* name;
    std::function<void(std::string const& folder, std::string const& outside)> spoil;
    // Whether each reader still succeeds with the spoilt folder.
    bool exports;
    bool loads_statistics;
    bool reads_for_report;
};

void replace_by_fifo(std::string const& path)
{
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}

std::string deep_metadata()
{
    std::size_t const depth = 100'000;
    return R"({"files":{"antenna":["antenna.nmea"]},"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// '1' or '0' for each reader's success, or a failure text.
std::string run_readers(std::string const& folder, std::string const& outside)
{
    std::string outcome;
    outcome += analysis::export_recording(folder, analysis::TrackFormat::Gpx, outside + "/track.gpx") ? '1' : '0';
    outcome += analysis::load_recording(folder) ? '1' : '0';
    outcome += report::read_recording_folder(folder) ? '1' : '0';
    return outcome;
}

// Runs the readers in a child, which is killed at the deadline.
std::string run_readers_in_child(std::string const& folder, std::string const& outside)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    pid_t const child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        auto const outcome = run_readers(folder, outside);
        auto const written = ::write(fds[1], outcome.data(), outcome.size());
        ::_exit(written == static_cast<ssize_t>(outcome.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        return "fork failed";
    }
    int status = 0;
    auto const until = std::chrono::steady_clock::now() + DEADLINE;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ::close(fds[0]);
            return "hung";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string outcome(3, '\0');
    auto const got = ::read(fds[0], outcome.data(), outcome.size());
    ::close(fds[0]);
    if (WIFSIGNALED(status))
        return "crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
    outcome.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return outcome;
}

TEST(UntrustedRecording, FifosLinksAndDeepMetadataFailOrAreSkipped)
{
    std::vector<Case> const cases = {
        // Without its index the recording is paced like a serial line.
        { "index.csv is a FIFO", [](auto const& folder, auto const&) { replace_by_fifo(folder + "/index.csv"); }, true,
            true, true },
        { "sent.txt is a FIFO", [](auto const& folder, auto const&) { replace_by_fifo(folder + "/sent.txt"); }, true,
            true, true },
        { "antenna.nmea is a FIFO", [](auto const& folder, auto const&) { replace_by_fifo(folder + "/antenna.nmea"); },
            false, false, false },
        { "metadata.json is a FIFO",
            [](auto const& folder, auto const&) { replace_by_fifo(folder + "/metadata.json"); }, true, true, false },
        { "antenna.nmea links to a file elsewhere",
            [](auto const& folder, auto const& outside) {
                std::filesystem::rename(folder + "/antenna.nmea", outside + "/elsewhere.nmea");
                std::filesystem::create_symlink(outside + "/elsewhere.nmea", folder + "/antenna.nmea");
            },
            false, false, false },
        // The metadata is ignored: the files keep their usual names.
        { "metadata.json nested too deep",
            [](auto const& folder, auto const&) { std::ofstream(folder + "/metadata.json") << deep_metadata(); }, true,
            true, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder outside;
        std::string const folder = outside.file("recording");
        auto lines = capture_lines(capture_path("ublox-zed-f9p-nmea.log"));
        lines.resize(std::min<std::size_t>(lines.size(), 200));
        write_recording(folder, lines);
        std::ofstream(folder + "/sent.txt") << "RTCM 1005 19\n";
        std::ofstream(folder + "/index.csv", std::ios::app) << "500,sent,13\n";
        c.spoil(folder, outside.path());
        std::string const expected = std::string(1, c.exports ? '1' : '0') + (c.loads_statistics ? '1' : '0')
            + (c.reads_for_report ? '1' : '0');
        EXPECT_EQ(run_readers_in_child(folder, outside.path()), expected) << "export, statistics, report";
    }
}

}
