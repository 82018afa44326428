// The simulated antenna's NMEA stream, read through the host's serial layer:
// every sentence carries a correct checksum and the shapes the console's
// decoder reads, at the rate asked for.

#include "sim_test_support.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "boat_model.h"
#include "nmea_stream.h"
#include "nmea_writer.h"

namespace {

using namespace sim_test;

double seconds_of_day(std::string const& hhmmss)
{
    return std::stod(hhmmss.substr(0, 2)) * 3600 + std::stod(hhmmss.substr(2, 2)) * 60 + std::stod(hhmmss.substr(4));
}

double degrees_of(std::string const& value, std::string const& hemisphere)
{
    double const v = std::stod(value);
    double const d = std::floor(v / 100) + std::fmod(v, 100) / 60;
    return hemisphere == "S" || hemisphere == "W" ? -d : d;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? NAN : values[values.size() / 2];
}

TEST(SimulatorStream, SentencesCarryGoodChecksumsAndTheDecodedShapes)
{
    SimProcess sim({ "--rate", "10", "--turn-period", "60" });
    ASSERT_TRUE(sim.ok());
    HostPort host(sim.link());
    ASSERT_TRUE(host.ok());
    auto lines = host.read_lines(2500ms);
    ASSERT_FALSE(host.failure()) << *host.failure();
    ASSERT_GT(lines.size(), 50u);

    std::set<std::string> kinds;
    std::set<std::string> gsv_groups; // talker:signal
    std::set<int> gsa_systems;
    std::vector<double> gga_times;
    std::vector<double> headings;
    std::vector<double> rot;
    for (auto const& line : lines) {
        ASSERT_TRUE(sim::nmea_checksum_ok(line)) << line;
        auto const f = nmea_fields(line);
        std::string const& address = f[0];
        std::string const type = address == "PFEC" ? "PFEC," + f[1] : address.substr(address.size() - 3);
        kinds.insert(type);
        if (type == "GGA") {
            ASSERT_EQ(f.size(), 15u) << line;
            EXPECT_EQ(f[6], "1") << "no corrections, plain GNSS fix: " << line;
            EXPECT_NEAR(degrees_of(f[2], f[3]), 43.27, 0.01) << line;
            EXPECT_NEAR(degrees_of(f[4], f[5]), 5.30, 0.01) << line;
            EXPECT_GT(std::stoi(f[7]), 4);
            gga_times.push_back(seconds_of_day(f[1]));
        } else if (type == "RMC") {
            ASSERT_GE(f.size(), 10u);
            EXPECT_EQ(f[2], "A");
            EXPECT_EQ(f[9].size(), 6u) << "ddmmyy: " << line;
            EXPECT_NEAR(std::stod(f[7]), 6.5, 0.5) << "speed, knots: " << line;
        } else if (type == "HDT") {
            double const h = std::stod(f[1]);
            EXPECT_GE(h, 0.0);
            EXPECT_LT(h, 360.0);
            headings.push_back(h);
        } else if (type == "ROT") {
            EXPECT_EQ(f[2], "A");
            rot.push_back(std::stod(f[1]));
        } else if (type == "PFEC,GPatt") {
            ASSERT_EQ(f.size(), 5u) << line;
            EXPECT_LE(std::fabs(std::stod(f[3])), 5.0) << "pitch: " << line;
            EXPECT_LE(std::fabs(std::stod(f[4])), 5.0) << "roll: " << line;
        } else if (type == "XDR") {
            std::set<std::string> names;
            for (std::size_t i = 4; i < f.size(); i += 4)
                names.insert(f[i]);
            EXPECT_EQ(names, (std::set<std::string> { "ROLL", "PTCH", "HEAVE", "WHGT", "WPER" })) << line;
        } else if (type == "MDA") {
            EXPECT_NEAR(std::stod(f[3]) * 1000, 1013, 5) << "pressure, bar: " << line;
            EXPECT_NEAR(std::stod(f[5]), 19.5, 2) << "air, Celsius: " << line;
        } else if (type == "GSA") {
            // NMEA 4.10 form: 18 fields and the system ID.
            ASSERT_EQ(f.size(), 19u) << line;
            gsa_systems.insert(std::stoi(f[18]));
        } else if (type == "GSV") {
            // The signal ID is the field after the satellite blocks.
            ASSERT_NE((f.size() - 4) % 4, 0u) << line;
            int const total = std::stoi(f[1]), number = std::stoi(f[2]);
            EXPECT_GE(total, number);
            gsv_groups.insert(address.substr(0, 2) + ":" + f.back());
        }
    }
    for (char const* kind :
        { "GGA", "RMC", "VTG", "HDT", "ROT", "XDR", "MDA", "GSA", "GSV", "PFEC,GPatt", "PFEC,GPhve" })
        EXPECT_TRUE(kinds.count(kind)) << kind;
    EXPECT_EQ(gsa_systems, (std::set<int> { 1, 2, 3, 4, 5 }));
    for (char const* group : { "GP:1", "GP:8", "GL:1", "GA:7", "GA:1", "GB:1", "GB:5", "GQ:1", "GQ:8" })
        EXPECT_TRUE(gsv_groups.count(group)) << group;

    // 10 Hz: epochs 0.1 s apart by the receiver's clock.
    std::vector<double> steps;
    for (std::size_t i = 1; i < gga_times.size(); ++i)
        steps.push_back(gga_times[i] - gga_times[i - 1]);
    EXPECT_NEAR(median(steps), 0.1, 0.02);

    // A full turn a minute: 6 degrees a second, 360 degrees a minute.
    // The yaw wanders a little about that steady turn; the rate of turn
    // follows the heading.
    ASSERT_GE(headings.size(), 10u);
    double const turned = std::fmod(headings.back() - headings.front() + 360, 360);
    double const elapsed = gga_times.back() - gga_times.front();
    EXPECT_NEAR(turned / elapsed, 6.0, 2.0);
    EXPECT_NEAR(median(rot) / 60, turned / elapsed, 1.5);
}

TEST(SimulatorStream, ControlRateChangesTheEpochInterval)
{
    SimProcess sim({ "--rate", "2" });
    ASSERT_TRUE(sim.ok());
    for (char const* bad : { "rate 0", "rate 25", "rate 2.5", "rate fast" })
        EXPECT_TRUE(sim.command(bad).starts_with("error")) << bad;
    EXPECT_EQ(sim.command("rate 20"), "ok");
    HostPort host(sim.link());
    ASSERT_TRUE(host.ok());
    std::vector<double> times;
    for (auto const& line : host.read_lines(1200ms))
        if (line.starts_with("$GNGGA"))
            times.push_back(seconds_of_day(nmea_fields(line)[1]));
    ASSERT_GE(times.size(), 5u);
    std::vector<double> steps;
    for (std::size_t i = 1; i < times.size(); ++i)
        steps.push_back(times[i] - times[i - 1]);
    EXPECT_NEAR(median(steps), 0.05, 0.015);
}

// The multi-constellation burst load must be able to fill a 921600 baud
// link (92160 bytes a second) at 20 epochs a second. Counted on the stream
// itself, so the figure does not depend on the machine's speed.
TEST(SimulatorStream, BurstLoadFillsA921600BaudLink)
{
    sim::BoatModel boat({});
    sim::NmeaStream burst(boat, sim::SkyModel(1, true), 2);
    sim::NmeaStream normal(boat, sim::SkyModel(1, false), 2);
    sim::EpochInput in;
    in.t = 10;
    in.utc = std::chrono::system_clock::now();
    auto const lines = burst.epoch(in);
    std::size_t bytes = 0;
    for (auto const& l : lines)
        bytes += l.size();
    EXPECT_GE(lines.size() * 20, 1250u);
    EXPECT_GE(bytes * 20, 80000u);
    EXPECT_LT(normal.epoch(in).size(), lines.size());
}

// With --baud the output is paced like a real serial line: never more than
// a tenth of the bit rate in bytes per second.
TEST(SimulatorStream, BaudOptionPacesTheOutput)
{
    SimProcess sim({ "--rate", "20", "--burst", "--baud", "9600" });
    ASSERT_TRUE(sim.ok());
    HostPort host(sim.link());
    ASSERT_TRUE(host.ok());
    auto const start = Clock::now();
    host.read_lines(1500ms);
    double const elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GT(host.bytes(), 300u);
    EXPECT_LE(static_cast<double>(host.bytes()), 960.0 * elapsed + 200);
}

}
