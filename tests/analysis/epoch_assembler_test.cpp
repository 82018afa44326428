/*
 * Feeds timed NMEA sentences to an EpochAssembler and checks the epochs it hands to its callback:
 * fix, heading, time, satellites and session. The tests go through assemble(), which pushes the
 * lines in order to one new assembler, ends the input and returns what came out. sentence()
 * appends a correct checksum, so a line meant to be refused is written out by hand. The number
 * beside a line is its arrival in milliseconds; it is separate from the time of day inside the
 * sentence, and the tests set the two independently.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/epoch_assembler.h"
#include "analysis/recording_fixture.h"

namespace {

using namespace analysis;
using analysis_test::sentence;

// The text "--session--" is no sentence: it calls begin_session() in place of push_line(), and the
// time beside it goes unused. `fallback_day` is a day number as days_from_civil() gives it; most
// tests leave it out because they look at no absolute time.
std::vector<Epoch> assemble(std::vector<std::pair<std::int64_t, std::string>> const& lines,
    std::optional<std::int64_t> fallback_day = std::nullopt)
{
    std::vector<Epoch> epochs;
    // The callback captures `epochs` by reference, so the vector is declared first and outlives
    // the assembler.
    EpochAssembler assembler([&](Epoch&& e) { epochs.push_back(std::move(e)); }, fallback_day);
    for (auto const& [ms, line] : lines) {
        if (line == "--session--")
            assembler.begin_session();
        else
            assembler.push_line(line, ms);
    }
    // Several tests push a single GGA and expect one epoch, so an epoch still open at the last
    // line has to be handed over before the vector is returned.
    assembler.finish();
    return epochs;
}

TEST(EpochAssembler, ReadsGgaAsTheConsoleDoes)
{
    auto const epochs = assemble({
        { 0, sentence("GPGGA,132820.60,4134.49821229,N,09345.03351845,W,4,09,1.0,278.020,M,-31.442,M,7.6,0133") },
        // A bad checksum, a fix quality beyond the table, an empty position.
        { 100, "$GPGGA,132820.80,4134.49821229,N,09345.03351845,W,4,09,1.0,278.020,M,-31.442,M,7.6,0133*00" },
        { 200, sentence("GPGGA,132821.00,,,,,9,,,,M,,M,,") },
    });
    // Three lines give two epochs: the one with the wrong checksum opens none, while the GGA with
    // quality 9 and empty fields still opens one, its values left unset.
    ASSERT_EQ(epochs.size(), 2u);
    auto const& e = epochs[0];
    // The console's formula: whole degrees plus minutes over 60, on doubles.
    double const lat_minutes = 4134.49821229 - 100 * 41.0;
    // The comparison is exact, so the expected value must use the same operations in the same
    // order as the reader: 34.49821229 minutes over 60 give about 41.57497 degrees. Rearranging
    // either side can change the last bit and fail the test.
    EXPECT_EQ(*e.latitude_deg, 41 + lat_minutes / 60);
    // West turns the sign after the sum: 93 degrees and 45.0335 minutes become about -93.75056.
    EXPECT_EQ(*e.longitude_deg, -(93 + (9345.03351845 - 100 * 93.0) / 60));
    EXPECT_EQ(e.fix, FixQuality::RtkFixed);
    EXPECT_EQ(e.satellites_used, 9);
    EXPECT_EQ(e.hdop, 1.0);
    EXPECT_EQ(e.altitude_m, 278.020);
    EXPECT_EQ(e.differential_age_s, 7.6);
    EXPECT_FALSE(epochs[1].fix);
    EXPECT_FALSE(epochs[1].has_position());
    EXPECT_FALSE(epochs[1].differential_age_s);
}

// Which heading the console shows, for a sequence of heading sentences.
TEST(EpochAssembler, ShowsTheHeadingOfTheBestSource)
{
    struct Case {
        char const* what;
        std::vector<std::pair<std::int64_t, std::string>> headings;
        double heading;
        HeadingSource source;
    };
    // A westerly variation is subtracted: 100.0 - 3.5 gives the 96.5 expected wherever this
    // sentence wins.
    std::string const hdg = sentence("HCHDG,100.0,,,3.5,W");
    // The two attitude cases stand on either side of the 1.5 s limit: the reading made at 10 ms is
    // 1490 ms old when the compass speaks at 1500, and 1590 ms old at 1600. In the last case 358.0
    // + 3.5 is 361.5, which folds to 1.5.
    Case const cases[] = {
        { "a magnetic compass alone", { { 10, sentence("HCHDM,100.0,M") } }, 100.0, HeadingSource::CompassMagnetic },
        { "a compass with its variation", { { 10, hdg } }, 96.5, HeadingSource::CompassTrue },
        { "the attitude unit over a corrected compass within 1.5 s",
            { { 10, sentence("PFEC,GPatt,120.5,1.0,-2.0") }, { 1500, hdg } }, 120.5, HeadingSource::Attitude },
        { "the corrected compass once the attitude unit fell silent",
            { { 10, sentence("PFEC,GPatt,120.5,1.0,-2.0") }, { 1600, hdg } }, 96.5, HeadingSource::CompassTrue },
        { "the GNSS compass over everything after it",
            { { 10, sentence("GNHDT,359.9,T") }, { 20, sentence("PFEC,GPatt,120.5,1.0,-2.0") }, { 30, hdg } }, 359.9,
            HeadingSource::Gnss },
        { "no magnetic heading over a true one", { { 10, hdg }, { 20, sentence("HCHDM,10.0,M") } }, 96.5,
            HeadingSource::CompassTrue },
        { "angles folded into [0, 360)", { { 10, sentence("HCHDG,358.0,,,3.5,E") } }, 1.5, HeadingSource::CompassTrue },
    };
    for (auto const& c : cases) {
        // The GGA at 0 ms opens the epoch and no other follows, so the headings land in that one
        // epoch, even those 1.6 s later. Each case gets its own assembler, and no source carries
        // over to the next.
        std::vector<std::pair<std::int64_t, std::string>> lines { { 0, sentence("GPGGA,120000.00,,,,,0,,,,M,,M,,") } };
        lines.insert(lines.end(), c.headings.begin(), c.headings.end());
        auto const epochs = assemble(lines);
        ASSERT_EQ(epochs.size(), 1u) << c.what;
        EXPECT_NEAR(*epochs[0].heading_deg, c.heading, 1e-9) << c.what;
        EXPECT_EQ(epochs[0].heading_source, c.source) << c.what;
    }
}

// Besides the one heading chosen for display, the epoch keeps the raw reading of each source under
// its own field. The compass gives three: 178.0 as read, the 2.0 E variation, and their sum of
// 180.0.
TEST(EpochAssembler, KeepsEachSourcesOwnReadingForStatistics)
{
    auto const epochs = assemble({
        { 0, sentence("GNGGA,120000.00,,,,,0,,,,M,,M,,") },
        { 1, sentence("GNHDT,181.25,T") },
        { 2, sentence("PFEC,GPatt,180.75,1.5,-0.5") },
        { 3, sentence("HCHDG,178.0,,,2.0,E") },
        { 4, sentence("YXXDR,A,2.5,D,ROLL,A,-1.25,D,PTCH,D,0.3,M,HEAVE") },
    });
    ASSERT_EQ(epochs.size(), 1u);
    auto const& e = epochs[0];
    EXPECT_EQ(e.gnss_heading_deg, 181.25);
    EXPECT_EQ(e.attitude_heading_deg, 180.75);
    EXPECT_EQ(e.magnetic_heading_deg, 178.0);
    EXPECT_EQ(e.magnetic_variation_deg, 2.0);
    EXPECT_EQ(e.compass_true_heading_deg, 180.0);
    // The last of GPatt and XDR wins, as on the screen.
    EXPECT_EQ(e.roll_deg, 2.5);
    EXPECT_EQ(e.pitch_deg, -1.25);
    EXPECT_EQ(e.heave_m, 0.3);
}

// The fallback day is five days off on purpose: the expected times hold only if the date in the
// RMC takes its place, even for the first epoch, whose GGA arrives before that RMC.
TEST(EpochAssembler, TimesEpochsAcrossMidnightOnce)
{
    std::int64_t const day = days_from_civil(2026, 12, 31);
    auto const epochs = assemble(
        {
            { 0, sentence("GPGGA,235959.50,4316.2000,N,00518.0000,E,1,08,0.9,3.0,M,48.0,M,,") },
            { 1, sentence("GPRMC,235959.50,A,4316.2000,N,00518.0000,E,6.5,90.0,311226,,,A") },
            // No RMC: the date moves on by itself.
            { 500, sentence("GPGGA,000000.00,4316.2001,N,00518.0001,E,1,08,0.9,3.0,M,48.0,M,,") },
            // An RMC with the new date: no second day added.
            { 1000, sentence("GPGGA,000000.50,4316.2002,N,00518.0002,E,1,08,0.9,3.0,M,48.0,M,,") },
            { 1001, sentence("GPRMC,000000.50,A,4316.2002,N,00518.0002,E,6.5,90.0,010127,,,A") },
        },
        day - 5);
    ASSERT_EQ(epochs.size(), 3u);
    // 86,399,500 ms is 23:59:59.50 counted from midnight.
    EXPECT_EQ(epochs[0].utc_ms, day * 86'400'000 + 86'399'500);
    // The time of day falls from 86,399,500 ms to 0, which moves the date one day on without an
    // RMC.
    EXPECT_EQ(epochs[1].utc_ms, (day + 1) * 86'400'000);
    // The RMC of this epoch names the day already reached by the rollover; counting both would
    // give day + 2.
    EXPECT_EQ(epochs[2].utc_ms, (day + 1) * 86'400'000 + 500);
    EXPECT_EQ(epochs[0].speed_kn, 6.5);
    EXPECT_EQ(epochs[0].course_deg, 90.0);
}

TEST(EpochAssembler, GivesCompleteSatelliteGroupsWithTheirUsedFlags)
{
    auto const epochs = assemble({
        { 0, sentence("GNGGA,120000.00,,,,,0,,,,M,,M,,") },
        { 1, sentence("GNGSA,A,3,05,13,,,,,,,,,,,1.2,0.8,0.9,1") },
        { 2, sentence("GPGSV,2,1,05,05,45,120,44,13,10,300,30,15,05,010,,18,80,200,50,1") },
        { 3, sentence("GPGSV,2,2,05,20,30,090,38,1") },
        // A group that never completes gives nothing.
        { 4, sentence("GAGSV,2,1,05,02,45,120,44,07,10,300,30,11,05,010,,12,80,200,50,7") },
    });
    ASSERT_EQ(epochs.size(), 1u);
    auto const& sats = epochs[0].satellites;
    // Four satellites from the first GPGSV and one from the second. The Galileo group announces
    // two messages but sends one, so its four are left out.
    ASSERT_EQ(sats.size(), 5u);
    EXPECT_EQ(sats[0].prn, 5);
    // The GSA lists 05 and 13 as used; 15, the third satellite, is in view only.
    EXPECT_TRUE(sats[0].used);
    EXPECT_TRUE(sats[1].used);
    EXPECT_FALSE(sats[2].used);
    // The empty C/N0 field of satellite 15 stays unset, so that a satellite in view but not
    // tracked differs from one received at 0.
    EXPECT_FALSE(sats[2].cn0_dbhz);
    EXPECT_EQ(sats[3].elevation_deg, 80.0);
    EXPECT_EQ(sats[4].azimuth_deg, 90.0);
    EXPECT_EQ(sats[4].cn0_dbhz, 38.0);
    EXPECT_EQ(sats[4].signal, 1);
    EXPECT_EQ(epochs[0].gsa_mode, 3);
}

// The marker stands between two GGAs, so the first epoch has to come out under session 0 and the
// second under session 1, although the marker is pushed before the second GGA.
TEST(EpochAssembler, StartsEachLinkSessionAfresh)
{
    auto const epochs = assemble({
        { 0, sentence("GNGGA,120000.00,4316.2000,N,00518.0000,E,1,08,0.9,3.0,M,48.0,M,,") },
        { 1, sentence("GNHDT,10.0,T") },
        { 5000, "--session--" },
        { 5000, sentence("GNGGA,120005.00,4316.2000,N,00518.0000,E,1,08,0.9,3.0,M,48.0,M,,") },
        { 5001, sentence("HCHDM,200.0,M") },
    });
    ASSERT_EQ(epochs.size(), 2u);
    EXPECT_EQ(epochs[0].session, 0u);
    EXPECT_EQ(epochs[1].session, 1u);
    // The GNSS compass of the first session no longer hides the compass.
    EXPECT_EQ(epochs[1].heading_source, HeadingSource::CompassMagnetic);
}

}
