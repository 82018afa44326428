// The simulated antenna's answers to the console's commands, in the line
// shapes the console reads, and the configuration and calibration it keeps.

#include "sim_test_support.h"

namespace {

using namespace sim_test;

// The prefix is what ask() waits for, so it must tell the wanted reply from other lines on the
// same stream.
struct CommandCase {
    char const* command;
    char const* reply_prefix;
};

TEST(SimulatorCommands, EachCommandGetsItsReplyLine)
{
    SimProcess sim({ "--rate", "1" });
    ASSERT_TRUE(sim.ok());
    HostPort host(sim.link());
    ASSERT_TRUE(host.ok());
    CommandCase const cases[] = {
        { "INFO", "SL INFO fw=" },
        { "CONFIG_GET", "SL CONFIG version=" },
        { "STORAGE_STATUS", "SL STORAGE_STATUS log_used=" },
        { "LOGGING_STATUS", "SL LOGGING_STATUS " },
        { "N2K_STATUS", "SL N2K_STATUS " },
        { "DIAG", "SL DIAG " },
        { "FLASHINFO", "SL FLASHINFO " },
        { "QUEUES", "SL QUEUES " },
        { "PGN_SCAN", "SL PGN_SCAN done" },
        { "HELP", "ok" },
        { "MAG_CAL_GET", "SL MAG_CAL en=" },
        { "MAG_RAW 0", "ok" },
        { "MAG_RAW 7", "SL ERR bad_argument" },
        { "FROB", "SL ERR unknown_command cmd=FROB" },
    };
    // ask() returns an empty string on time-out, so a missing reply fails its own case and the
    // remaining ones still run.
    for (auto const& c : cases)
        EXPECT_NE(host.ask(c.command, c.reply_prefix), "") << c.command;

    // The status lines carry the values the console decodes.
    auto const storage = pairs_of(host.ask("STORAGE_STATUS", "SL STORAGE_STATUS"));
    // Used and free space may each vary, but their sum must not.
    EXPECT_EQ(std::stoull(storage.at("log_used")) + std::stoull(storage.at("log_free")), 7864320u);
    auto const n2k = pairs_of(host.ask("N2K_STATUS", "SL N2K_STATUS"));
    EXPECT_EQ(n2k.at("depth_valid"), "1");
    // The line carries whole centimetres: 1830 becomes 18.3, and values from about 1680 to 1980
    // pass.
    EXPECT_NEAR(std::stod(n2k.at("depth_cm")) / 100, 18.3, 1.5);
    // Sent as four times the speed: 7400 becomes 1850, and 7280 to 7520 is accepted.
    EXPECT_NEAR(std::stod(n2k.at("engine_rpm_x4")) / 4, 1850, 30);
    EXPECT_EQ(pairs_of(host.ask("INFO", "SL INFO")).at("fw"), "2.4.1");

    // It reports what it received, in order.
    auto const received = json::parse(sim.command("received 3"));
    // The last three commands, oldest first. Another ask() added just above would change this
    // list.
    EXPECT_EQ(received, json({ "STORAGE_STATUS", "N2K_STATUS", "INFO" }));
    auto const status = sim.status();
    // INFO was sent once from the table and once for the firmware check. MAG_RAW also counts two,
    // although its second argument was refused.
    EXPECT_EQ(status["commands"]["INFO"], 2);
    EXPECT_EQ(status["commands"]["MAG_RAW"], 2);
}

TEST(SimulatorCommands, ConfigSetIsKeptAndReportedAsTheConsoleReadsIt)
{
    SimProcess sim({ "--rate", "1" });
    ASSERT_TRUE(sim.ok());
    HostPort host(sim.link());
    ASSERT_TRUE(host.ok());

    auto set = pairs_of(host.ask("CONFIG_SET attitude_filter=smooth save=true", "SL CONFIG_SET"));
    // Indexing the map turns a missing key into an empty string, so the comparison fails without
    // an exception.
    EXPECT_EQ(set["ok"], "1");
    EXPECT_EQ(set["saved"], "1");
    EXPECT_EQ(set["attitude_filter"], "smooth");
    EXPECT_EQ(set["version"], "4") << "a write to flash is a new version";

    // The trailing space in the prefix keeps a "SL CONFIG_SET" reply from matching.
    auto got = pairs_of(host.ask("CONFIG_GET", "SL CONFIG "));
    EXPECT_EQ(got["attitude_filter"], "smooth");
    EXPECT_EQ(got["version"], "4");

    // Values outside the allowed sets are refused whole, without echoing them.
    for (char const* bad : { "CONFIG_SET attitude_rate_hz=25 save=true", "CONFIG_SET position_rate_hz=50 save=true",
             "CONFIG_SET heading_source=gyro save=true", "CONFIG_SET attitude_filter=dynamic colour=red" }) {
        auto const reply = host.ask(bad, "SL CONFIG_SET");
        EXPECT_TRUE(reply.starts_with("SL CONFIG_SET ok=0 error=")) << bad << " -> " << reply;
        // Looks for an echoed rate setting, which could only come from the first two lines.
        EXPECT_EQ(reply.find("_hz="), std::string::npos) << reply;
    }
    got = pairs_of(host.ask("CONFIG_GET", "SL CONFIG "));
    // The last refused line paired a valid attitude_filter=dynamic with an unknown key; "smooth"
    // here proves that not even its valid half was applied.
    EXPECT_EQ(got["attitude_filter"], "smooth");
    EXPECT_EQ(got["attitude_rate_hz"], "10");

    set = pairs_of(host.ask("CONFIG_SET position_rate_hz=20 heading_source=mag save=true", "SL CONFIG_SET"));
    EXPECT_EQ(set["position_rate_hz"], "20");
    EXPECT_EQ(set["heading_source"], "mag");
    // The control socket reports the same settings under camelCase names, with rates as numbers,
    // not text.
    auto const config = sim.status()["config"];
    EXPECT_EQ(config["positionRateHz"], 20);
    EXPECT_EQ(config["headingSource"], "mag");
    // Not named in the last CONFIG_SET, so it must keep its earlier value.
    EXPECT_EQ(config["attitudeFilter"], "smooth");

    set = pairs_of(host.ask("CONFIG_SET reset_defaults=true save=true", "SL CONFIG_SET"));
    EXPECT_EQ(set["attitude_filter"], "dynamic");
    EXPECT_EQ(set["heading_source"], "eskf");
    EXPECT_EQ(set["position_rate_hz"], "10");
    // The first save gave 4, and the two accepted saves since then give 5 and 6; the refused lines
    // must not raise the number.
    EXPECT_EQ(set["version"], "6");
}

TEST(SimulatorCommands, MagCalSetSaveGetKeepTheCalibration)
{
    SimProcess sim({ "--rate", "1" });
    ASSERT_TRUE(sim.ok());
    HostPort host(sim.link());
    ASSERT_TRUE(host.ok());
    // Reused to build the expected replies, so the order and spelling of the pairs must match what
    // the simulator prints.
    std::string const pairs = "en=1 guard=1 hx=1234 hy=-567 hz=0 a00=1020000 a01=0 a02=0 a10=0 a11=1000000 a12=0 "
                              "a20=0 a21=0 a22=1000000 norm=48000 tol=12000";

    auto reply = host.ask("MAG_CAL_SET " + pairs, "SL MAG_CAL");
    // Setting alone reports saved=0; MAG_CAL_SAVE is the step that turns it into 1.
    EXPECT_EQ(reply, "SL MAG_CAL_SET ok=1 " + pairs + " saved=0");
    EXPECT_EQ(host.ask("MAG_CAL_SAVE", "SL MAG_CAL"), "SL MAG_CAL_SAVE ok=1 saved=1");
    EXPECT_EQ(host.ask("MAG_CAL_GET", "SL MAG_CAL"), "SL MAG_CAL " + pairs + " saved=1");

    // A refused line leaves the stored calibration as it was.
    struct Bad {
        std::string line;
        std::string error;
    };
    // One line for each kind of refusal. The last two also lack most keys, so their errors show
    // that a bad value or an unknown key is reported ahead of a missing one.
    Bad const bad[] = {
        { "MAG_CAL_SET en=1 guard=1 hx=1 hy=2 hz=3 a00=1000000 a01=0 a02=0 a10=0 a11=2500000 a12=0 a20=0 a21=0 "
          "a22=1000000 norm=48000 tol=12000",
            "error=out_of_range key=a11" },
        { "MAG_CAL_SET en=1 guard=1 hx=1 hy=2 hz=3 a00=1000000 a01=0 a02=0 a10=0 a11=1000000 a12=0 a20=0 a21=0 "
          "a22=1000000 norm=48000",
            "error=missing key=tol" },
        { "MAG_CAL_SET en=1 guard=1 hx=1.5 hy=2 hz=3", "error=bad_value key=hx" },
        { "MAG_CAL_SET en=1 colour=red", "error=unknown_key key=colour" },
    };
    for (auto const& b : bad) {
        reply = host.ask(b.line, "SL MAG_CAL");
        EXPECT_EQ(reply, "SL MAG_CAL_SET ok=0 " + b.error) << b.line;
    }
    // The refused lines carried other values, such as hx=1, so a partly applied line would show up
    // here.
    EXPECT_EQ(host.ask("MAG_CAL_GET", "SL MAG_CAL"), "SL MAG_CAL " + pairs + " saved=1");
    auto const cal = sim.status()["magCal"]["saved"];
    EXPECT_EQ(cal["hardIron"], json({ 1234, -567, 0 }));
    // The matrix is a flat list in which the first element is a00.
    EXPECT_EQ(cal["softIron"][0], 1020000);
}

}
