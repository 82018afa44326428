// What an installation can get wrong, as the simulated antenna reproduces
// it: a part of the sky hidden by the superstructure, an antenna mounted
// askew, a noisy heading, and a boat that lies still at the dock between
// turns. Checked on the epochs' sentences themselves, in process.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "boat_model.h"
#include "nmea_stream.h"

namespace {

struct Sighting {
    double elevation;
    double azimuth;
    bool has_signal;
    int snr;
};

std::vector<std::string> fields_of(std::string const& sentence)
{
    std::vector<std::string> out;
    std::string const body = sentence.substr(1, sentence.find('*') - 1);
    std::size_t start = 0;
    for (;;) {
        auto const comma = body.find(',', start);
        out.push_back(body.substr(start, comma - start));
        if (comma == std::string::npos)
            return out;
        start = comma + 1;
    }
}

// The satellites the GSV sentences of a run of epochs list, first signal only.
std::vector<Sighting> sky_of(sim::NmeaStream& stream, double seconds)
{
    std::vector<Sighting> out;
    sim::EpochInput in;
    in.utc = std::chrono::system_clock::now();
    for (double t = 0; t < seconds; t += 1) {
        in.t = t;
        for (auto const& line : stream.epoch(in)) {
            if (line.substr(3, 3) != "GSV")
                continue;
            auto const f = fields_of(line);
            // The signal ID closes the sentence; the first signal only.
            if (f.back() != "1" && f.back() != "7")
                continue;
            for (std::size_t i = 4; i + 3 < f.size(); i += 4)
                out.push_back({ std::stod(f[i + 1]), std::stod(f[i + 2]), !f[i + 3].empty(),
                    f[i + 3].empty() ? 0 : std::stoi(f[i + 3]) });
        }
    }
    return out;
}

TEST(SimulatorInstallation, AnObstructedSectorHasNoSignalOrALoss)
{
    struct Case {
        char const* name;
        sim::Obstruction obstruction;
        double inside_az; // an azimuth inside the sector
        double outside_az; // and one outside it
    };
    Case const cases[] = {
        { "blocked sector", { 60, 150, 40, std::nullopt }, 100, 200 },
        { "blocked through north", { 330, 30, 50, std::nullopt }, 10, 90 },
        { "weakened sector", { 200, 280, 60, 12.0 }, 240, 100 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.obstruction.covers(c.inside_az, c.obstruction.below_elevation_deg - 1));
        EXPECT_FALSE(c.obstruction.covers(c.inside_az, c.obstruction.below_elevation_deg + 1));
        EXPECT_FALSE(c.obstruction.covers(c.outside_az, 5));

        sim::BoatModel boat({});
        sim::SkyOptions sky { 60.0, { c.obstruction } };
        sim::NmeaStream obstructed(boat, sim::SkyModel(3, true, sky), 4);
        sim::BoatModel clear_boat({});
        sim::NmeaStream clear(clear_boat, sim::SkyModel(3, true, { 60.0, {} }), 4);
        auto const seen = sky_of(obstructed, 120);
        auto const reference = sky_of(clear, 120);
        ASSERT_EQ(seen.size(), reference.size());
        int inside = 0;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            // Listed where it is in either case: the receiver knows its place.
            ASSERT_EQ(seen[i].azimuth, reference[i].azimuth);
            // Whole degrees in the sentence: keep clear of the edges.
            bool const in_sector = c.obstruction.covers(seen[i].azimuth, seen[i].elevation)
                && c.obstruction.covers(seen[i].azimuth - 1, seen[i].elevation + 1)
                && c.obstruction.covers(seen[i].azimuth + 1, seen[i].elevation + 1);
            bool const clear_of = !c.obstruction.covers(seen[i].azimuth, seen[i].elevation)
                && !c.obstruction.covers(seen[i].azimuth - 1, seen[i].elevation - 1)
                && !c.obstruction.covers(seen[i].azimuth + 1, seen[i].elevation - 1);
            if (in_sector) {
                ++inside;
                if (c.obstruction.loss_db) {
                    ASSERT_TRUE(seen[i].has_signal);
                    // The jitter of each epoch is the same in both skies.
                    EXPECT_NEAR(seen[i].snr, std::max(0.0, reference[i].snr - *c.obstruction.loss_db), 1.0);
                } else {
                    EXPECT_FALSE(seen[i].has_signal);
                }
            } else if (clear_of) {
                EXPECT_TRUE(seen[i].has_signal);
                EXPECT_EQ(seen[i].snr, reference[i].snr);
            }
        }
        // The fast sky brings satellites through the sector within the run.
        EXPECT_GT(inside, 20);
    }
}

struct Stats {
    double mean = 0;
    double sigma = 0;
};

Stats stats_of(std::vector<double> const& v)
{
    Stats s;
    for (double x : v)
        s.mean += x / static_cast<double>(v.size());
    for (double x : v)
        s.sigma += (x - s.mean) * (x - s.mean) / static_cast<double>(v.size());
    s.sigma = std::sqrt(s.sigma);
    return s;
}

TEST(SimulatorInstallation, AtRestTheAttitudeIsTheMountingAndTheHeadingItsNoise)
{
    sim::BoatOptions options;
    options.at_rest = true;
    options.mount_roll_deg = 2.5;
    options.mount_pitch_deg = -1.5;
    options.heading_noise_deg = 0.4;
    sim::BoatModel boat(options);
    sim::NmeaStream stream(boat, sim::SkyModel(1, false), 2);
    sim::EpochInput in;
    in.utc = std::chrono::system_clock::now();
    std::map<std::string, std::vector<double>> values;
    double const lat0 = boat.lat();
    for (int i = 0; i < 3000; ++i) {
        in.t = i * 0.2;
        in.smooth_attitude = i % 2 == 0;
        for (auto const& line : stream.epoch(in)) {
            auto const f = fields_of(line);
            if (f[0] == "GNHDT")
                values["hdt"].push_back(std::stod(f[1]));
            if (f[0] == "PFEC" && f[1] == "GPatt") {
                values["att heading"].push_back(std::stod(f[2]));
                values["pitch"].push_back(std::stod(f[3]));
                values["roll"].push_back(std::stod(f[4]));
            }
        }
    }
    EXPECT_EQ(boat.lat(), lat0);
    for (char const* source : { "hdt", "att heading" }) {
        SCOPED_TRACE(source);
        auto const s = stats_of(values[source]);
        EXPECT_NEAR(s.mean, 30.0, 0.05);
        EXPECT_NEAR(s.sigma, 0.4, 0.03);
    }
    // The smoothing filter damps the sea, never the mounting.
    EXPECT_NEAR(stats_of(values["roll"]).mean, 2.5, 0.01);
    EXPECT_NEAR(stats_of(values["pitch"]).mean, -1.5, 0.01);
    EXPECT_LT(stats_of(values["roll"]).sigma, 0.06);
}

TEST(SimulatorInstallation, LeavingTheDockOrChangingTheTurnKeepsTheHeading)
{
    sim::BoatOptions options;
    options.at_rest = true;
    options.turn_period_s = 60;
    options.mount_roll_deg = 1.0;
    sim::BoatModel boat(options);
    double const moored = boat.heading_at(50);
    EXPECT_EQ(boat.attitude_at(50).roll_deg, 1.0);
    EXPECT_EQ(boat.sog_kn(50), 0.0);

    boat.set_at_rest(false, 100);
    EXPECT_NEAR(boat.heading_at(100), moored, 1e-9);
    // Six degrees a second, plus the slow yaw wander.
    EXPECT_NEAR(std::fmod(boat.heading_at(101) - moored + 360, 360), 6.0, 1.2);
    EXPECT_GT(boat.sog_kn(101), 5.0);
    // The sea's roll swings about the mounting tilt.
    double sum = 0;
    for (int i = 0; i < 6100; ++i)
        sum += boat.attitude_at(100 + i * 0.01).roll_deg;
    EXPECT_NEAR(sum / 6100, 1.0, 0.05);

    double const before = boat.heading_at(130);
    boat.set_turn_period(20, 130);
    EXPECT_NEAR(boat.heading_at(130), before, 1e-9);
    boat.set_at_rest(true, 140);
    EXPECT_NEAR(boat.heading_at(200), boat.heading_at(140), 1e-9);
}

}
