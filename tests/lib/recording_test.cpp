// Recording at the serial layer: a pseudo-terminal plays the antenna, the
// host's own commands start and stop the recording, and the files on disk
// are read back as an ordinary tool would.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>

#include "recording_test_support.h"

namespace {

using namespace serial_test;
using namespace recording_test;
using namespace std::string_literals;

// Parses without exceptions: malformed text gives a discarded value that is not an object, which
// is why callers check is_object() before they read fields.
json read_json(fs::path const& path) { return json::parse(read_file(path), nullptr, false); }

// index.csv rows of one stream as (time, end) pairs.
std::vector<std::pair<long, long>> index_rows(fs::path const& folder, std::string const& stream)
{
    std::vector<std::pair<long, long>> rows;
    std::istringstream in(read_file(folder / "index.csv"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "time_ms,stream,end");
    while (std::getline(in, line)) {
        // The first and last comma bound the stream name. In "4321,antenna,7" they stand at 4 and
        // 12, which gives time 4321, stream antenna and end offset 7.
        auto const a = line.find(','), b = line.rfind(',');
        if (line.substr(a + 1, b - a - 1) == stream)
            rows.emplace_back(std::stol(line.substr(0, a)), std::stol(line.substr(b + 1)));
    }
    return rows;
}

// Gives each test its own recording root and short write periods. Tests drive the host through its
// commands, feed it through a pseudo-terminal, and wait on the event log before they look at the
// files.
class RecordingTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        m_root = fresh_root("stelo-rec");
        configure({});
    }

    void configure(app::RecordingLimits limits)
    {
        // Lowers the free space demand to at most one byte, so a nearly full test machine does not
        // refuse to record. Tests about that demand call tap()->configure themselves.
        limits.min_free_bytes = std::min<std::uint64_t>(limits.min_free_bytes, 1);
        // The sleeps of 60 and 120 ms in the tests are chosen to outlast this period, so the
        // writer has had a turn by then.
        limits.write_period = 50ms;
        tap()->configure(m_root.string(), limits);
    }

    void connect(PtyPair const& pty)
    {
        // ASSERT needs a function returning void, and a failure here leaves only this helper, not
        // the test that called it.
        ASSERT_EQ(call("connect_serial", json { { "portName", pty.path() }, { "baudRate", 115200 } }), json(nullptr));
    }

    // Waits until the host has read `size` bytes from the antenna.
    bool received(std::size_t size)
    {
        // The count runs over the whole log, so callers pass the total since the start of the test
        // and not the size of the latest write.
        return m_log->wait_for([&](auto const& events) { return data_of(events).second >= size; });
    }

    // Payloads of the recording-state events so far, oldest first, so front() is the start and
    // back() the latest state.
    std::vector<json> recording_states() const
    {
        std::vector<json> out;
        for (auto const& e : m_log->events())
            if (e.name == "recording-state")
                out.push_back(e.payload);
        return out;
    }

    bool wait_recording_ended()
    {
        // Looks through the whole log, so an end that came before the call counts too; it suits
        // tests that make a single recording.
        return m_log->wait_for([](auto const& events) {
            for (auto const& e : events)
                if (e.name == "recording-state" && e.payload.at("active") == false)
                    return true;
            return false;
        });
    }
};

TEST_F(RecordingTest, RecordsEveryStreamAsReceivedWithIndexAndMetadata)
{
    PtyPair pty;
    connect(pty);
    auto started = call("recording_start");
    ASSERT_TRUE(started) << started.error();
    fs::path const folder = started->at("folder").get<std::string>();
    EXPECT_EQ(folder.parent_path(), m_root);

    // Bytes that are not text, a line split over two writes, and the INFO
    // reply the metadata keeps.
    std::string const first = std::string("$GNGGA,1*00\r\n\xff\xfe raw\x00 bytes\r\nSL INFO fw=2.4.1 ", 45);
    std::string const second = "hw=B3 sn=42\r\n$GNHDT,12.5,T*00\r\n";
    // The text in first holds a zero byte, so its length of 45 is given explicitly; as a plain C
    // string it would end after 19 bytes.
    ASSERT_TRUE(pty.send(first));
    // The first part must have been read before the second is sent, or both could arrive in one
    // read and share an index row.
    ASSERT_TRUE(received(first.size()));
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(pty.send(second));
    ASSERT_TRUE(received(first.size() + second.size()));
    // The command trims the blanks and adds a line end, so six bytes go out: INFO, CR and LF.
    ASSERT_EQ(call("send_line", json { { "line", "  INFO " } }), json(nullptr));
    // The s suffix keeps the zero bytes; without it the text would stop after its first byte
    // instead of holding seven.
    std::string const rtcm = "\xd3\x00\x13\x3e\xd0\x00\x03"s;
    // No caster connection is needed: its description and its bytes are handed straight to the
    // recording tap.
    tap()->set_caster({ "caster.example", 2101, "MOUNT" });
    tap()->caster({ reinterpret_cast<std::uint8_t const*>(rtcm.data()), rtcm.size() });

    auto stopped = call("recording_stop");
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(stopped->at("active"), false);
    EXPECT_EQ(stopped->at("message"), nullptr);
    // The total covers all three streams: 45 + 31 from the antenna, 6 sent and 7 from the caster
    // make 89 bytes.
    EXPECT_EQ(stopped->at("bytes"), first.size() + second.size() + 6 + rtcm.size());

    EXPECT_EQ(read_file(folder / "antenna.nmea"), first + second);
    EXPECT_EQ(read_file(folder / "sent.txt"), "INFO\r\n");
    EXPECT_EQ(read_file(folder / "caster.rtcm3"), rtcm);

    // Each stream's rows rise in time and offset and end at its size; the
    // two antenna writes 30 ms apart keep separate rows.
    auto const antenna = index_rows(folder, "antenna");
    ASSERT_GE(antenna.size(), 2u);
    for (std::size_t k = 1; k < antenna.size(); ++k) {
        EXPECT_LE(antenna[k - 1].first, antenna[k].first);
        EXPECT_LT(antenna[k - 1].second, antenna[k].second);
    }
    // Offsets count the bytes of the stream up to and including the row, so the last one equals
    // the file size, here 76.
    EXPECT_EQ(antenna.back().second, static_cast<long>(first.size() + second.size()));
    EXPECT_EQ(index_rows(folder, "sent").back().second, 6);
    EXPECT_EQ(index_rows(folder, "caster").back().second, static_cast<long>(rtcm.size()));

    json const meta = read_json(folder / "metadata.json");
    ASSERT_TRUE(meta.is_object());
    EXPECT_EQ(meta["port"], pty.path());
    EXPECT_EQ(meta["baud"], 115200);
    // The reply came in two writes, so this also shows that the line is put together again before
    // it is kept.
    EXPECT_EQ(meta["antennaInfo"], "SL INFO fw=2.4.1 hw=B3 sn=42");
    EXPECT_EQ(meta["caster"], (json { { "host", "caster.example" }, { "port", 2101 }, { "mountpoint", "MOUNT" } }));
    EXPECT_TRUE(meta["endedAt"].is_string());
    EXPECT_EQ(meta["files"]["antenna"], json::array({ "antenna.nmea" }));

    auto const states = recording_states();
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states.front().at("active"), true);
    EXPECT_EQ(states.back().at("active"), false);

    // The link was never held up: it still reads.
    ASSERT_TRUE(pty.send("$GNGGA,after*00\r\n"));
    EXPECT_TRUE(received(first.size() + second.size() + 17));
}

TEST_F(RecordingTest, TextThatIsNotUtf8ReachesTheMetadataAsValidText)
{
    // A bit flipped on the line in the INFO reply, and a port and caster
    // whose names are not UTF-8 either.
    PtyPair pty;
    connect(pty);
    ASSERT_TRUE(call("recording_start"));
    // Set after the start, so the metadata has to take up a caster that becomes known during the
    // recording.
    tap()->set_caster({ "caster\xe9.example", 2101, "MOUNT\xff" });
    std::string const reply = "SL INFO fw=2.4\xb1 hw=B3\r\n";
    ASSERT_TRUE(pty.send(reply));
    ASSERT_TRUE(received(reply.size()));
    std::this_thread::sleep_for(120ms); // the writer takes the reply and rewrites the metadata

    auto stopped = call("recording_stop");
    ASSERT_TRUE(stopped) << stopped.error();
    fs::path const folder = stopped->at("folder").get<std::string>();
    // Only the metadata is repaired: the stream file keeps the raw 0xB1 byte, while JSON text must
    // be valid UTF-8 and gets U+FFFD in its place.
    EXPECT_EQ(read_file(folder / "antenna.nmea"), reply);
    json const meta = read_json(folder / "metadata.json");
    ASSERT_TRUE(meta.is_object()) << read_file(folder / "metadata.json");
    EXPECT_EQ(meta["antennaInfo"], "SL INFO fw=2.4\uFFFD hw=B3");
    EXPECT_EQ(meta["caster"]["host"], "caster\uFFFD.example");
    EXPECT_EQ(meta["caster"]["mountpoint"], "MOUNT\uFFFD");
    EXPECT_TRUE(meta["endedAt"].is_string());
}

TEST_F(RecordingTest, StartNeedsALinkAndAStartedRecordingIsKept)
{
    EXPECT_EQ(call("recording_start"), app::CommandResult(app::failure("Aucun port connecte")));
    PtyPair pty;
    connect(pty);
    auto first = call("recording_start");
    ASSERT_TRUE(first);
    // A second start is no error and opens no second folder; it answers with the recording already
    // running.
    auto again = call("recording_start");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->at("id"), first->at("id"));
    // Disconnecting ends it.
    call("disconnect_serial");
    EXPECT_EQ(call("recording_status")->at("active"), false);
}

TEST_F(RecordingTest, EveryConnectionIsRecordedFromItsFirstByteAndAReconnectionGoesOn)
{
    // Must come before the connection: no recording_start follows, so this setting alone has to
    // open the recording.
    ASSERT_EQ(call("recording_auto", json { { "enabled", true } }), json(nullptr));
    PtyPair pty;
    // Raw mode is set from the test's side because the host has not opened the port yet; default
    // terminal settings could echo the early bytes or turn CR into LF.
    termios raw {};
    ::cfmakeraw(&raw);
    ::tcsetattr(pty.held_device(), TCSANOW, &raw);
    // The antenna talks before the host opens the port: the pseudo-terminal
    // holds it, and the reader's first read must already be recorded.
    ASSERT_TRUE(pty.send("$EARLY*00\r\n"));
    connect(pty);
    ASSERT_TRUE(received(11));
    auto const state = call("recording_status");
    ASSERT_EQ(state->at("active"), true);
    EXPECT_EQ(state->at("recordEveryConnection"), true);
    std::string const id = state->at("id");

    // The link reopened, as after a loss: the attempts go on until the old
    // reader has let the device go.
    bool reopened = false;
    for (int attempt = 0; attempt < 40 && !reopened; ++attempt) {
        // There is no disconnect_serial before this, since that command ends a recording, as the
        // test above shows; connecting again must carry the running one on.
        reopened = call("connect_serial", json { { "portName", pty.path() }, { "baudRate", 115200 } }) == json(nullptr);
        if (!reopened)
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(reopened);
    ASSERT_TRUE(pty.send("$LATER*00\r\n"));
    // Two lines of 11 bytes each, counted over both connections.
    ASSERT_TRUE(received(22));
    EXPECT_EQ(call("recording_status")->at("id"), id);
    call("recording_stop");
    EXPECT_EQ(read_file(m_root / id / "antenna.nmea"), "$EARLY*00\r\n$LATER*00\r\n");
}

TEST_F(RecordingTest, StreamsRollOverToNumberedFilesAtTheLimit)
{
    app::RecordingLimits limits;
    limits.file_bytes = 1000;
    configure(limits);
    PtyPair pty;
    connect(pty);
    auto started = call("recording_start");
    ASSERT_TRUE(started);
    std::string stream;
    // The lines grow from 21 to 23 bytes with the counter and add up to 3501 bytes, which at 1000
    // per file needs exactly four files.
    for (int k = 0; stream.size() < 3500; ++k)
        stream += "$GNGGA," + std::to_string(k) + ",payload*00\r\n";
    ASSERT_TRUE(pty.send(stream));
    ASSERT_TRUE(received(stream.size()));
    call("recording_stop");

    fs::path const folder = started->at("folder").get<std::string>();
    std::string joined;
    std::vector<std::string> const names { "antenna.nmea", "antenna-2.nmea", "antenna-3.nmea", "antenna-4.nmea" };
    for (auto const& name : names) {
        auto const part = read_file(folder / name);
        EXPECT_LE(part.size(), 1000u) << name;
        joined += part;
    }
    // Joined in numbered order the parts give the stream back, so no byte is lost or repeated
    // where one file ends and the next begins.
    EXPECT_EQ(joined, stream);
    EXPECT_EQ(read_json(folder / "metadata.json")["files"]["antenna"], json(names));
}

TEST_F(RecordingTest, AFullQueueDropsAndCountsInsteadOfWaiting)
{
    app::RecordingLimits limits;
    limits.queue_bytes = 600;
    configure(limits);
    PtyPair pty;
    connect(pty);
    ASSERT_TRUE(call("recording_start"));
    // One read larger than the whole queue cannot be kept.
    std::string const big(900, 'x');
    ASSERT_TRUE(pty.send(big));
    // The page still gets all 900 bytes: the queue limit affects what is recorded, not what the
    // link delivers.
    ASSERT_TRUE(received(big.size()));
    ASSERT_TRUE(pty.send("$SMALL*00\r\n"));
    ASSERT_TRUE(received(big.size() + 11));
    auto const stopped = call("recording_stop");
    EXPECT_GT(stopped->at("droppedBytes").get<std::uint64_t>(), 0u);
    fs::path const folder = stopped->at("folder").get<std::string>();
    // Whether the terminal hands over the block in one read or several, kept and dropped bytes
    // must add up to 900 + 11. The exact share dropped is left open.
    EXPECT_EQ(read_file(folder / "antenna.nmea").size() + stopped->at("droppedBytes").get<std::size_t>(), 911u);
    EXPECT_EQ(read_json(folder / "metadata.json")["droppedBytes"], stopped->at("droppedBytes"));
}

// A file size limit stands in for a full disk: writes past it fail with
// EFBIG (SIGXFSZ ignored), as they fail with ENOSPC on a full disk.
TEST_F(RecordingTest, AFullDiskStopsTheRecordingWithItsMessageWhileTheLinkGoesOn)
{
    PtyPair pty;
    connect(pty);
    auto started = call("recording_start");
    ASSERT_TRUE(started);
    fs::path const folder = started->at("folder").get<std::string>();
    // Room for the metadata file, not for the stream.
    rlimit previous {};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    // The default action of this signal ends the process; once it is ignored, the write returns
    // EFBIG instead.
    auto const old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Only the soft limit is lowered, so the old value can be set again without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    std::string const block(1000, 'a');
    std::size_t sent = 0;
    // Eight blocks make 8000 bytes, well past the 4096 allowed, and the pause lets the writer take
    // them in several turns.
    for (int k = 0; k < 8; ++k) {
        ASSERT_TRUE(pty.send(block));
        sent += block.size();
        ASSERT_TRUE(received(sent));
        std::this_thread::sleep_for(60ms);
    }
    // Kept in a variable so that the limit and the signal handler, which hold for the whole
    // process, are restored before the assertion can leave the test.
    bool const ended = wait_recording_ended();
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(ended);

    auto const last = recording_states().back();
    EXPECT_EQ(last.at("active"), false);
    EXPECT_TRUE(last.at("message").get<std::string>().starts_with("Enregistrement arrêté: disque plein")) << last;
    // The write that meets the limit is kept in part: four blocks fill 4000 bytes and 96 of the
    // fifth still fit.
    EXPECT_EQ(read_file(folder / "antenna.nmea").size(), 4096u);
    // The reason must reach the disk as well as the page, so the metadata is still written after
    // the stream has failed.
    EXPECT_EQ(read_json(folder / "metadata.json")["stopReason"], last.at("message"));
    // The link reads on, and the serial state never changed.
    ASSERT_TRUE(pty.send("$GNGGA,still*00\r\n"));
    EXPECT_TRUE(received(sent + 17));
    EXPECT_FALSE(has_state(m_log->events(), "error"));
}

TEST_F(RecordingTest, AFolderThatCannotBeWrittenOrTooLittleSpaceRefusesToStart)
{
    PtyPair pty;
    connect(pty);
    // A plain file where the folder should be: refused even for root.
    fs::create_directories(m_root);
    std::ofstream(m_root / "file") << "x";
    tap()->configure((m_root / "file" / "recordings").string(), {});
    auto refused = call("recording_start");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Enregistrement impossible: ")) << refused.error();

    app::RecordingLimits limits;
    // No disk can have this much free. The message gives it in units of 1,000,000 bytes, rounded
    // down: 18446744073709551615 becomes 18446744073709.
    limits.min_free_bytes = std::numeric_limits<std::uint64_t>::max();
    tap()->configure(m_root.string(), limits);
    refused = call("recording_start");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Enregistrement impossible: moins de 18446744073709 Mo libres sur le disque");

    // A folder this user may not write: checked as an unprivileged user, in
    // a child whose recording starts its writer thread.
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not let a forked child start threads";
#endif
    fs::create_directories(m_root / "locked");
    fs::permissions(m_root / "locked",
        fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec
            | fs::perms::others_read | fs::perms::others_exec);
    // The unprivileged child has to pass through the root to reach the locked folder; otherwise
    // the start would fail for another reason than the one tested.
    fs::permissions(m_root, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
    pid_t const child = ::fork();
    if (child == 0) {
        // Root ignores permission bits, so the child gives up its rights, the group first because
        // after setuid it could no longer change it. Exit code 3 sets this step apart from a
        // failed check.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        // The child builds a registry of its own: after a fork only the calling thread exists, so
        // the parent's running host cannot be used here.
        auto started = app::Recorder::start(app::AppHandle(nullptr, std::make_shared<app::StateRegistry>()),
            (m_root / "locked" / "recordings").string(), { "port", 9600, {} });
        // A start may succeed and the folder still fail later on the writer thread, so both
        // results are folded into one status. The child then leaves through _exit, which skips the
        // parent's test cleanup and exit handlers.
        auto const made = started ? (*started)->wait_started(5s) : app::Status(std::unexpected(started.error()));
        ::_exit(!made && made.error().starts_with("Enregistrement impossible: ") ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(RecordingTest, ListShowsRecordingsAndDeleteTakesOnlyARecordingFolder)
{
    PtyPair pty;
    connect(pty);
    auto first = call("recording_start");
    ASSERT_TRUE(first);
    ASSERT_TRUE(pty.send("$A*00\r\n"));
    ASSERT_TRUE(received(7));
    // More than two write periods, so that the recording is on disk when the list is read.
    std::this_thread::sleep_for(120ms);
    std::string const id = first->at("id");

    auto list = call("recording_list");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["id"], id);
    EXPECT_EQ((*list)[0]["active"], true);
    EXPECT_EQ((*list)[0]["port"], pty.path());
    EXPECT_EQ(call("recording_delete", json { { "id", id } }),
        app::CommandResult(app::failure("Enregistrement en cours: arrêtez-le avant de le supprimer")));
    call("recording_stop");

    // An abrupt end leaves no duration in the metadata: the index gives it.
    json meta = read_json(m_root / id / "metadata.json");
    meta["durationMs"] = nullptr;
    std::ofstream(m_root / id / "metadata.json") << meta.dump();
    // The appended row carries the highest time, 4321 ms, and that is the duration the list must
    // show once the metadata has none.
    std::ofstream(m_root / id / "index.csv", std::ios::app) << "4321,antenna,7\n";
    fs::create_directories(m_root / "not-a-recording");
    // The empty folder added above has no metadata and must not be listed, so the size stays at
    // one.
    list = call("recording_list");
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["durationMs"], 4321);
    // The size covers the whole folder, so it exceeds the seven antenna bytes by the index and the
    // metadata.
    EXPECT_GT((*list)[0]["bytes"].get<std::uint64_t>(), 7u);

    // Names that are empty, point to the root or above it, or lack a recording all get the same
    // answer, and the check below shows that nothing was removed.
    for (std::string bad : { "", ".", "..", "../x", "not-a-recording", "missing" })
        EXPECT_EQ(call("recording_delete", json { { "id", bad } }),
            app::CommandResult(app::failure("Enregistrement introuvable")))
            << bad;
    EXPECT_TRUE(fs::exists(m_root / "not-a-recording"));
    EXPECT_EQ(call("recording_delete", json { { "id", id } }), json(nullptr));
    EXPECT_FALSE(fs::exists(m_root / id));
    EXPECT_EQ(call("recording_list")->size(), 0u);
}

// A program killed outright mid-recording leaves files that read as they
// are, missing at most the last second. The recording runs in a child
// process (forked before this test starts any thread) that is sent SIGKILL.
TEST_F(RecordingTest, AKilledProgramLeavesReadableFilesMissingAtMostTheLastSecond)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not let a forked child start threads";
#endif
    PtyPair pty;
    // Tells the parent the folder's name, which is known only once the child has started
    // recording.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t const child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        auto registry = std::make_shared<app::StateRegistry>();
        app::register_sessions(*registry);
        app::AppHandle handle(nullptr, registry);
        auto tap
            = registry->state<app::SerialSession>()->with([](app::SerialSession& s) { return s.recording; }).value();
        app::RecordingLimits limits;
        // The write period stays at its default here, unlike in configure(), because the loss of
        // at most one second is a promise about the normal settings.
        limits.min_free_bytes = 0;
        tap->configure(m_root.string(), limits);
        app::dispatch("connect_serial", json { { "portName", pty.path() }, { "baudRate", 115200 } }, handle);
        auto started = app::dispatch("recording_start", json::object(), handle);
        // A failed start sends a bare newline, so the parent reads an empty name and fails at once
        // instead of waiting.
        std::string const folder = started && *started ? (**started).at("folder").get<std::string>() + "\n" : "\n";
        (void)!::write(report[1], folder.data(), folder.size());
        // pause returns after a handled signal, hence the loop; the child must stay here until it
        // is killed and never run on into the parent's half of the test.
        for (;;)
            ::pause();
    }
    ::close(report[1]);
    std::string folder;
    char c;
    // The parent has closed its own writing end, so if the child dies early, read returns 0 and
    // the loop ends instead of blocking.
    while (::read(report[0], &c, 1) == 1 && c != '\n')
        folder += c;
    ::close(report[0]);
    ASSERT_FALSE(folder.empty());

    // Two seconds of a 50 Hz stream, then the kill.
    std::string sent;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::size_t>> marks;
    auto const begin = std::chrono::steady_clock::now();
    for (int k = 0; std::chrono::steady_clock::now() - begin < 2s; ++k) {
        std::string const line = "$GNGGA," + std::to_string(k) + ",4316.2000,N,00518.0000,E*00\r\n";
        ASSERT_TRUE(pty.send(line));
        sent += line;
        // Notes how many bytes had been sent by which moment, to work out later what the file must
        // hold at least.
        marks.emplace_back(std::chrono::steady_clock::now(), sent.size());
        std::this_thread::sleep_for(20ms);
    }
    // Taken before the signal goes out, so any delay in the kill can only make the demand below
    // easier to meet.
    auto const killed_at = std::chrono::steady_clock::now();
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    std::string const kept = read_file(fs::path(folder) / "antenna.nmea");
    EXPECT_EQ(kept, sent.substr(0, kept.size())) << "the file holds exactly what came, in order";
    std::size_t sent_a_second_before = 0;
    // Marks rise in time, so the last one at least a second older than the kill wins. With a line
    // every 20 ms over two seconds, that is about half of the stream.
    for (auto const& [at, size] : marks)
        if (at <= killed_at - 1s)
            sent_a_second_before = size;
    EXPECT_GE(kept.size(), sent_a_second_before);
    // The index covers no more than the file; the metadata reads as JSON.
    auto const rows = index_rows(folder, "antenna");
    // The index may have no antenna row yet, and that is accepted; rows that exist must not point
    // past the bytes kept.
    if (!rows.empty()) {
        EXPECT_LE(rows.back().second, static_cast<long>(kept.size()));
    }
    json const meta = read_json(fs::path(folder) / "metadata.json");
    ASSERT_TRUE(meta.is_object());
    // Only an orderly stop fills in the end time, so null marks a recording that was cut off.
    EXPECT_EQ(meta["endedAt"], nullptr);
}

}
