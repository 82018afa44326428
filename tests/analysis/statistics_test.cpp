/*
 * Checks the figures drawn from a recording: position precision, times to fix, view of the sky,
 * attitude at rest, compass deviation and their JSON form. Some tests write a recording folder,
 * read it back with load_recording() and pass it to recording_statistics(), which covers the whole
 * path from file to figures. The others build epochs in memory and call one statistics function
 * directly, with expected values that can be worked out by hand. The precision test compares with
 * a Python script instead and is skipped where its packages are missing.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>

#include "analysis/recording_fixture.h"
#include "analysis/recording_statistics.h"

namespace {

using namespace analysis;
using namespace analysis_test;

// Gives back standard output only. The exit status is dropped, so a caller has to recognise
// failure from the text, which is also empty when the command cannot be started. The command goes
// through a shell, so paths inside it need quoting.
std::string output_of(std::string const& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    std::array<char, 4096> buffer {};
    std::size_t got = 0;
    // The buffer has no terminating zero, so the count from fread decides how much is appended; a
    // count of 0 ends the loop.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), got);
    ::pclose(pipe);
    return out;
}

// Writes the lines to the "rec" subfolder and loads them back; a test may load that folder again
// by name. A failed load is recorded as a test failure and an empty recording returned, since
// gtest's ASSERT macros cannot be used in a function that returns a value.
LoadedRecording loaded(TempFolder const& folder, std::vector<TimedLine> const& lines)
{
    write_recording(folder.file("rec"), lines);
    auto recording = load_recording(folder.file("rec"));
    EXPECT_TRUE(recording) << (recording ? "" : recording.error());
    return recording ? std::move(*recording) : LoadedRecording {};
}

// Two real captures (a receiver standing still; one going from DGNSS to
// RTK fixed) against numpy and PROJ, to the millimetre.
TEST(RecordingStatistics, PrecisionAgreesWithAnIndependentReference)
{
    // `&& echo yes` turns the exit status into text: "yes" appears only if the three imports
    // succeed.
    if (output_of("/usr/bin/python3 -c 'import numpy, pyproj, pynmea2' 2>/dev/null && echo yes") != "yes\n")
        GTEST_SKIP() << "python3-numpy, python3-pyproj or python3-nmea2 is missing";
    constexpr double MM = 1e-3;
    for (char const* capture : { "ublox-zed-f9p-nmea.log", "nmea-fuzzy-cases.log" }) {
        TempFolder folder;
        auto const recording = loaded(folder, capture_lines(capture_path(capture)));
        auto const stats = recording_statistics(recording);
        // The script gets the capture itself, not the recording made from it, so the reference
        // does not depend on the code that reads recordings.
        auto const reference
            = app::json::parse(output_of("/usr/bin/python3 " STELO_SOURCE_DIR "/tests/analysis/precision_reference.py '"
                + capture_path(capture) + "'"));
        ASSERT_FALSE(reference.empty()) << capture;
        std::size_t classes = 0;
        for (auto const& figures : stats.position.by_class) {
            if (!figures)
                continue;
            // Counted for the comparison after the loop: a class missing from the reference fails
            // inside the loop, and one that only the reference has shows up as a difference in
            // number.
            ++classes;
            std::string const name(fix_class_name(figures->fix_class));
            SCOPED_TRACE(std::string(capture) + " " + name);
            ASSERT_TRUE(reference.contains(name));
            auto const& r = reference[name];
            EXPECT_EQ(figures->count, r["count"].get<std::size_t>());
            EXPECT_NEAR(figures->cep50_m, r["cep50"].get<double>(), MM);
            EXPECT_NEAR(figures->cep95_m, r["cep95"].get<double>(), MM);
            EXPECT_NEAR(figures->drms2_m, r["drms2"].get<double>(), MM);
            EXPECT_NEAR(figures->sigma_east_m, r["sigma_e"].get<double>(), MM);
            EXPECT_NEAR(figures->sigma_north_m, r["sigma_n"].get<double>(), MM);
            EXPECT_NEAR(figures->sigma_up_m, r["sigma_u"].get<double>(), MM);
            EXPECT_NEAR(figures->reference.height_m, r["h"].get<double>(), MM);
            // A millimetre of latitude is about 1e-8 degrees.
            EXPECT_NEAR(figures->reference.latitude_deg, r["lat"].get<double>(), 1e-8);
            EXPECT_NEAR(figures->reference.longitude_deg, r["lon"].get<double>(), 1e-8);
        }
        EXPECT_EQ(classes, reference.size()) << capture;
    }
}

// Two clouds of ten identical points plus one stray point make the expected figures plain: any
// mixing of classes would move a mean or widen a spread.
TEST(RecordingStatistics, PrecisionKeepsFixClassesApartAndHonoursAReference)
{
    std::vector<Epoch> epochs;
    // Longitude and altitude stay constant, so the clouds differ along north only.
    auto const add = [&](std::int64_t ms, FixQuality fix, double lat) {
        Epoch e;
        e.recording_ms = ms;
        e.fix = fix;
        e.latitude_deg = lat;
        e.longitude_deg = 5.3;
        e.altitude_m = 3;
        epochs.push_back(e);
    };
    // Float a metre north of fixed: neither class's mean is pulled.
    for (int k = 0; k < 10; ++k)
        add(k * 100, FixQuality::RtkFloat, 43.27 + 1 / 111'000.0);
    // The float points above lie 1/111,000 of a degree further north, about one metre, as a degree
    // of latitude is about 111 km.
    for (int k = 10; k < 20; ++k)
        add(k * 100, FixQuality::RtkFixed, 43.27);
    // About 80 km north of the others: if it entered the fixed class, the count of 10 and the zero
    // radius below would both fail.
    add(2000, FixQuality::Estimated, 44.0);
    auto const precision = position_precision(epochs);
    ASSERT_EQ(precision.best(), FixClass::RtkFixed);
    auto const& fixed = *precision.by_class[static_cast<std::size_t>(FixClass::RtkFixed)];
    EXPECT_EQ(fixed.count, 10u);
    // From the first fixed epoch at 1000 ms to the last at 1900 ms.
    EXPECT_EQ(fixed.span_ms, 900);
    EXPECT_NEAR(fixed.cep95_m, 0, 1e-6);
    EXPECT_FALSE(precision.by_class[static_cast<std::size_t>(FixClass::Gnss)]);
    // About a point fixed at the fixed mean, the float cloud sits a metre north.
    auto const about = position_precision(epochs, {}, fixed.reference);
    auto const& floating = *about.by_class[static_cast<std::size_t>(FixClass::RtkFloat)];
    EXPECT_NEAR(floating.samples.front().enu.north_m, 1.0, 0.01);
    // The radius is measured from the given point and the sigma from the cloud's own mean: ten
    // equal points a metre away give a radius of 1 and a sigma of 0.
    EXPECT_NEAR(floating.cep50_m, 1.0, 0.01);
    EXPECT_NEAR(floating.sigma_north_m, 0, 1e-6);
    // A window keeps its epochs only.
    auto const windowed = position_precision(epochs, { 500, 1500 });
    // The float epochs lie at 0 to 900 ms, of which 500, 600, 700, 800 and 900 fall in the window.
    EXPECT_EQ(windowed.by_class[static_cast<std::size_t>(FixClass::RtkFloat)]->count, 5u);
}

// A real receiver that has a fix, loses it for four epochs and gets it
// back, its first sentence 2.5 s after the link came up.
TEST(RecordingStatistics, TimesToFixOfARealCapture)
{
    TempFolder folder;
    // A text sentence at 0 ms starts the session without giving a fix, so the 2.5 s before the
    // first epoch count as time without one.
    std::vector<TimedLine> lines { { 0, sentence("GNTXT,01,01,02,ANTENNA OK") } };
    for (auto& line : capture_lines(capture_path("unicore-um621.log")))
        lines.push_back({ line.ms + 2500, line.text });
    auto const recording = loaded(folder, lines);
    auto const stats = recording_statistics(recording);
    ASSERT_EQ(stats.fix_times.size(), 1u);
    auto const& s = stats.fix_times[0];
    // Each epoch opens with its RMC, a second apart: 13 with a fix, 4
    // without, 3 with.
    EXPECT_EQ(s.first_fix_ms, 2500);
    // An epoch lasts until the next one starts, and the last adds nothing: 13 s for the first
    // stretch and 2 s for the three closing epochs.
    EXPECT_EQ(s.share_ms[static_cast<std::size_t>(FixQuality::Gnss)], 15'000);
    EXPECT_EQ(s.share_ms[static_cast<std::size_t>(FixQuality::None)], 2'500 + 4'000);
    EXPECT_EQ(s.session_ms, 2'500 + 19'000);
    EXPECT_EQ(s.longest_fixed_ms, 0);
    EXPECT_TRUE(s.runs.empty());
    // None to 2.5 s, a fix to 15.5 s, none to 19.5 s, then a fix to the end at 21.5 s.
    ASSERT_EQ(s.timeline.size(), 4u);
    EXPECT_EQ(s.timeline[2].fix, FixQuality::None);
    EXPECT_EQ(s.timeline[2].start_ms, 15'500);
    EXPECT_EQ(s.timeline[2].end_ms, 19'500);
}

// Corrections start, stop for longer than the gap and come back: each run
// is timed to float and fixed from its own start.
TEST(RecordingStatistics, TimesToRtkForEachCorrectionRun)
{
    // Quality by second: none until corrections, float 3 s after them, fixed
    // 8 s after; lost at the interruption, back after the resume.
    std::string const qualities = "1111"
                                  "155554444444"
                                  "111111111111111"
                                  "1554444";
    std::vector<TimedLine> lines;
    for (std::size_t k = 0; k < qualities.size(); ++k) {
        char body[96];
        // The character at k is the GGA quality: 1 for a plain fix, 5 for RTK float, 4 for RTK
        // fixed. k also fills the two-digit seconds, so the string must stay under 60 characters.
        // Epoch k arrives at (k + 1) seconds.
        std::snprintf(body, sizeof body, "GNGGA,1200%02zu.00,4316.2000,N,00518.0000,E,%c,12,0.7,3.0,M,48.0,M,1.0,0042",
            k, qualities[k]);
        lines.push_back({ static_cast<std::int64_t>(k) * 1000 + 1000, sentence(body) });
    }
    TempFolder folder;
    write_recording(folder.file("rec"), lines);
    // Frames every second from 2.5 s to 15.5 s, then from 31.5 s.
    std::ofstream sent(folder.file("rec/sent.txt"), std::ios::binary);
    // Opened for appending, because write_recording() has already put the header and the antenna
    // rows there.
    std::ofstream index(folder.file("rec/index.csv"), std::ios::app | std::ios::binary);
    std::uint64_t end = 0;
    auto const frame = [&](std::int64_t ms, std::string const& line) {
        sent << line << "\r\n";
        // The index holds the byte offset at which each line ends in its own stream, so the count
        // starts at 0 for sent.txt and includes the two bytes of CR LF.
        end += line.size() + 2;
        index << ms << ",sent," << end << "\n";
    };
    // A command that is no correction: it must neither be counted nor start the run, which begins
    // at 2,500 ms.
    frame(2'000, "CONFIG_GET");
    for (std::int64_t ms = 2'500; ms <= 15'500; ms += 1000)
        frame(ms, "RTCM len=6 seq=1 ack=0 hex=D300000000");
    for (std::int64_t ms = 31'500; ms <= 38'500; ms += 1000)
        frame(ms, "RTCM len=6 seq=2 ack=0 hex=D300000000");
    // Both files are closed before loading, otherwise rows still in the stream buffers would be
    // missing from what load_recording() reads.
    sent.close();
    index.close();
    auto recording = load_recording(folder.file("rec"));
    ASSERT_TRUE(recording) << recording.error();
    // 14 frames in the first run and 8 in the second; the command is left out.
    EXPECT_EQ(recording->corrections_ms.size(), 22u);
    auto const stats = recording_statistics(*recording);
    ASSERT_EQ(stats.fix_times.size(), 1u);
    auto const& s = stats.fix_times[0];
    ASSERT_EQ(s.runs.size(), 2u);
    EXPECT_EQ(s.runs[0].kind, CorrectionRun::Kind::Start);
    EXPECT_EQ(s.runs[0].at_ms, 2'500);
    EXPECT_EQ(s.runs[0].to_float_ms, 3'500); // the float epoch at 6 s
    EXPECT_EQ(s.runs[0].to_fixed_ms, 7'500); // the fixed epoch at 10 s
    EXPECT_EQ(s.runs[1].kind, CorrectionRun::Kind::Resume);
    EXPECT_EQ(s.runs[1].at_ms, 31'500);
    // Counted from the resume at 31.5 s to the float epoch at 33 s; the fixed one follows at 35 s.
    EXPECT_EQ(s.runs[1].to_float_ms, 1'500);
    EXPECT_EQ(s.runs[1].to_fixed_ms, 3'500);
    // Fixed from 10 s until the plain fix at 17 s; the second fixed stretch is shorter.
    EXPECT_EQ(s.longest_fixed_ms, 7'000);
    ASSERT_TRUE(stats.corrections.receiver);
    // The receiver's figure comes from the age field of the GGA, 1.0 throughout, while the
    // stream's comes from the times of the frames sent.
    EXPECT_EQ(stats.corrections.receiver->max_s, 1.0);
    ASSERT_TRUE(stats.corrections.stream_gaps);
    // The interruption from 15.5 s to 31.5 s. The other 20 gaps are 1 s, which keeps the median at
    // 1.
    EXPECT_EQ(stats.corrections.stream_gaps->max_s, 16.0);
    EXPECT_EQ(stats.corrections.stream_gaps->median_s, 1.0);
}

Epoch sky_epoch(std::vector<SatelliteView> satellites)
{
    Epoch e;
    e.satellites = std::move(satellites);
    return e;
}

// Elevation comes before azimuth, both in degrees, and the signal is fixed at 1. No `cn0` means in
// view but not tracked.
SatelliteView satellite(
    Constellation c, int prn, double elevation, double azimuth, std::optional<double> cn0, bool used)
{
    return { c, prn, elevation, azimuth, cn0, 1, used };
}

// Sectors are 10° wide and numbered from north, so an azimuth of 95° falls in sector 9 and 185° in
// sector 18. Satellite 4 crosses north between the epochs, from sector 35 to sector 0, which
// checks that both ends of the circle are kept apart.
TEST(RecordingStatistics, SkyFindsTheObstructedSectors)
{
    using C = Constellation;
    std::vector<Epoch> epochs {
        sky_epoch({ satellite(C::Gps, 1, 45, 95, 45, true), satellite(C::Gps, 2, 30, 185, 20, false),
            satellite(C::Gps, 3, 15, 188, std::nullopt, false), satellite(C::Galileo, 4, 60, 359.5, 48, true),
            satellite(C::Gps, 5, 5, 185, 42, false) }),
        sky_epoch({ satellite(C::Gps, 1, 46, 96, 47, true), satellite(C::Gps, 2, 31, 186, 44, false),
            satellite(C::Galileo, 4, 61, 0.5, 50, false) }),
    };
    auto const sky = sky_statistics(epochs);
    EXPECT_EQ(sky.observations, 8u);
    auto const& east = sky.sectors[9];
    EXPECT_EQ(east.state, SkySector::State::Clear);
    EXPECT_EQ(east.mean_cn0_dbhz, 46.0);
    // 185°: a weak, an untracked and a good observation above 10°; the one
    // at 5° is below the mask.
    auto const& south = sky.sectors[18];
    EXPECT_EQ(south.observations, 3u);
    EXPECT_EQ(south.weak, 1u);
    EXPECT_EQ(south.untracked, 1u);
    EXPECT_EQ(south.state, SkySector::State::Obstructed);
    // The satellite at 30° is the weak one, so the lowest good observation is the one at 31°.
    EXPECT_EQ(south.lowest_good_elevation_deg, 31.0);
    EXPECT_EQ(sky.sectors[35].state, SkySector::State::Clear);
    EXPECT_EQ(sky.sectors[0].state, SkySector::State::Clear);
    EXPECT_EQ(sky.sectors[1].state, SkySector::State::Unseen);
    EXPECT_EQ(sky.sectors_seen, 4u);
    EXPECT_EQ(sky.sectors_obstructed, 1u);
    // One obstructed sector out of the four seen; sectors without observations do not enter the
    // share.
    EXPECT_EQ(sky.obstructed_share, 0.25);
    EXPECT_EQ(sky.cells[18][0].tracked, 1u); // the one at 5°, in the C/N0 grid all the same
    auto const& gps = sky.constellations[static_cast<std::size_t>(C::Gps)];
    EXPECT_EQ(gps.distinct_in_view, 4u);
    EXPECT_EQ(gps.distinct_used, 1u);
    // Four GPS satellites in the first epoch and two in the second, an average of 3; satellites 1
    // and 2 appear in both and count once among the distinct ones.
    EXPECT_EQ(gps.mean_in_view, 3.0);
    EXPECT_EQ(gps.mean_used, 1.0);
    EXPECT_EQ(sky.constellations[static_cast<std::size_t>(C::Galileo)].mean_used, 0.5);
}

TEST(RecordingStatistics, HeadingAtRestAndCompassDeviation)
{
    std::vector<Epoch> epochs;
    for (int k = 0; k < 4; ++k) {
        Epoch e;
        e.recording_ms = k * 100;
        // Around north: a mean of 0 and a spread of 0.1°, not 180° and 179.9°.
        e.gnss_heading_deg = k % 2 ? 359.9 : 0.1;
        e.roll_deg = k % 2 ? 1.5 : 2.5;
        e.pitch_deg = -1.0;
        epochs.push_back(e);
    }
    auto const rest = attitude_at_rest(epochs);
    auto const& gnss = *rest.heading[static_cast<std::size_t>(HeadingSource::Gnss)];
    // Rounding may leave the mean just below 360 instead of at 0, so it is wrapped to a signed
    // angle before comparing.
    EXPECT_NEAR(wrap_signed_degrees(gnss.mean_deg), 0, 1e-9);
    EXPECT_NEAR(gnss.sigma_deg, 0.1, 1e-9);
    EXPECT_EQ(rest.roll->mean_deg, 2.0);
    // The squares are divided by the count: four readings each 0.5 from the mean give exactly 0.5,
    // where dividing by one less would give 0.577.
    EXPECT_EQ(rest.roll->sigma_deg, 0.5);
    EXPECT_EQ(rest.pitch->mean_deg, -1.0);
    EXPECT_FALSE(rest.heading[static_cast<std::size_t>(HeadingSource::Attitude)]);

    // A slow turn: deviation 2° + 3°·sin(heading) before the 5° E variation.
    std::vector<Epoch> turn;
    for (int h = 0; h < 360; h += 5) {
        Epoch e;
        e.recording_ms = h * 100;
        e.gnss_heading_deg = h;
        double const deviation = 2 + 3 * std::sin(h * std::numbers::pi / 180);
        // The reading a compass with this deviation would show: true heading plus deviation minus
        // easterly variation. The statistics have to undo it as reading + 5 - true heading.
        e.magnetic_heading_deg = normalize_degrees(h + deviation - 5);
        // Only the first half of the turn carries a variation, so the deviation is not fully known
        // until the third argument supplies one for the rest.
        e.magnetic_variation_deg = h < 180 ? std::optional<double>(5) : std::nullopt;
        turn.push_back(e);
    }
    auto const without = compass_deviation(turn);
    EXPECT_FALSE(without.variation_known);
    auto const deviation = compass_deviation(turn, {}, 5.0);
    EXPECT_TRUE(deviation.variation_known);
    // One epoch every 5° makes 72, spread over twelve sectors of 30°.
    EXPECT_EQ(deviation.count, 72u);
    EXPECT_EQ(deviation.sectors_covered, 12u);
    ASSERT_TRUE(deviation.largest_deg);
    // The 90° to 120° sector holds the largest (2 + 3·sin ≈ 4.9 at its centre).
    EXPECT_EQ(deviation.largest_sector, 3u);
    // 0.955 is the mean of the sine from 90° to 120°, 0.5 / (π/6). The samples at 90° to 115°
    // average 0.966, a difference of about 0.03° that the tolerance takes in.
    EXPECT_NEAR(*deviation.largest_deg, 2 + 3 * 0.955, 0.1);
    EXPECT_NEAR(deviation.sectors[9].mean_deg, 2 - 3 * 0.955, 0.1);
}

// Loads one folder twice and compares the text of the two documents, so an order of keys or a
// figure that varied between runs would show.
TEST(RecordingStatistics, TheSameRecordingGivesTheSameJson)
{
    TempFolder folder;
    auto const recording = loaded(folder, capture_lines(capture_path("ublox-zed-f9p-nmea.log")));
    auto const json = to_json(recording_statistics(recording));
    EXPECT_EQ(json.dump(), to_json(recording_statistics(*load_recording(folder.file("rec")))).dump());
    EXPECT_EQ(json["position"]["best"], "gnss");
    EXPECT_EQ(json["position"]["byClass"]["gnss"]["count"], 29);
    // The recording has antenna lines only and no sent stream, hence no correction runs.
    EXPECT_TRUE(json["fixTimes"][0]["runs"].empty());
    EXPECT_GT(json["sky"]["constellations"]["GPS"]["distinctInView"].get<int>(), 5);
    EXPECT_TRUE(json["atRest"]["roll"].is_null());
    // No NaN reaches the document: figures without a value are null.
    EXPECT_EQ(json.dump().find("NaN"), std::string::npos);
}

}
