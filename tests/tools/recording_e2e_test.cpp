// A session with the simulated antenna recorded by the host's own commands:
// the antenna file holds exactly what the simulator sent, ordinary tools
// read it, and the simulator plays the recording folder back; the
// simulator's own recordings open in the application.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/recording_test_support.h"
#include "sim_test_support.h"

namespace {

using namespace sim_test;
using recording_test::read_file;
namespace fs = std::filesystem;

// Runs `program` (found on PATH) with `input` as its standard input; its
// standard output.
std::string run_with_input(char const* program, fs::path const& input)
{
    int out[2];
    if (::pipe(out) != 0)
        return "";
    pid_t const child = ::fork();
    if (child == 0) {
        int const in = ::open(input.c_str(), O_RDONLY);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::execlp(program, program, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

TEST(RecordingWithSimulator, TheAntennaFileIsWhatTheSimulatorSentAndToolsReadIt)
{
    fs::path const root = fs::temp_directory_path() / ("stelo-rec-sim-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    fs::path const capture = root / "sent-by-sim.nmea";
    SimProcess sim({ "--rate", "20", "--capture", capture.string() });
    ASSERT_TRUE(sim.ok());

    auto log = std::make_shared<serial_test::EventLog>();
    auto registry = std::make_shared<app::StateRegistry>();
    app::register_sessions(*registry);
    app::AppHandle handle(log, registry);
    auto tap = recording_test::tap_of(*registry);
    app::RecordingLimits limits;
    limits.min_free_bytes = 0;
    tap->configure((root / "recordings").string(), limits);
    auto call = [&](std::string_view name, json args = json::object()) { return *app::dispatch(name, args, handle); };

    // Every connection recorded: the recording exists before the first read.
    call("recording_auto", json { { "enabled", true } });
    ASSERT_EQ(call("connect_serial", json { { "portName", sim.link() }, { "baudRate", 115200 } }), json(nullptr));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(call("send_line", json { { "line", "INFO" } }), json(nullptr));
    std::this_thread::sleep_for(1700ms);
    auto const state = call("recording_stop");
    ASSERT_TRUE(state) << state.error();
    fs::path const folder = state->at("folder").get<std::string>();
    call("disconnect_serial");

    std::string const sent = read_file(capture);
    std::string const kept = read_file(folder / "antenna.nmea");
    ASSERT_GT(kept.size(), 1000u);
    // What was recorded is exactly what the simulator sent, from its first
    // byte; only what it sent after the stop may be missing.
    EXPECT_EQ(kept, sent.substr(0, kept.size()));
    EXPECT_EQ(read_file(folder / "sent.txt"), "INFO\r\n");
    auto const meta = json::parse(read_file(folder / "metadata.json"));
    EXPECT_TRUE(meta["antennaInfo"].get<std::string>().starts_with("SL INFO fw=")) << meta;

    // gpsd's decoder reads the file as it is.
    std::string const decoded = run_with_input("gpsdecode", folder / "antenna.nmea");
    EXPECT_NE(decoded.find("\"class\":\"TPV\""), std::string::npos) << decoded.substr(0, 400);

    // The simulator takes the recording folder as its replay.
    EXPECT_TRUE(sim.command("replay " + folder.string()).starts_with("ok ")) << folder;
    fs::remove_all(root);
}

TEST(RecordingWithSimulator, TheSimulatorsRecordingOpensInTheApplicationAsItsOwnDo)
{
    fs::path const root = fs::temp_directory_path() / ("stelo-sim-rec-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "app");
    auto log = std::make_shared<serial_test::EventLog>();
    auto registry = std::make_shared<app::StateRegistry>();
    app::register_sessions(*registry);
    app::AppHandle handle(log, registry);
    auto tap = registry->state<app::SerialSession>()->with([](app::SerialSession& s) { return s.recording; }).value();
    app::RecordingLimits limits;
    limits.min_free_bytes = 0;
    tap->configure((root / "app").string(), limits);
    auto call = [&](std::string_view name, json args = json::object()) { return *app::dispatch(name, args, handle); };

    fs::path app_folder;
    {
        SimProcess sim({ "--rate", "20", "--record", (root / "sim").string() });
        ASSERT_TRUE(sim.ok());
        call("recording_auto", json { { "enabled", true } });
        ASSERT_EQ(call("connect_serial", json { { "portName", sim.link() }, { "baudRate", 115200 } }), json(nullptr));
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(call("send_line", json { { "line", "INFO" } }), json(nullptr));
        std::this_thread::sleep_for(1200ms);
        auto const state = call("recording_stop");
        ASSERT_TRUE(state) << state.error();
        app_folder = state->at("folder").get<std::string>();
        call("disconnect_serial");
        call("recording_auto", json { { "enabled", false } });
    } // the simulator quits and closes its recording

    std::vector<fs::path> made;
    for (auto const& entry : fs::directory_iterator(root / "sim"))
        made.push_back(entry.path());
    ASSERT_EQ(made.size(), 1u);
    std::string const by_sim = read_file(made[0] / "antenna.nmea");
    std::string const by_app = read_file(app_folder / "antenna.nmea");
    // Both ends kept the same bytes from the first one on.
    ASSERT_GT(by_app.size(), 1000u);
    EXPECT_EQ(by_sim.substr(0, by_app.size()), by_app);
    EXPECT_EQ(read_file(made[0] / "sent.txt"), "INFO\r\n");
    auto const meta = json::parse(read_file(made[0] / "metadata.json"));
    EXPECT_EQ(meta["application"], "stelo-sim");
    EXPECT_TRUE(meta["endedAt"].is_string()) << meta;
    EXPECT_TRUE(meta["antennaInfo"].get<std::string>().starts_with("SL INFO fw=")) << meta;

    // Listed and played by the application like a recording of its own.
    tap->configure((root / "sim").string(), limits);
    auto const list = call("recording_list");
    ASSERT_TRUE(list && list->size() == 1) << (list ? list->dump() : list.error());
    log->clear();
    ASSERT_EQ(call("connect_serial",
                  json { { "portName", "replay:" + list->at(0).at("id").get<std::string>() }, { "baudRate", 115200 } }),
        json(nullptr));
    call("replay_speed", json { { "speed", 0 } });
    EXPECT_TRUE(
        log->wait_for([&](auto const& events) { return serial_test::data_of(events).second >= by_sim.size(); }, 10s));
    EXPECT_EQ(serial_test::data_of(log->events()).first.substr(0, by_app.size()), by_app);
    call("disconnect_serial");
    fs::remove_all(root);
}

}
