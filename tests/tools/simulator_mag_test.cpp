// Raw magnetometer output while the boat turns: the samples trace the known
// hard-iron offset and soft-iron scales, and stop when asked.

#include "sim_test_support.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include "nmea_writer.h"

namespace {

using namespace sim_test;

struct Extent {
    std::array<long, 3> min { LONG_MAX, LONG_MAX, LONG_MAX };
    std::array<long, 3> max { LONG_MIN, LONG_MIN, LONG_MIN };
    std::size_t samples = 0;

    double centre(int k) const { return (min[k] + max[k]) / 2.0; }
    double radius(int k) const { return (max[k] - min[k]) / 2.0; }
};

Extent extent_of(std::vector<std::string> const& lines)
{
    Extent e;
    for (auto const& line : lines) {
        if (!line.starts_with("$PMMCR,"))
            continue;
        EXPECT_TRUE(sim::nmea_checksum_ok(line)) << line;
        auto const f = nmea_fields(line);
        EXPECT_EQ(f.size(), 4u) << line;
        for (std::size_t k = 0; k < 3; ++k) {
            long const v = std::stol(f[k + 1]);
            e.min[k] = std::min(e.min[k], v);
            e.max[k] = std::max(e.max[k], v);
        }
        ++e.samples;
    }
    return e;
}

TEST(SimulatorMagnetometer, TurningBoatSamplesCircleTheKnownOffset)
{
    // Calm water: the sea's roll and pitch tilt the vertical field into the
    // horizontal axes and would blur their extremes.
    SimProcess sim({ "--rate", "1", "--turn-period", "4", "--mag-rate", "100", "--roll", "0.5", "--pitch", "0.5" });
    ASSERT_TRUE(sim.ok());
    HostPort host(sim.link());
    ASSERT_TRUE(host.ok());
    ASSERT_EQ(host.ask("MAG_RAW 1", "ok"), "ok");
    auto const e = extent_of(host.read_lines(4600ms));
    ASSERT_GE(e.samples, 300u);

    auto const truth = sim.status()["magTruth"];
    double const zero = truth["zeroCount"];
    // The horizontal axes swing through the whole horizontal field: their
    // min/max centre is the offset, their radii are in the scales' ratio.
    for (int k = 0; k < 2; ++k) {
        double const offset = truth["offsetCounts"][k];
        EXPECT_NEAR(e.centre(k) - zero, offset, 0.03 * e.radius(k)) << "axis " << k;
    }
    double const scale_ratio = double(truth["scale"][0]) / double(truth["scale"][1]);
    EXPECT_NEAR(e.radius(0) / e.radius(1), scale_ratio, 0.04 * scale_ratio);
    // The vertical axis only feels the sea's small roll and pitch: a boat's
    // turn gives a flat ring, which a calibration fits in 2D.
    EXPECT_LT(e.radius(2), 0.6 * std::min(e.radius(0), e.radius(1)));

    // The simulator's own record agrees with what arrived.
    auto const observed = sim.status()["magObserved"];
    EXPECT_GE(observed["samples"].get<std::size_t>(), e.samples);

    ASSERT_EQ(host.ask("MAG_RAW 0", "ok"), "ok");
    auto const after = host.read_lines(500ms);
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [](auto const& l) { return l.starts_with("$PMMCR"); }), 0);
}

TEST(SimulatorMagnetometer, TumbleMotionSpreadsEveryAxisForA3dFit)
{
    SimProcess sim({ "--rate", "1", "--turn-period", "2", "--mag-rate", "100", "--mag-motion", "tumble", "--mag-offset",
        "-600,300,1500", "--mag-scale", "0.9,1.1,1.05" });
    ASSERT_TRUE(sim.ok());
    HostPort host(sim.link());
    ASSERT_TRUE(host.ok());
    ASSERT_EQ(host.ask("MAG_RAW 1", "ok"), "ok");
    auto const e = extent_of(host.read_lines(5000ms));
    ASSERT_GE(e.samples, 300u);

    double const offsets[] = { -600, 300, 1500 };
    double const scales[] = { 0.9, 1.1, 1.05 };
    double const largest = std::max({ e.radius(0), e.radius(1), e.radius(2) });
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(e.centre(k) - 131072, offsets[k], 0.04 * e.radius(k)) << "axis " << k;
        EXPECT_GE(e.radius(k), 0.6 * largest) << "axis " << k;
        // Every axis reaches the whole field: radius = scale x |B|.
        EXPECT_NEAR(e.radius(k) / e.radius(0), scales[k] / scales[0], 0.05) << "axis " << k;
    }
}

}
