// The link itself: dropping it hangs up the host, restoring it gives a new
// device behind the same link path; a capture can be replayed; signals stop
// the simulator cleanly.

#include "sim_test_support.h"

#include <fstream>
#include <sys/stat.h>

#include "nmea_writer.h"

namespace {

using namespace sim_test;

// Uses lstat, which looks at the link itself, so a link left dangling after its device has gone
// still counts as present. With stat it would look absent and the removal checks would pass
// wrongly.
bool exists(std::string const& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0;
}

// The error_code overload does not throw. A missing link gives an empty string, so a comparison
// with a device path fails as an ordinary expectation.
std::string link_target(std::string const& path)
{
    std::error_code error;
    auto const target = std::filesystem::read_symlink(path, error);
    return error ? "" : target.string();
}

bool gets_gga(HostPort& host)
{
    auto const lines = host.read_lines(2000ms, [](std::string const& l) { return l.starts_with("$GNGGA,"); });
    // The last line is checked again because a read that runs out of time can also return lines.
    // The empty test has to come first, as back() on an empty vector is undefined.
    return !lines.empty() && lines.back().starts_with("$GNGGA,");
}

TEST(SimulatorLink, DropHangsUpAndRestoreGivesANewDeviceAtTheSameLink)
{
    SimProcess sim({ "--rate", "10" });
    ASSERT_TRUE(sim.ok());
    EXPECT_EQ(link_target(sim.link()), sim.device());
    auto host = std::make_unique<HostPort>(sim.link());
    ASSERT_TRUE(host->ok());
    ASSERT_TRUE(gets_gga(*host));
    // Set before the drop so that the CONFIG_GET at the end can tell kept settings from a fresh
    // start.
    ASSERT_NE(host->ask("CONFIG_SET attitude_filter=smooth save=true", "SL CONFIG_SET ok=1"), "");

    EXPECT_EQ(sim.command("drop"), "ok");
    // The lines are of no interest here. The host port has to be reading to meet the hang-up that
    // failure() reports next.
    host->read_lines(1500ms);
    ASSERT_TRUE(host->failure()) << "the host's read must fail when the antenna goes";
    EXPECT_FALSE(exists(sim.link())) << "the device is gone, and its link with it";
    EXPECT_EQ(sim.status()["linkUp"], false);
    // The old port belongs to the dropped device, so it is let go and a second port is opened
    // through the link later.
    host.reset();

    auto const reply = sim.command("restore");
    ASSERT_TRUE(reply.starts_with("ok /dev/")) << reply;
    // Skips the three characters of "ok ", so "ok /dev/pts/7" leaves "/dev/pts/7".
    std::string const device = reply.substr(3);
    EXPECT_EQ(sim.next_device(1s), device) << "the new device is printed like the first";
    EXPECT_EQ(link_target(sim.link()), device);

    HostPort again(sim.link());
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(gets_gga(again));
    auto const config = pairs_of(again.ask("CONFIG_GET", "SL CONFIG "));
    EXPECT_EQ(config.at("attitude_filter"), "smooth") << "the antenna keeps its settings over a link loss";
    // One connection before the drop and one after it: the count runs on across devices.
    EXPECT_EQ(sim.status()["connections"], 2);
}

TEST(SimulatorLink, DropForSomeSecondsComesBackByItself)
{
    SimProcess sim({ "--rate", "10" });
    ASSERT_TRUE(sim.ok());
    EXPECT_EQ(sim.command("drop 0.4"), "ok");
    // Has to run within the 0.4 s of the drop, before the link is back.
    EXPECT_FALSE(exists(sim.link()));
    auto const device = sim.next_device(3s);
    ASSERT_TRUE(device);
    EXPECT_EQ(link_target(sim.link()), *device);
    HostPort host(sim.link());
    ASSERT_TRUE(host.ok());
    EXPECT_TRUE(gets_gga(host));
}

// A host that closes the device and opens it again starts on a whole line:
// nothing the antenna wrote in between is left waiting in the device.
TEST(SimulatorLink, ReopenStartsOnAFreshLine)
{
    SimProcess sim({ "--rate", "20", "--burst" });
    ASSERT_TRUE(sim.ok());
    for (int round = 0; round < 3; ++round) {
        HostPort host(sim.link());
        ASSERT_TRUE(host.ok());
        auto const lines = host.read_lines(300ms);
        ASSERT_FALSE(lines.empty());
        // Only the first line can show a leftover: the tail of an older sentence would fail the
        // checksum.
        EXPECT_TRUE(sim::nmea_checksum_ok(lines.front())) << lines.front();
        host.close();
        // About four epochs pass at 20 Hz while nobody has the device open, which is what could
        // pile up for the next round.
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(sim.wait_status([](json const& s) { return s["hostConnected"] == false; })["connections"], 3);
}

TEST(SimulatorLink, ReplayPlaysTheCaptureLineForLine)
{
    std::string const capture = std::string(STELO_SOURCE_DIR) + "/tests/tools/data/hemi.log";
    std::vector<std::string> expected;
    std::ifstream in(capture);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            expected.push_back(line);
    // Also guards the comparison below: a capture that failed to open would leave the list empty,
    // and the index is taken modulo its size.
    ASSERT_EQ(expected.size(), 753u);

    SimProcess sim({ "--rate", "20", "--replay", capture });
    ASSERT_TRUE(sim.ok());
    HostPort host(sim.link());
    ASSERT_TRUE(host.ok());
    auto const lines = host.read_lines(1000ms);
    ASSERT_GT(lines.size(), 20u);
    // Played from the start, line for line.
    for (std::size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i], expected[i % expected.size()]) << "line " << i;
    // One epoch per tick, an epoch starting at each GGA.
    auto const status = sim.status();
    EXPECT_EQ(status["mode"], "replay");

    EXPECT_TRUE(sim.command("replay /nonexistent/capture.log").starts_with("error cannot open"));
    EXPECT_EQ(sim.command("replay off"), "ok");
    EXPECT_TRUE(gets_gga(host)) << "the simulated boat is back";
}

TEST(SimulatorLink, ReplayLoopsAtTheEndOfTheCapture)
{
    std::string const folder = ::testing::TempDir();
    std::string const capture = folder + "/stelo-sim-short.log";
    {
        // The inner scope closes the stream, so the capture is fully written before the simulator
        // opens it.
        std::ofstream out(capture);
        out << "# two epochs\n"
            << sim::nmea_sentence("GPGGA,120000.00,,,,,0,00,,,M,,M,,") << sim::nmea_sentence("GPHDT,10.0,T")
            << sim::nmea_sentence("GPGGA,120001.00,,,,,0,00,,,M,,M,,");
    }
    SimProcess sim({ "--rate", "20", "--replay", capture });
    ASSERT_TRUE(sim.ok());
    HostPort host(sim.link());
    ASSERT_TRUE(host.ok());
    auto const lines = host.read_lines(600ms);
    // Six lines are two passes over the three sentences, the least that shows the wrap from the
    // end to the start.
    ASSERT_GE(lines.size(), 6u);
    // Steps through whole passes only. With 8 lines it checks those from 0 and 3, and leaves the
    // unfinished pass at 6 and 7 alone.
    for (std::size_t i = 0; i + 3 <= lines.size(); i += 3) {
        EXPECT_TRUE(lines[i].starts_with("$GPGGA,120000")) << i;
        EXPECT_TRUE(lines[i + 1].starts_with("$GPHDT")) << i;
        EXPECT_TRUE(lines[i + 2].starts_with("$GPGGA,120001")) << i;
    }
    std::filesystem::remove(capture);
}

TEST(SimulatorLink, SigtermStopsCleanlyAndRemovesLinkAndSocket)
{
    SimProcess sim({ "--rate", "20" });
    ASSERT_TRUE(sim.ok());
    HostPort host(sim.link());
    ASSERT_TRUE(host.ok());
    // Makes sure the stream is running before the signal is sent, so the stop is tested with a
    // host connected.
    ASSERT_TRUE(gets_gga(host));
    ::kill(sim.pid(), SIGTERM);
    EXPECT_EQ(sim.wait_exit(3s), 0);
    EXPECT_FALSE(exists(sim.link()));
    EXPECT_FALSE(exists(sim.control_path()));
    host.read_lines(1000ms);
    EXPECT_TRUE(host.failure()) << "the host sees the antenna go";
}

TEST(SimulatorLink, ControlRefusesWhatItCannotDo)
{
    SimProcess sim({ "--rate", "1" });
    ASSERT_TRUE(sim.ok());
    // Bad arguments to known commands, then a command that does not exist.
    for (char const* bad : { "drop -1", "drop soon", "burst maybe", "turn -5", "received many", "teleport" })
        EXPECT_TRUE(sim.command(bad).starts_with("error")) << bad;
    // Has to come before the port below is opened, as the refusal depends on there being no host.
    EXPECT_TRUE(sim.command("send hello").starts_with("error")) << "nobody has the device open";
    HostPort host(sim.link());
    ASSERT_TRUE(host.ok());
    // The simulator must have noticed the host first, or this send could be refused like the one
    // above.
    sim.wait_status([](json const& s) { return s["hostConnected"] == true; });
    EXPECT_EQ(sim.command("send SL HELLO there"), "ok");
    EXPECT_NE(host.read_lines(1000ms, [](auto const& l) { return l == "SL HELLO there"; }).back(), "");
}

}
