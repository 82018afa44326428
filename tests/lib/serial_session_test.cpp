/*
 * Runs the serial commands against pseudo-terminals and checks their replies, the events the host
 * emits and the bytes on the wire. The fixture gives each test its own log, registry and app
 * handle; call() goes through the dispatcher, while session() reaches the same locked state
 * directly. The reader reports from its own thread, so tests wait on the log before judging
 * received data or link errors, and clear it to look at one step alone. Later cases break the link
 * or a lock and check what still answers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "app/command_table.h"
#include "app/sessions.h"
#include "lib/commands.h"
#include "lib/serial_session.h"
#include "serial_test_support.h"

namespace {

using namespace serial_test;
using app::json;

class SerialSessionTest : public ::testing::Test {
protected:
    void SetUp() override { app::register_sessions(*m_registry); }

    void TearDown() override
    {
        // Stops any reader so it does not outlive the pseudo-terminals.
        app::dispatch("disconnect_serial", json::object(), m_app);
    }

    // Runs a command through the dispatcher, as the console does.
    app::CommandResult call(std::string_view name, json args = json::object())
    {
        // An empty result means the dispatcher knows no such name; it is turned into a failure so
        // that a mistyped command cannot pass for a null reply.
        auto reply = app::dispatch(name, args, m_app);
        if (!reply)
            return app::failure("no such command");
        return *reply;
    }

    app::CommandResult connect(std::string const& port, std::uint32_t baud = 115200)
    {
        return call("connect_serial", json { { "portName", port }, { "baudRate", baud } });
    }

    std::shared_ptr<app::Locked<app::SerialSession>> session() { return m_registry->state<app::SerialSession>(); }

    std::shared_ptr<EventLog> m_log = std::make_shared<EventLog>();
    std::shared_ptr<app::StateRegistry> m_registry = std::make_shared<app::StateRegistry>();
    // Built from the two pointers above, so it must stay declared after them: members are
    // initialised in declaration order.
    app::AppHandle m_app { m_log, m_registry };
};

TEST_F(SerialSessionTest, ConnectWhileOpenClosesFirstAndDisconnectAlwaysReports)
{
    PtyPair first, second;
    // Connect closes first and reports it even when nothing was open, hence the leading
    // "disconnected" on a fresh session.
    ASSERT_EQ(connect(first.path()), json(nullptr));
    EXPECT_EQ(m_log->states(),
        (std::vector<json> { state("disconnected"), state("connecting", "Connexion a " + first.path()),
            state("connected", "Connecte a " + first.path()) }));

    // Another port without a disconnect in between.
    m_log->clear();
    ASSERT_EQ(connect(second.path()), json(nullptr));
    EXPECT_EQ(m_log->states(),
        (std::vector<json> { state("disconnected"), state("connecting", "Connexion a " + second.path()),
            state("connected", "Connecte a " + second.path()) }));
    EXPECT_EQ(call("serial_status"), json(second.path()));

    EXPECT_EQ(call("disconnect_serial"), json(nullptr));
    EXPECT_EQ(call("serial_status"), json(nullptr));

    // Nothing open: still one "disconnected" and a null reply.
    m_log->clear();
    EXPECT_EQ(call("disconnect_serial"), json(nullptr));
    EXPECT_EQ(m_log->states(), std::vector<json> { state("disconnected") });
}

TEST_F(SerialSessionTest, OpenFailureReportsTheSystemTextOnceAsEventAndReply)
{
    PtyPair pty;
    // Must stay open to the end of the test: ports are opened exclusively, and this holder is what
    // makes the last case fail with EBUSY.
    auto holder = app::open_serial_port(pty.path(), 9600); // another user of the device
    ASSERT_TRUE(holder) << holder.error();

    struct Case {
        char const* name;
        std::string port;
        int error;
    };
    // If the trailing space were trimmed, the third case would reach the held device and give
    // EBUSY instead of ENOENT.
    Case const cases[] = {
        { "empty name", "", ENOENT },
        { "no such device", "/dev/stelo-no-such-port", ENOENT },
        { "name used unchanged, not trimmed", pty.path() + " ", ENOENT },
        { "not a terminal", "/dev/null", ENOTTY },
        { "device already open", pty.path(), EBUSY },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_log->clear();
        // Taken from the system rather than spelled out, and without the "(os error N)" suffix
        // that link and write errors carry.
        std::string const text = std::system_category().message(c.error);
        auto reply = connect(c.port);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), text);
        EXPECT_EQ(m_log->states(),
            (std::vector<json> {
                state("disconnected"), state("connecting", "Connexion a " + c.port), state("error", text) }));
        EXPECT_EQ(call("serial_status"), json(nullptr));
    }
}

TEST_F(SerialSessionTest, ReceivedBytesArriveAsChunksOfAtMostOneRead)
{
    PtyPair pty;
    ASSERT_EQ(connect(pty.path()), json(nullptr));

    std::string nmea;
    // Each round adds 92 bytes, so the loop ends after 33 rounds with 3036. The text is plain
    // ASCII, so no character can be split between reads and the joined chunks equal the input
    // wherever the reads fall.
    while (nmea.size() < 3000)
        nmea += "$GPHDT,274.07,T*03\r\n$GNGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76\r\n";
    ASSERT_TRUE(pty.send(nmea));
    ASSERT_TRUE(m_log->wait_for([&](auto const& events) { return data_of(events).second >= nmea.size(); }));

    auto [text, bytes] = m_log->data();
    EXPECT_EQ(text, nmea);
    EXPECT_EQ(bytes, nmea.size());
    for (auto const& e : m_log->events()) {
        if (e.name != "serial-data")
            continue;
        auto n = e.payload.at("bytes").get<std::size_t>();
        EXPECT_GE(n, 1u);
        EXPECT_LE(n, app::READ_BUFFER_SIZE);
    }
}

TEST_F(SerialSessionTest, CharacterSplitAcrossReadsBecomesReplacementAtBothEdges)
{
    PtyPair pty;
    ASSERT_EQ(connect(pty.path()), json(nullptr));

    ASSERT_TRUE(pty.send("ab\xC3"));
    // Wait until the first half is delivered; otherwise both writes could land in one read and
    // decode as a whole é.
    ASSERT_TRUE(m_log->wait_for([&](auto const& events) { return data_of(events).second == 3; }));
    // The literal is in two pieces because c and d are hex digits and would be taken into the \xA9
    // escape.
    ASSERT_TRUE(pty.send("\xA9"
                         "cd"));
    ASSERT_TRUE(m_log->wait_for([&](auto const& events) { return data_of(events).second == 6; }));

    EXPECT_EQ(m_log->data().first, "ab\uFFFD\uFFFDcd");
    std::vector<json> chunks;
    for (auto const& e : m_log->events())
        if (e.name == "serial-data")
            chunks.push_back(e.payload);
    // Each read is decoded alone, with no bytes carried over. The count is of raw bytes: "ab" plus
    // 0xC3 is 3, although the replacement character itself takes three bytes in UTF-8.
    EXPECT_EQ(chunks,
        (std::vector<json> { { { "text", "ab\uFFFD" }, { "bytes", 3 } }, { { "text", "\uFFFDcd" }, { "bytes", 3 } } }));
}

TEST_F(SerialSessionTest, SendLineTrimsAndEndsWithCrLf)
{
    EXPECT_EQ(call("send_line", json { { "line", "INFO" } }), app::CommandResult(app::failure("Aucun port connecte")));
    EXPECT_TRUE(m_log->events().empty());

    PtyPair pty;
    ASSERT_EQ(connect(pty.path()), json(nullptr));
    struct Case {
        char const* line;
        std::string wire;
    };
    // Trimming covers Unicode spaces such as U+3000 and U+2029, but only at the ends; inner spaces
    // and tabs stay, and an empty line still sends its CR LF.
    Case const cases[] = {
        { "  INFO  ", "INFO\r\n" },
        { "", "\r\n" },
        { " \t\r\n\u3000\u00A0\u0085", "\r\n" },
        { "\u2003CONFIG_GET\u2029", "CONFIG_GET\r\n" },
        { "MAG_RAW  1\t2", "MAG_RAW  1\t2\r\n" },
        { "\r\nCONFIG_SET nom=cap é\r\n", "CONFIG_SET nom=cap é\r\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(call("send_line", json { { "line", c.line } }), json(nullptr));
        EXPECT_EQ(pty.receive(c.wire.size()), c.wire);
        // receive() may return more than asked for, so the check above catches extra bytes already
        // there and this short wait catches late ones.
        EXPECT_EQ(pty.receive(1, 50ms), "") << "bytes beyond the line";
    }
}

TEST_F(SerialSessionTest, LinkLossIsReportedOnceAndTheSamePortReconnects)
{
    // The port name is a link that can be pointed at a new pseudo-terminal,
    // as a Bluetooth port comes back under the same name.
    char dir_template[] = "/tmp/stelo-serial-XXXXXX";
    // mkdtemp writes the final name into the array, so the path is taken from it only afterwards.
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    std::filesystem::path const dir = dir_template;
    std::string const port = (dir / "antenna").string();

    auto old_pty = std::make_unique<PtyPair>();
    std::filesystem::create_symlink(old_pty->path(), port);
    ASSERT_EQ(connect(port), json(nullptr));

    m_log->clear();
    old_pty->close_antenna();
    ASSERT_TRUE(m_log->wait_for([](auto const& events) { return has_state(events, "error"); }));
    std::this_thread::sleep_for(400ms); // two read time-outs: room for a wrong second report
    auto states = m_log->states();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["state"], "error");
    EXPECT_EQ(states[0]["message"], "Lien rompu: " + std::system_category().message(EIO) + " (os error 5)");

    // Broken, not closed: the session still names the port and a write
    // meets the system's refusal.
    EXPECT_EQ(call("serial_status"), json(port));
    auto write = call("send_line", json { { "line", "INFO" } });
    ASSERT_FALSE(write);
    // The same system text as in the event, without the "Lien rompu: " prefix.
    EXPECT_EQ(write.error(), std::system_category().message(EIO) + " (os error 5)");

    PtyPair new_pty;
    // Removes the link itself, not its target; create_symlink fails if the name still exists.
    std::filesystem::remove(port);
    std::filesystem::create_symlink(new_pty.path(), port);
    m_log->clear();
    ASSERT_EQ(connect(port), json(nullptr));
    EXPECT_EQ(m_log->states().back(), state("connected", "Connecte a " + port));
    ASSERT_TRUE(new_pty.send("$GPHDT,1.0,T*00\r\n"));
    EXPECT_TRUE(m_log->wait_for([&](auto const& events) { return data_of(events).first == "$GPHDT,1.0,T*00\r\n"; }));

    call("disconnect_serial");
    std::filesystem::remove_all(dir);
}

TEST_F(SerialSessionTest, ReaderLetsGoOfTheDeviceSoonAfterDisconnect)
{
    PtyPair pty;
    ASSERT_EQ(connect(pty.path()), json(nullptr));
    ASSERT_EQ(call("disconnect_serial"), json(nullptr));

    // The reader holds the exclusive device until its last read returns
    // (one time-out); the bound here is generous for a loaded machine.
    auto const start = std::chrono::steady_clock::now();
    // Holds a failure until the first try replaces it. Opening fails while the reader still has
    // the exclusive device, so the loop retries every 10 ms.
    app::Result<std::unique_ptr<app::SerialPort>> reopened = app::failure("not tried");
    while (std::chrono::steady_clock::now() - start < 2s) {
        reopened = app::open_serial_port(pty.path(), 115200);
        if (reopened)
            break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(reopened) << reopened.error();

    // Its last read may still deliver data, but no state event follows the
    // "disconnected" of the disconnect.
    EXPECT_EQ(m_log->states().back(), state("disconnected"));
}

TEST_F(SerialSessionTest, UnusablePortLockEndsTheReaderAndRefusesWrites)
{
    PtyPair pty;
    ASSERT_EQ(connect(pty.path()), json(nullptr));
    // Copies the port pointer out, so that the port lock is taken below without holding the
    // session lock.
    auto port = session()->with([](app::SerialSession& s) { return s.port; });
    ASSERT_TRUE(port && *port);

    // A thread that fails while holding the lock leaves it unusable.
    EXPECT_THROW((*port)->device.with([](auto&) { throw std::runtime_error("failed under the port lock"); }),
        std::runtime_error);

    // The reader meets the unusable lock when it next needs the device, reports it and stops.
    EXPECT_TRUE(m_log->wait_for([](auto const& events) { return has_state(events, "error"); }));
    EXPECT_EQ(m_log->states().back(), state("error", "Port serie verrouille"));
    EXPECT_EQ(
        call("send_line", json { { "line", "INFO" } }), app::CommandResult(app::failure("Port serie verrouille")));
    // The session has its own lock, which still works, so status goes on naming the port.
    EXPECT_EQ(call("serial_status"), json(pty.path()));
}

TEST_F(SerialSessionTest, UnusableSessionLockFailsEveryCommandWithoutEvents)
{
    PtyPair pty;
    // The exception passes through with() and leaves the session lock unusable for all four
    // commands below; the next test gets a fresh registry.
    EXPECT_THROW(
        session()->with([](app::SerialSession&) { throw std::runtime_error("failed under the session lock"); }),
        std::runtime_error);

    struct Case {
        char const* command;
        json args;
    };
    Case const cases[] = {
        { "connect_serial", json { { "portName", pty.path() }, { "baudRate", 115200 } } },
        { "disconnect_serial", json::object() },
        { "send_line", json { { "line", "INFO" } } },
        { "serial_status", json::object() },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(call(c.command, c.args), app::CommandResult(app::failure("Etat serie indisponible")));
    }
    EXPECT_TRUE(m_log->events().empty());
    // The device was never opened.
    EXPECT_TRUE(app::open_serial_port(pty.path(), 115200));
}

}
