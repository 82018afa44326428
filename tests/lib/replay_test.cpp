// A recording opened as a port: its bytes take the live link's path, paced
// by the timing index, and nothing reaches an antenna.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "recording_test_support.h"

namespace {

using namespace serial_test;
using namespace recording_test;

// Plays recordings back through the commands a live port uses and checks what reaches the event
// log. Setup points the recording tap at a fresh folder; a test then fills it, by recording a
// pseudo-terminal or by writing the files by hand, and opens the result by its id. From there the
// replay runs on its own time, so the tests wait on logged events or sleep before comparing the
// delivered text, byte counts and states. The log accumulates, so it has to be cleared before a
// second connection in the same test.
class ReplayTest : public HostFixture {
protected:
    void SetUp() override
    {
        // Must come first: it registers the sessions, and tap() looks up the serial session in
        // that registry.
        HostFixture::SetUp();
        m_root = fresh_root("stelo-replay");
        // fresh_root() only clears the path, so the folder has to be created here.
        fs::create_directories(m_root);
        app::RecordingLimits limits;
        limits.min_free_bytes = 0;
        limits.write_period = 50ms;
        tap()->configure(m_root.string(), limits);
    }

    // A recording folder written by hand: `rows` are (time, text) pieces
    // of the antenna stream.
    std::string make_recording(std::string const& id, std::vector<std::pair<int, std::string>> const& rows)
    {
        fs::create_directories(m_root / id);
        std::ofstream antenna(m_root / id / "antenna.nmea", std::ios::binary);
        std::ofstream index(m_root / id / "index.csv");
        index << "time_ms,stream,end\n";
        // Running offset into antenna.nmea just past each piece. Two 7-byte lines at 0 and 60000
        // ms give the rows "0,antenna,7" and "60000,antenna,14".
        std::size_t end = 0;
        for (auto const& [ms, text] : rows) {
            antenna << text;
            end += text.size();
            index << ms << ",antenna," << end << "\n";
        }
        // This temporary stream closes at the end of the statement; the two named ones close on
        // return, so all three files are complete before a caller opens the id.
        std::ofstream(m_root / id / "metadata.json") << json {
            { "port", "/dev/ttyUSB0" }, { "baud", 115200 }, { "files", { { "antenna", { "antenna.nmea" } } } }
        }.dump();
        return id;
    }

    // A failed assertion leaves only this helper; the calling test carries on.
    void open(std::string const& id)
    {
        ASSERT_EQ(
            call("connect_serial", json { { "portName", "replay:" + id }, { "baudRate", 115200 } }), json(nullptr));
    }

    // The end of a replay shows as an "error" state. The whole log is searched, so an older error
    // would satisfy this at once.
    bool ended(std::chrono::milliseconds limit = 5000ms)
    {
        return m_log->wait_for([](auto const& events) { return has_state(events, "error"); }, limit);
    }
};

TEST_F(ReplayTest, ARecordingMadeHerePlaysBackItsBytesInItsTimeAndEndsLikeALinkLoss)
{
    PtyPair pty;
    ASSERT_EQ(call("connect_serial", json { { "portName", pty.path() }, { "baudRate", 115200 } }), json(nullptr));
    auto started = call("recording_start");
    ASSERT_TRUE(started);
    std::string const id = started->at("id");
    std::string sent;
    for (int k = 0; k < 4; ++k) {
        std::string const epoch = "$GNGGA," + std::to_string(k) + "*00\r\n\xb5\x62 binary\r\n";
        ASSERT_TRUE(pty.send(epoch));
        sent += epoch;
        // Waiting for the epoch to arrive before sleeping keeps successive epochs at least 150 ms
        // apart in the recording. Byte counts are compared because the decoded text differs in
        // length from the raw bytes.
        ASSERT_TRUE(m_log->wait_for([&](auto const& events) { return data_of(events).second >= sent.size(); }));
        std::this_thread::sleep_for(150ms);
    }
    call("disconnect_serial");
    call("recording_stop"); // waits for the files to close
    // Drops the live run's data and states, so that what follows counts the replay alone.
    m_log->clear();

    auto const begun = std::chrono::steady_clock::now();
    open(id);
    ASSERT_TRUE(ended());
    auto const took = std::chrono::steady_clock::now() - begun;
    auto const [text, bytes] = m_log->data();
    EXPECT_EQ(bytes, sent.size());
    // 13 ASCII bytes, then the 3-byte replacement character standing for the invalid byte 0xb5,
    // make 16.
    EXPECT_EQ(text.substr(0, 16), "$GNGGA,0*00\r\n\xef\xbf\xbd"); // the same decoding as live
    // At 1x the first and last epochs lie at least 3 x 150 ms apart.
    EXPECT_GE(took, 400ms);
    auto const states = m_log->states();
    EXPECT_EQ(states.back(), state("error", "Lien rompu: Fin de l'enregistrement"));
}

TEST_F(ReplayTest, SpeedPauseAndSeekSteerThePlay)
{
    std::vector<std::pair<int, std::string>> rows;
    rows.reserve(40);
    for (int k = 0; k < 40; ++k)
        rows.emplace_back(k * 1000, "$L" + std::to_string(k) + "\r\n"); // 39 s long
    open(make_recording("long", rows));
    // At 1x only the first line is due.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m_log->data().first, "$L0\r\n");

    // After a seek, play goes on with what came after that moment.
    auto seek = call("replay_seek", json { { "positionMs", 30500 } });
    ASSERT_TRUE(seek) << seek.error();
    // 30500 falls between $L30 at 30000 and $L31 at 31000, so $L31 comes next, and $L1 to $L30
    // never appear.
    EXPECT_EQ(seek->at("positionMs"), 30500);
    ASSERT_TRUE(m_log->wait_for([](auto const& events) { return data_of(events).first.ends_with("$L31\r\n"); }));

    // Paused, even as fast as possible nothing more comes.
    call("replay_pause", json { { "paused", true } });
    // Speed 0 means unpaced. It is set after the pause, or the remaining lines would rush out at
    // once.
    call("replay_speed", json { { "speed", 0 } });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m_log->data().first, "$L0\r\n$L31\r\n");
    call("replay_pause", json { { "paused", false } });
    // At 1x the lines up to $L39 would need about 8 s, more than the 5 s ended() allows; unpaced
    // they fit.
    ASSERT_TRUE(ended());
    EXPECT_EQ(m_log->data().first, "$L0\r\n$L31\r\n$L32\r\n$L33\r\n$L34\r\n$L35\r\n$L36\r\n$L37\r\n$L38\r\n$L39\r\n");
}

TEST_F(ReplayTest, AReplayIsReadOnly)
{
    // The second line, due only after a minute, keeps the replay running while the commands below
    // are tried.
    std::vector<std::pair<int, std::string>> rows { { 0, "$A*00\r\n" }, { 60000, "$B*00\r\n" } };
    open(make_recording("ro", rows));
    // Typed commands are taken and go nowhere.
    EXPECT_EQ(call("send_line", json { { "line", "CONFIG_SET attitude_filter=smooth save=true" } }), json(nullptr));
    EXPECT_EQ(call("recording_start"),
        app::CommandResult(app::failure("Lecture d'un enregistrement: il n'y a rien à enregistrer")));
    json const settings { { "host", "127.0.0.1" }, { "port", 2101 }, { "mountPoint", "M" }, { "username", "" },
        { "password", "" }, { "sendNmeaGga", false }, { "useTls", false } };
    EXPECT_EQ(call("ntrip_start", json { { "settings", settings } }),
        app::CommandResult(app::failure("Lecture d'un enregistrement: aucune correction n'est transmise")));
    EXPECT_EQ(call("replay_speed", json { { "speed", 16 } })->at("speed"), 16);
    EXPECT_EQ(fs::exists(m_root / "ro" / "sent.txt"), false);
}

TEST_F(ReplayTest, DamagedOrMissingRecordingsAreRefusedOrPlayedWithoutTheirIndex)
{
    EXPECT_EQ(call("connect_serial", json { { "portName", "replay:../etc" }, { "baudRate", 9600 } }),
        app::CommandResult(app::failure("Enregistrement introuvable")));
    // Clears whatever the refused open logged, so ended() below can only see the next replay.
    m_log->clear();
    make_recording("noindex", { { 0, "$A*00\r\n" }, { 10, "$B*00\r\n" } });
    // Only the timing is lost: antenna.nmea and the metadata remain, and both lines must still be
    // delivered in order.
    fs::remove(m_root / "noindex" / "index.csv");
    open("noindex");
    ASSERT_TRUE(ended());
    EXPECT_EQ(m_log->data().first, "$A*00\r\n$B*00\r\n");
}

}
