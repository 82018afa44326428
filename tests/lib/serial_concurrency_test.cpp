#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "app/command_table.h"
#include "app/sessions.h"
#include "lib/commands.h"
#include "lib/serial_session.h"
#include "serial_test_support.h"

namespace {

using namespace serial_test;
using app::json;

constexpr int LINES_PER_WRITER = 200;
constexpr std::string_view SENTENCE = "$GNGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76\r\n";
constexpr std::size_t ANTENNA_BYTES = 200 * SENTENCE.size();

// Everything the threads touch lives here and is shared, so a thread left
// behind by a deadlock cannot reach freed memory after the test gives up.
struct Shared {
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    std::shared_ptr<app::StateRegistry> registry = std::make_shared<app::StateRegistry>();
    app::AppHandle app { log, registry };
    PtyPair pty;
    std::atomic<int> writers_finished { 0 };
    std::atomic<int> write_failures { 0 };
    std::atomic<bool> antenna_stop { false };
    std::atomic<bool> antenna_finished { false };
    std::atomic<std::size_t> antenna_sent { 0 };
    std::mutex received_mutex;
    std::string received; // guarded by received_mutex
};

std::string console_line(int i) { return "CONSOLE " + std::to_string(i) + " INFO"; }

std::string correction_line(int i)
{
    return "RTCM len=96 seq=" + std::to_string(i) + " ack=0 hex=" + std::string(192, "0123456789ABCDEF"[i % 16]);
}

// The host's serial reader, send_line from the command path and a second
// writer standing for the correction stream all work one port at once while
// the antenna streams sentences: every line must arrive whole, in its
// writer's order, and every received byte must be delivered.
TEST(SerialConcurrency, ReaderAndTwoWritersShareOnePortWithoutInterleavingOrDeadlock)
{
    auto shared = std::make_shared<Shared>();
    app::register_sessions(*shared->registry);
    auto reply = app::dispatch(
        "connect_serial", json { { "portName", shared->pty.path() }, { "baudRate", 921600 } }, shared->app);
    ASSERT_TRUE(reply && *reply) << (reply && !*reply ? reply->error() : "");

    // The antenna: streams sentences to the host and collects what it writes.
    std::thread([shared] {
        char buffer[4096];
        while (!shared->antenna_stop.load()) {
            if (std::size_t sent = shared->antenna_sent.load(); sent < ANTENNA_BYTES) {
                std::size_t const at = sent % SENTENCE.size();
                ssize_t n = ::write(shared->pty.antenna(), SENTENCE.data() + at, SENTENCE.size() - at);
                if (n > 0)
                    shared->antenna_sent.fetch_add(static_cast<std::size_t>(n));
            }
            pollfd p { shared->pty.antenna(), POLLIN, 0 };
            if (::poll(&p, 1, 1) > 0) {
                ssize_t n = ::read(shared->pty.antenna(), buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard guard(shared->received_mutex);
                    shared->received.append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        shared->antenna_finished.store(true);
    }).detach();

    std::thread([shared] {
        for (int i = 0; i < LINES_PER_WRITER; ++i) {
            auto r = app::cmd_send_line(json { { "line", "  " + console_line(i) + " \r\n" } }, shared->app);
            if (!r)
                shared->write_failures.fetch_add(1);
        }
        shared->writers_finished.fetch_add(1);
    }).detach();

    std::thread([shared] {
        auto session = shared->registry->state<app::SerialSession>();
        for (int i = 0; i < LINES_PER_WRITER; ++i) {
            if (!app::write_line_to_port(*session, correction_line(i)))
                shared->write_failures.fetch_add(1);
            if (i % 8 == 0) // the session is read by everyone; poll it too
                (void)app::serial_status(*session);
        }
        shared->writers_finished.fetch_add(1);
    }).detach();

    auto const deadline = std::chrono::steady_clock::now() + 30s;
    while (shared->writers_finished.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(shared->writers_finished.load(), 2) << "writers did not finish: deadlock or starvation";
    EXPECT_EQ(shared->write_failures.load(), 0);

    std::size_t expected_bytes = 0;
    for (int i = 0; i < LINES_PER_WRITER; ++i)
        expected_bytes += console_line(i).size() + correction_line(i).size() + 4;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard guard(shared->received_mutex);
            if (shared->received.size() >= expected_bytes)
                break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // The host must also have delivered every byte the antenna sent.
    while (shared->antenna_sent.load() < ANTENNA_BYTES && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    std::size_t const sent = shared->antenna_sent.load();
    EXPECT_EQ(sent, ANTENNA_BYTES);
    EXPECT_TRUE(shared->log->wait_for([&](auto const& events) { return data_of(events).second >= sent; }, 10s));
    shared->antenna_stop.store(true);
    EXPECT_EQ(shared->log->data().second, sent);

    std::string received;
    {
        std::lock_guard guard(shared->received_mutex);
        received = shared->received;
    }
    ASSERT_EQ(received.size(), expected_bytes);
    std::map<char, int> next { { 'C', 0 }, { 'R', 0 } };
    std::size_t at = 0;
    while (at < received.size()) {
        auto end = received.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        std::string line = received.substr(at, end - at);
        at = end + 2;
        ASSERT_FALSE(line.empty());
        int& i = next[line[0]];
        if (line[0] == 'C')
            ASSERT_EQ(line, console_line(i)) << "a console line was cut or mixed";
        else
            ASSERT_EQ(line, correction_line(i)) << "a correction line was cut or mixed";
        ++i;
    }
    EXPECT_EQ(next['C'], LINES_PER_WRITER);
    EXPECT_EQ(next['R'], LINES_PER_WRITER);

    EXPECT_TRUE(app::dispatch("disconnect_serial", json::object(), shared->app));
    // Let the antenna thread finish before the pair closes.
    while (!shared->antenna_finished.load() && std::chrono::steady_clock::now() < deadline + 5s)
        std::this_thread::sleep_for(5ms);
}

}
