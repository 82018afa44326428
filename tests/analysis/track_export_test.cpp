/*
 * Exports a recorded positioning session as GPX, KML and CSV and has other programs, gpsbabel and
 * Python's csv module, read the results. The fixture writes one recording folder and reads its
 * epochs back; the tests compare each exported file with those epochs. Further tests cover
 * failures, progress and cancelling, and, where STELO_PROGRAM_PATH is defined, the program's
 * command line. Outside programs run through a shell pipe, so their exit status and printed text
 * are what the tests judge.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <sys/wait.h>

#include "analysis/recording_fixture.h"
#include "analysis/track_export.h"

namespace {

using namespace analysis;
using namespace analysis_test;

struct Ran {
    // -1 means there is no exit status: the pipe could not be opened, or the command was ended by
    // a signal. Real exit statuses are 0 to 255, so it matches none of them.
    int status = -1;
    std::string out;
};

// Runs a command line of the test's own making (paths under /tmp and the
// source tree) and collects its standard output.
Ran run(std::string const& command)
{
    Ran ran;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return ran;
    std::array<char, 4096> buffer {};
    std::size_t got = 0;
    // Reads to the end before pclose, which waits for the command: closing earlier would lose the
    // rest of the output and could end a command that is still writing.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        ran.out.append(buffer.data(), got);
    int const status = ::pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

bool have(char const* program) { return run(std::string("command -v ") + program + " >/dev/null 2>&1").status == 0; }

std::string read_file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using Point = std::pair<double, double>;

// The track points of a GPX file, in order (gpsbabel writes nine decimals).
std::vector<Point> gpx_points(std::string const& gpx)
{
    std::vector<Point> points;
    // Matches only when lat comes directly before lon with one space between. A point written
    // otherwise is left out, and shows up as a wrong count in the tests.
    std::regex const trkpt(R"re(<trkpt lat="([-0-9.]+)" lon="([-0-9.]+)")re");
    for (std::sregex_iterator it(gpx.begin(), gpx.end(), trkpt), end; it != end; ++it)
        points.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
    return points;
}

std::vector<Epoch> epochs_of(std::string const& folder)
{
    std::vector<Epoch> epochs;
    auto read = read_recording_epochs(folder, [&](Epoch&& e) { epochs.push_back(std::move(e)); });
    EXPECT_TRUE(read) << (read ? "" : read.error());
    return epochs;
}

// A real capture, standing still, and the same again after the link was
// lost for ten seconds: two link sessions.
class TrackExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto lines = capture_lines(capture_path("ublox-zed-f9p-nmea.log"));
        // Taken before the loop, which appends to the same vector; testing lines.size() instead
        // would never end.
        auto const first = lines.size();
        auto const last_ms = lines.back().ms;
        // With a capture ending at 30,000 ms, its line from 500 ms comes again at 40,500 ms.
        for (std::size_t i = 0; i < first; ++i)
            lines.push_back({ lines[i].ms + last_ms + 10'000, lines[i].text });
        write_recording(m_folder.file("rec"), lines);
        m_epochs = epochs_of(m_folder.file("rec"));
        // Epochs without a position are left out here but stay in m_epochs, so the two vectors
        // share indices only when each epoch has one.
        for (auto const& e : m_epochs)
            if (e.has_position())
                m_points.emplace_back(*e.latitude_deg, *e.longitude_deg);
    }

    std::string exported(TrackFormat format)
    {
        std::string path = m_folder.file(std::string("track.") + std::string(track_format_extension(format)));
        auto done = export_recording(m_folder.file("rec"), format, path);
        EXPECT_TRUE(done) << (done ? "" : done.error());
        return path;
    }

    TempFolder m_folder;
    std::vector<Epoch> m_epochs;
    std::vector<Point> m_points;
};

TEST_F(TrackExport, GpsbabelReadsTheSamePointsFromGpxAndKml)
{
    if (!have("gpsbabel"))
        GTEST_SKIP() << "gpsbabel is not installed";
    // Counts both passes through the capture. The fixed number also keeps the comparisons below
    // from passing on two empty lists.
    ASSERT_EQ(m_points.size(), 58u);
    for (auto const format : { TrackFormat::Gpx, TrackFormat::Kml }) {
        std::string const path = exported(format);
        std::string const type = format == TrackFormat::Gpx ? "gpx" : "kml";
        // -t asks for tracks and -F - writes to standard output, where run collects it. KML is
        // turned into GPX too, so one parser serves both formats.
        auto const back = run("gpsbabel -t -i " + type + " -f '" + path + "' -o gpx -F -");
        ASSERT_EQ(back.status, 0) << type;
        auto const points = gpx_points(back.out);
        ASSERT_EQ(points.size(), m_points.size()) << type;
        for (std::size_t i = 0; i < points.size(); ++i) {
            // Rounding to nine decimals moves a value by at most 0.0000000005, half the tolerance,
            // so rounding alone cannot fail this.
            EXPECT_NEAR(points[i].first, m_points[i].first, 1e-9) << type << " point " << i;
            EXPECT_NEAR(points[i].second, m_points[i].second, 1e-9) << type << " point " << i;
        }
    }
    // One segment per link session, and the fields gpsbabel understands.
    auto const gpx = read_file(exported(TrackFormat::Gpx));
    auto const back = run("gpsbabel -t -i gpx -f '" + m_folder.file("track.gpx") + "' -o unicsv -F -");
    EXPECT_NE(back.out.find("-45.877567,170.500111,14.2,\"3d\",0.64,12,2019/04/12,00:39:56"), std::string::npos)
        << back.out.substr(0, 300);
    std::size_t segments = 0;
    for (auto at = gpx.find("<trkseg>"); at != std::string::npos; at = gpx.find("<trkseg>", at + 1))
        ++segments;
    EXPECT_EQ(segments, 2u);
}

TEST_F(TrackExport, CsvReadsBackWithPythonsCsvModuleAsTheEpochs)
{
    std::string const path = exported(TrackFormat::Csv);
    // Every row as JSON: what a standard CSV reader makes of the file.
    auto const parsed = run("/usr/bin/python3 -c 'import csv, json, sys; "
                            "rows = list(csv.DictReader(open(sys.argv[1], newline=\"\"))); "
                            "print(json.dumps(rows))' '"
        + path + "'");
    ASSERT_EQ(parsed.status, 0);
    // DictReader gives each cell as text, so the checks below compare strings and use stod where
    // the number matters.
    auto const rows = app::json::parse(parsed.out);
    ASSERT_EQ(rows.size(), m_epochs.size());
    std::vector<std::string> const columns { "utc_time", "latitude_deg", "longitude_deg", "altitude_m", "fix",
        "satellites", "hdop", "speed_kn", "course_deg", "heading_deg", "heading_source", "roll_deg", "pitch_deg",
        "heave_m", "differential_age_s" };
    std::vector<std::string> keys;
    for (auto const& [key, value] : rows[0].items())
        keys.push_back(key);
    // Compared as sets: a missing or extra column fails, a different column order does not.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), std::set<std::string>(columns.begin(), columns.end()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto const& row = rows[i];
        auto const& e = m_epochs[i];
        // Rows and epochs are matched by index and the optional coordinates are dereferenced next,
        // so an epoch without a position must stop the test here.
        ASSERT_TRUE(e.has_position());
        // The shortest text of a double reads back as that double.
        EXPECT_EQ(std::stod(row["latitude_deg"].get<std::string>()), *e.latitude_deg);
        EXPECT_EQ(std::stod(row["longitude_deg"].get<std::string>()), *e.longitude_deg);
        EXPECT_EQ(row["fix"], "gnss");
        EXPECT_EQ(row["satellites"], std::to_string(*e.satellites_used));
        // An epoch without a speed must give an empty cell, not a zero that would read as standing
        // still.
        EXPECT_EQ(row["speed_kn"].get<std::string>().empty(), !e.speed_kn);
    }
    EXPECT_EQ(rows[0]["utc_time"], "2019-04-12T00:39:56Z");
    EXPECT_EQ(rows[0]["hdop"], "0.64");
    EXPECT_EQ(rows[0]["speed_kn"], "0.025");
}

TEST_F(TrackExport, FailsClearlyAndLeavesTheOldFile)
{
    std::string const out = m_folder.file("kept.gpx");
    std::ofstream(out) << "old";
    struct Case {
        std::string folder;
        std::string output;
        char const* expected;
    };
    Case const cases[] = {
        { m_folder.file("missing"), out, "Enregistrement illisible" },
        { m_folder.file("rec"), m_folder.file("no/such/folder/track.gpx"), "Impossible d'écrire" },
    };
    for (auto const& c : cases) {
        auto done = export_recording(c.folder, TrackFormat::Gpx, c.output);
        ASSERT_FALSE(done) << c.expected;
        EXPECT_NE(done.error().find(c.expected), std::string::npos) << done.error();
    }
    EXPECT_EQ(read_file(out), "old");
    // Nothing NMEA in the antenna's file is not an empty track but a failure.
    write_recording(m_folder.file("noise"), { { 0, "hello" }, { 10, "$GPGGA,bad*00" } });
    auto noise = export_recording(m_folder.file("noise"), TrackFormat::Kml, out);
    ASSERT_FALSE(noise);
    EXPECT_NE(noise.error().find("Aucune phrase NMEA"), std::string::npos) << noise.error();
}

TEST_F(TrackExport, TellsProgressAndCanBeStopped)
{
    std::vector<double> told;
    auto done = export_recording(m_folder.file("rec"), TrackFormat::Csv, m_folder.file("a.csv"), [&](double f) {
        told.push_back(f);
        return true;
    });
    ASSERT_TRUE(done);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), 0.0);
    EXPECT_EQ(told.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));

    // Returning false from the first call cancels the export, which must report an error and leave
    // no file under the output name.
    auto stopped = export_recording(
        m_folder.file("rec"), TrackFormat::Csv, m_folder.file("b.csv"), [](double) { return false; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Export annulé");
    EXPECT_FALSE(std::filesystem::exists(m_folder.file("b.csv")));
}

#ifdef STELO_PROGRAM_PATH
TEST_F(TrackExport, TheProgramExportsWithoutADisplay)
{
    struct Case {
        std::string args;
        // Exit status: 0 for a finished export, 1 when the export itself fails, 2 when the command
        // line is refused.
        int status;
        char const* says;
    };
    std::string const rec = m_folder.file("rec");
    Case const cases[] = {
        { "--export gpx '" + rec + "' '" + m_folder.file("p.gpx") + "'", 0, "58 points" },
        { "--export GPX '" + rec + "'", 2, "usage" },
        { "--export shp '" + rec + "' x.shp", 2, "format d'export inconnu" },
        { "--export csv '" + m_folder.file("none") + "' '" + m_folder.file("p.csv") + "'", 1,
            "Enregistrement illisible" },
    };
    for (auto const& c : cases) {
        // The display variables are removed so the run cannot lean on the desktop around it; 2>&1
        // joins both streams, so the expected text is found on either.
        auto const ran = run("env -u DISPLAY -u WAYLAND_DISPLAY " STELO_PROGRAM_PATH " " + c.args + " 2>&1");
        EXPECT_EQ(ran.status, c.status) << c.args << ": " << ran.out;
        EXPECT_NE(ran.out.find(c.says), std::string::npos) << c.args << ": " << ran.out;
    }
    EXPECT_EQ(gpx_points(read_file(m_folder.file("p.gpx"))).size(), 58u);
}
#endif

}
