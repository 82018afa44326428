#include <gtest/gtest.h>

#include "app/command_table.h"
#include "ntrip/correction_stream.h"
#include "ntrip_test_support.h"
#include "rtcm_reference.h"

namespace {

using namespace ntrip_test;

std::string capture(char const* name)
{
    auto bytes = rtcm_reference::read_file(std::string(STELO_TEST_DATA) + "/rtcm/" + name);
    return { bytes.begin(), bytes.end() };
}

app::CommandResult call(TestApp& app, char const* command, json args = json::object())
{
    return app::dispatch(command, args, app.handle).value_or(app::failure("not dispatched"));
}

// Starts a stream with shortened clocks where a test needs them.
void start(TestApp& app, json settings, ntrip::StreamTimings timings = {})
{
    auto decoded = ntrip::decode_ntrip_settings(settings);
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(ntrip::start_correction_stream(app.handle, ntrip::normalizeNtripSettings(*decoded), timings));
}

std::vector<json> stats_of(TestApp& app)
{
    std::vector<json> out;
    for (auto const& e : app.sink->named("ntrip-stats"))
        out.push_back(e.payload);
    return out;
}

// Normal life with no serial port open: corrections are counted, nothing is
// forwarded, statistics come at most once a second, the caster's close ends
// the stream, and a stop afterwards still reports "stopped" once.
TEST(CorrectionStream, LifeWithoutSerialPortUntilCasterCloses)
{
    TestApp app;
    std::string const data = capture("testglo.rtcm3");
    ScriptedCaster caster([&](CasterConnection& c) {
        c.read_request();
        c.send("ICY 200 OK\r\n");
        c.idle(1500ms); // the first statistics come before any data
        c.send(data);
        c.idle(2500ms); // long enough for statistics after the last data
        c.close();
    });
    // A short receive time-out lets the loop turn while the caster is
    // silent, which is when statistics without data can appear.
    ntrip::StreamTimings quick;
    quick.frame_pause = 1ms;
    quick.receive_timeout = 400ms;
    auto const started = Clock::now();
    ASSERT_TRUE(call(app, "ntrip_set_gga", { { "line", nullptr } }));
    start(app, settings_json("127.0.0.1", caster.port(), "MOUNT", "user", "s3cr3t-pw"), quick);
    ASSERT_TRUE(app.sink->wait_for_state("error", 15s)) << app.sink->states();

    auto events = app.sink->events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].payload,
        (json { { "state", "connecting" }, { "message", "Connexion à 127.0.0.1:" + std::to_string(caster.port()) } }));
    EXPECT_EQ(
        events[1].payload, (json { { "state", "connected" }, { "message", "Connexion acceptée par le caster" } }));
    EXPECT_EQ(events[2].name, "ntrip-traffic");
    EXPECT_EQ(events[2].payload, (json { { "direction", "NTRIP" }, { "text", "Connexion acceptée par le caster" } }));
    EXPECT_EQ(events.back().payload, (json { { "state", "error" }, { "message", "Flux RTCM terminé" } }));

    auto const stats = app.sink->named("ntrip-stats");
    ASSERT_GE(stats.size(), 2u);
    EXPECT_TRUE(stats.front().payload.at("lastCorrectionAgeMs").is_null());
    EXPECT_GE(stats.front().at - events[1].at, 900ms);
    for (std::size_t i = 1; i < stats.size(); ++i)
        EXPECT_GE(stats[i].at - stats[i - 1].at, 900ms);
    json const last = stats.back().payload;
    EXPECT_EQ(last.at("correctionsBytes"), data.size());
    EXPECT_EQ(last.at("forwardedBytes"), 0);
    EXPECT_EQ(last.at("crcErrors"), 0);
    EXPECT_EQ(last.at("ggaSentCount"), 0);
    EXPECT_TRUE(last.at("lastCorrectionAgeMs").is_number_unsigned());
    // Bytes came, but no frame reached an antenna.
    EXPECT_TRUE(last.at("lastInjectionAgeMs").is_null());
    EXPECT_LT(Clock::now() - started, 15s);

    // The password reaches the caster only, never an event.
    for (auto const& e : app.sink->events())
        EXPECT_EQ(e.payload.dump().find("s3cr3t-pw"), std::string::npos) << e.payload.dump();

    auto const before = app.sink->events().size();
    ASSERT_TRUE(call(app, "ntrip_stop"));
    ASSERT_TRUE(call(app, "ntrip_stop"));
    auto const after = app.sink->events();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back().payload, (json { { "state", "stopped" }, { "message", "Flux RTK arrêté" } }));
}

// Header lines of an HTTP reply are consumed before data: a whole valid
// frame hidden in a header is never counted as corrections.
TEST(CorrectionStream, HttpHeadersNeverReachTheFraming)
{
    TestApp app;
    std::string const hidden_frame("\xD3\x00\x00\x47\xEA\x4B", 6);
    std::string const body = capture("rtcm3.2.log").substr(594, 3000);
    ScriptedCaster caster(
        answer("HTTP/1.1 200 OK\r\nX-Frame: " + hidden_frame + "\r\nContent-Type: gnss/data\r\n\r\n", body));
    ntrip::StreamTimings quick;
    quick.receive_timeout = 300ms;
    quick.stats_period = 100ms;
    start(app, settings_json("127.0.0.1", caster.port()), quick);
    ASSERT_TRUE(app.sink->wait_until(
        [&](auto const& events) {
            for (auto const& e : events)
                if (e.name == "ntrip-stats" && e.payload.at("correctionsBytes") == body.size())
                    return true;
            return false;
        },
        5s));
    ASSERT_TRUE(call(app, "ntrip_stop"));
    for (auto const& s : stats_of(app))
        EXPECT_LE(s.at("correctionsBytes").get<std::size_t>(), body.size());
}

// An NTRIP 2 caster sends its stream in HTTP chunks. Chunks cut across
// frames: only the chunks' data reaches the framing, so every frame is
// whole, and the last chunk ends the stream as a close would.
TEST(CorrectionStream, ChunkedBodyReachesTheFramingWithoutItsSizeLines)
{
    TestApp app;
    std::string const body = capture("rtcm3.2.log").substr(594, 3000);
    std::string wire;
    for (std::size_t at = 0; at < body.size(); at += 97) {
        auto const piece = body.substr(at, 97);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        wire += size + piece + "\r\n";
    }
    // The last chunk comes a while after the data, so statistics come between.
    ScriptedCaster caster([wire](CasterConnection& c) {
        c.read_request();
        c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: gnss/data\r\n\r\n");
        c.send(wire);
        std::this_thread::sleep_for(300ms);
        c.send("0\r\n\r\n");
        c.wait_peer_closed(20s);
    });
    ntrip::StreamTimings quick;
    quick.receive_timeout = 100ms;
    quick.stats_period = 50ms;
    start(app, settings_json("127.0.0.1", caster.port()), quick);
    ASSERT_TRUE(app.sink->wait_for_state("error", 5s)) << app.sink->states();
    EXPECT_EQ(app.sink->named("ntrip-state").back().payload.at("message"), "Flux RTCM terminé");
    auto const stats = stats_of(app);
    ASSERT_FALSE(stats.empty());
    EXPECT_EQ(stats.back().at("correctionsBytes"), body.size());
    for (auto const& s : stats)
        EXPECT_EQ(s.at("crcErrors"), 0);
    call(app, "ntrip_stop");
}

// A worker blocked on a silent caster ends promptly after a stop, closes its
// connection, and says nothing more.
TEST(CorrectionStream, StopWhileBlockedOnSilentCaster)
{
    TestApp app;
    std::atomic<bool> client_left { false };
    ScriptedCaster caster([&](CasterConnection& c) {
        c.read_request();
        c.send("ICY 200 OK\r\n");
        client_left = c.wait_peer_closed(20s);
    });
    start(app, settings_json("127.0.0.1", caster.port()));
    ASSERT_TRUE(app.sink->wait_for_state("connected"));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(call(app, "ntrip_stop"));
    auto const stopped_at = app.sink->events().size();
    // Well within the 30 s read time-out: the worker's waits are sliced.
    ASSERT_TRUE(eventually([&] { return client_left.load(); }, 1s));
    std::this_thread::sleep_for(300ms);
    auto const events = app.sink->events();
    ASSERT_EQ(events.size(), stopped_at) << "an event followed \"stopped\"";
    EXPECT_EQ(events.back().payload.at("state"), "stopped");
    EXPECT_EQ(RecordingSink::count_state(events, "stopped"), 1);
}

// A caster that goes silent after some data: the statistics keep coming at
// their own pace, not once per receive time-out, so the age of the last
// correction grows on the screen beside the other ages.
TEST(CorrectionStream, StatisticsKeepComingWhileTheCasterIsSilent)
{
    TestApp app;
    std::string const data = capture("testglo.rtcm3").substr(0, 2000);
    ScriptedCaster caster([&](CasterConnection& c) {
        c.read_request();
        c.send("ICY 200 OK\r\n");
        c.send(data);
        c.wait_peer_closed(20s);
    });
    ntrip::StreamTimings timings; // the product's 30 s receive time-out
    timings.frame_pause = 0ms;
    timings.stats_period = 100ms;
    start(app, settings_json("127.0.0.1", caster.port()), timings);
    ASSERT_TRUE(app.sink->wait_until(
        [&](auto const& events) {
            for (auto const& e : events)
                if (e.name == "ntrip-stats" && e.payload.at("correctionsBytes") == data.size())
                    return true;
            return false;
        },
        5s));
    auto const silent_from = stats_of(app).size();
    std::this_thread::sleep_for(1s);
    auto const stats = stats_of(app);
    ASSERT_GE(stats.size(), silent_from + 5) << "statistics stopped while the caster was silent";
    EXPECT_GE(stats.back().at("lastCorrectionAgeMs").get<std::uint64_t>(), 800u);
    ASSERT_TRUE(call(app, "ntrip_stop"));
}

// A stop that comes while the caster is still opening ends the worker
// without a word once the reply arrives.
TEST(CorrectionStream, StopDuringOpeningIsSilent)
{
    TestApp app;
    ScriptedCaster caster([](CasterConnection& c) {
        c.read_request();
        c.idle(800ms);
        c.send("ICY 200 OK\r\n");
        c.wait_peer_closed(5s);
    });
    start(app, settings_json("127.0.0.1", caster.port()));
    ASSERT_TRUE(call(app, "ntrip_stop"));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(app.sink->states(), "connecting/stopped");
    EXPECT_EQ(app.sink->events().size(), 2u);
}

// Starting again while streaming replaces the stream: no "stopped", a new
// "connecting", counters from zero, and the old connection is let go.
TEST(CorrectionStream, RestartWhileStreamingStartsAfresh)
{
    TestApp app;
    std::string const data = capture("GMSD7_20121014.rtcm3");
    std::atomic<int> connection_number { 0 };
    std::atomic<bool> first_left { false };
    ScriptedCaster caster([&](CasterConnection& c) {
        int const number = ++connection_number;
        c.read_request();
        c.send("ICY 200 OK\r\n");
        c.send(data.substr(0, number == 1 ? 100000 : 2000));
        bool const left = c.wait_peer_closed(20s);
        if (number == 1)
            first_left = left;
    });
    ntrip::StreamTimings quick;
    quick.frame_pause = 0ms;
    quick.stats_period = 50ms;
    quick.receive_timeout = 200ms;
    start(app, settings_json("127.0.0.1", caster.port()), quick);
    ASSERT_TRUE(app.sink->wait_until(
        [](auto const& events) {
            for (auto const& e : events)
                if (e.name == "ntrip-stats" && e.payload.at("correctionsBytes").template get<int>() > 50000)
                    return true;
            return false;
        },
        5s));
    auto const first_part = app.sink->events().size();
    start(app, settings_json("127.0.0.1", caster.port()), quick);
    ASSERT_TRUE(app.sink->wait_until(
        [](auto const& events) { return RecordingSink::count_state(events, "connected") == 2; }, 5s));
    ASSERT_TRUE(eventually([&] { return first_left.load(); }, 2s));
    ASSERT_TRUE(app.sink->wait_until(
        [&](auto const& events) {
            for (std::size_t i = first_part; i < events.size(); ++i)
                if (events[i].name == "ntrip-stats")
                    return true;
            return false;
        },
        5s));
    ASSERT_TRUE(call(app, "ntrip_stop"));

    auto const events = app.sink->events();
    EXPECT_EQ(RecordingSink::count_state(events, "stopped"), 1); // only the final stop
    EXPECT_EQ(RecordingSink::count_state(events, "connecting"), 2);
    bool after_restart = false;
    for (std::size_t i = first_part; i < events.size(); ++i) {
        if (events[i].name == "ntrip-state" && events[i].payload.at("state") == "connecting")
            after_restart = true;
        if (after_restart && events[i].name == "ntrip-stats") {
            EXPECT_LE(events[i].payload.at("correctionsBytes").get<int>(), 2000);
        }
    }
}

// A connection reset mid-stream is a read failure with the system's reason.
TEST(CorrectionStream, ResetMidStreamIsReported)
{
    TestApp app;
    ScriptedCaster caster([](CasterConnection& c) {
        c.read_request();
        c.send("ICY 200 OK\r\n");
        c.idle(300ms);
        linger const abort_close { 1, 0 };
        ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
        c.close();
    });
    start(app, settings_json("127.0.0.1", caster.port()));
    ASSERT_TRUE(app.sink->wait_for_state("error"));
    auto const last = app.sink->named("ntrip-state").back().payload;
    EXPECT_EQ(last.at("message"), "Flux RTCM interrompu: Connection reset by peer");
}

TEST(CorrectionStream, RefusedAtOpening)
{
    TestApp app;
    ScriptedCaster caster(answer("HTTP/1.0 401 Unauthorized\r\n"));
    ASSERT_TRUE(
        call(app, "ntrip_start", { { "settings", settings_json("127.0.0.1", caster.port(), "M", "u", "wrong") } }));
    ASSERT_TRUE(app.sink->wait_for_state("error"));
    EXPECT_EQ(app.sink->states(), "connecting/error");
    EXPECT_EQ(app.sink->named("ntrip-state").back().payload.at("message"), "Identifiants NTRIP refusés");

    // Validation failures change nothing and emit nothing.
    auto const before = app.sink->events().size();
    auto invalid = call(app, "ntrip_start", { { "settings", settings_json("127.0.0.1", caster.port(), "/") } });
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "Mountpoint NTRIP manquant");
    EXPECT_EQ(app.sink->events().size(), before);
}

// Plain TCP with GGA: the first upload right after "connected", then one
// per period on the duplicate socket while the worker reads; exactly one
// "GGA" traffic line; an emptied slot pauses the uploads.
TEST(CorrectionStream, GgaUploadOnPlainConnection)
{
    TestApp app;
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, std::string>> uploads;
    ScriptedCaster caster([&](CasterConnection& c) {
        c.read_request();
        c.send("ICY 200 OK\r\n");
        std::size_t seen = 0;
        while (!c.stopping()) {
            std::string const all = c.receive_for(20ms);
            if (all.size() != seen) {
                std::lock_guard guard(mutex);
                uploads.emplace_back(Clock::now(), all.substr(seen));
                seen = all.size();
            }
            if (c.wait_peer_closed(0ms))
                break;
            std::this_thread::sleep_for(10ms);
        }
    });
    auto upload_count = [&] {
        std::lock_guard guard(mutex);
        return uploads.size();
    };
    ASSERT_TRUE(call(app, "ntrip_set_gga", { { "line", "$GNGGA,123519,4807.038,N*47\n" } }));
    ntrip::StreamTimings timings;
    timings.gga_period = 500ms;
    timings.stats_period = 100ms;
    timings.receive_timeout = 200ms;
    start(app, settings_json("127.0.0.1", caster.port(), "M", "", "", true), timings);
    ASSERT_TRUE(app.sink->wait_for_state("connected"));
    auto const connected_at = app.sink->named("ntrip-state").back().at;
    ASSERT_TRUE(eventually([&] { return upload_count() >= 3; }, 5s));
    ASSERT_TRUE(call(app, "ntrip_set_gga", { { "line", nullptr } }));
    std::this_thread::sleep_for(200ms);
    auto const paused_at = upload_count();
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(upload_count(), paused_at);
    ASSERT_TRUE(app.sink->wait_until(
        [&](auto const& events) {
            for (auto const& e : events)
                if (e.name == "ntrip-stats" && e.payload.at("ggaSentCount").template get<std::size_t>() == paused_at)
                    return true;
            return false;
        },
        3s));
    ASSERT_TRUE(call(app, "ntrip_stop"));

    std::lock_guard guard(mutex);
    EXPECT_LT(uploads[0].first - connected_at, 300ms);
    EXPECT_EQ(uploads[0].second, "$GNGGA,123519,4807.038,N*47\r\n");
    for (std::size_t i = 1; i < uploads.size(); ++i)
        EXPECT_GE(uploads[i].first - uploads[i - 1].first, 400ms);
    auto const traffic = app.sink->named("ntrip-traffic");
    int gga_lines = 0;
    for (auto const& e : traffic)
        if (e.payload.at("direction") == "GGA") {
            ++gga_lines;
            EXPECT_EQ(e.payload.at("text"), "Position GGA transmise au caster");
        }
    EXPECT_EQ(gga_lines, 1);
}

TEST(NtripCommands, SetGgaAndStopWithoutStream)
{
    TestApp app;
    EXPECT_EQ(*call(app, "ntrip_set_gga", { { "line", "$GPGGA" } }), json(nullptr));
    EXPECT_EQ(*call(app, "ntrip_set_gga"), json(nullptr)); // absent line empties the slot
    EXPECT_EQ(*call(app, "ntrip_stop"), json(nullptr));
    EXPECT_TRUE(app.sink->events().empty());
}

}
