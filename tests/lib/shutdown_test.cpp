/*
 * Ends the sessions while a port, a stream flag or a recording is live, and checks the report, the
 * tty and the events logged. The fixture gives the test its own registry and log, and commands go
 * through app::dispatch. Where data must be flowing, a second thread writes to the pseudo terminal
 * until end_sessions has returned, and is joined before the results are read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>

#include "app/command_table.h"
#include "app/sessions.h"
#include "app/shutdown.h"
#include "lib/commands.h"
#include "lib/serial_session.h"
#include "ntrip/ntrip_session.h"
#include "serial_test_support.h"

namespace {

using namespace serial_test;
using app::json;

// Whether the tty behind `fd` refuses further opens (by anyone but root).
bool exclusive(int fd)
{
    // Starting at -1 makes a failed ioctl read as exclusive, besides the failure it records.
    int flag = -1;
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &flag), 0) << std::system_category().message(errno);
    return flag != 0;
}

class Shutdown : public ::testing::Test {
protected:
    void SetUp() override { app::register_sessions(*m_registry); }

    void connect(PtyPair const& pty)
    {
        auto reply
            = app::dispatch("connect_serial", json { { "portName", pty.path() }, { "baudRate", 115200 } }, m_app);
        ASSERT_TRUE(reply && *reply) << (reply ? reply->error() : "no command");
    }

    ntrip::StopFlag start_stream_flag()
    {
        // No worker runs here: the flag only sits in the session as a stream's would. The returned
        // pointer shares it, so it can still be read once the session has dropped its own.
        auto flag = std::make_shared<std::atomic<bool>>(false);
        m_registry->state<ntrip::NtripSession>()->with([&](ntrip::NtripSession& s) { s.stopFlag = flag; });
        return flag;
    }

    std::shared_ptr<EventLog> m_log = std::make_shared<EventLog>();
    std::shared_ptr<app::StateRegistry> m_registry = std::make_shared<app::StateRegistry>();
    // Built from the two members above, so it has to be declared after them.
    app::AppHandle m_app { m_log, m_registry };
};

TEST_F(Shutdown, StopsTheStreamAndClosesTheBusyPortQuietlyWithinTheBound)
{
    PtyPair pty;
    connect(pty);
    // Without this, the check after the shutdown would also pass on a port that never was
    // exclusive.
    ASSERT_TRUE(exclusive(pty.held_device()));
    auto const stream = start_stream_flag();

    // The antenna keeps talking, so the reader is busy when the end comes.
    std::atomic<bool> talking { true };
    std::thread antenna([&] {
        while (talking)
            pty.send("$GPHDT,274.1,T*0B\r\n", 100ms);
    });
    ASSERT_TRUE(m_log->wait_for([](auto const& events) { return !data_of(events).first.empty(); }));
    auto const events_before = m_log->states().size();

    auto const report = app::end_sessions(*m_registry);
    talking = false;
    antenna.join();

    EXPECT_TRUE(report.had_port);
    EXPECT_TRUE(report.port_closed);
    EXPECT_LT(report.took, app::SHUTDOWN_BOUND);
    EXPECT_FALSE(exclusive(pty.held_device()));
    // The flag must be both raised, for whoever still holds it, and dropped from the session,
    // which the next line checks.
    EXPECT_TRUE(stream->load());
    m_registry->state<ntrip::NtripSession>()->with([](ntrip::NtripSession& s) { EXPECT_FALSE(s.stopFlag); });
    // No "disconnected" or any other state: the page is already gone.
    EXPECT_EQ(m_log->states().size(), events_before);
    auto const name = app::serial_status(*m_registry->state<app::SerialSession>());
    ASSERT_TRUE(name);
    EXPECT_FALSE(*name);
}

TEST_F(Shutdown, ARunningRecordingIsCompleteWithItsEndTime)
{
    namespace fs = std::filesystem;
    fs::path const root = fs::temp_directory_path() / ("stelo-shutdown-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto tap = m_registry->state<app::SerialSession>()->with([](app::SerialSession& s) { return s.recording; });
    app::RecordingLimits limits;
    limits.min_free_bytes = 0;
    (*tap)->configure(root.string(), limits);
    PtyPair pty;
    connect(pty);
    auto started = app::dispatch("recording_start", json::object(), m_app);
    ASSERT_TRUE(started && *started);
    fs::path const folder = (*started)->at("folder").get<std::string>();

    // Data keeps coming up to the end, so the writer's queue is not empty.
    std::atomic<bool> talking { true };
    std::thread antenna([&] {
        while (talking)
            pty.send("$GPHDT,274.1,T*0B\r\n", 100ms);
    });
    // The sentence is 19 bytes long, so more than 2000 bytes means at least 106 of them have been
    // read before the end comes.
    ASSERT_TRUE(m_log->wait_for([](auto const& events) { return data_of(events).second > 2000; }));
    auto const report = app::end_sessions(*m_registry);
    talking = false;
    antenna.join();

    EXPECT_TRUE(report.recording_closed);
    // Closing the recording has a bound of its own, on top of the one for the sessions.
    EXPECT_LT(report.took, app::SHUTDOWN_BOUND + app::RECORDING_SHUTDOWN_BOUND);
    // Every byte the reader took is in the file, and the metadata says the
    // recording ended rather than broke off.
    EXPECT_EQ(fs::file_size(folder / "antenna.nmea"), data_of(m_log->events()).second);
    std::ifstream in(folder / "metadata.json");
    // With exceptions off, a missing or broken file gives a discarded value, which fails the
    // is_object check instead of throwing.
    json const meta = json::parse(in, nullptr, false);
    ASSERT_TRUE(meta.is_object());
    EXPECT_TRUE(meta["endedAt"].is_string()) << meta;
    EXPECT_TRUE(meta["durationMs"].is_number_integer()) << meta;
    fs::remove_all(root);
}

TEST_F(Shutdown, PortStillHeldWhenTheBoundRunsOutIsLeftOpenableAnyway)
{
    PtyPair pty;
    connect(pty);
    // A user of the port that does not let go (a write stuck on a dead link).
    auto stuck = m_registry->state<app::SerialSession>()->with([](app::SerialSession& s) { return s.port; });
    ASSERT_TRUE(stuck && *stuck);

    // The copy in stuck outlives the call, so the port cannot close in time. The wait must use up
    // the 100 ms given here and then give up, with the tty's exclusive flag cleared all the same.
    auto const report = app::end_sessions(*m_registry, 100ms);
    EXPECT_TRUE(report.had_port);
    EXPECT_FALSE(report.port_closed);
    EXPECT_GE(report.took, 100ms);
    EXPECT_LT(report.took, 1000ms);
    EXPECT_FALSE(exclusive(pty.held_device()));
}

TEST_F(Shutdown, NothingOpenEndsAtOnce)
{
    auto const report = app::end_sessions(*m_registry);
    EXPECT_FALSE(report.had_port);
    EXPECT_LT(report.took, 50ms);
    EXPECT_TRUE(m_log->events().empty());
}

}
