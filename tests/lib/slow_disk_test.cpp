// The window's thread never waits on the disk or the network, and the
// serial reader never waits on the disk. Run (by ctest) with a library
// preloaded that makes every fsync and fdatasync, and every open under the
// recordings and preferences folders, take half a second; a caster that takes
// the connection and never answers stands for the network. Meanwhile the
// antenna talks without pause, recordings start and stop, the preferences
// are saved and the caster is tested and streamed from: every command the
// window runs answers within 100 ms, and every byte the antenna sent
// reaches the page without a gap a slow disk would leave.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unistd.h>

#include "app/command_table.h"
#include "app/sessions.h"
#include "lib/recording.h"
#include "lib/serial_session.h"
#include "ntrip/ntrip_test_support.h"
#include "serial_test_support.h"

namespace {

namespace fs = std::filesystem;
using app::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What reaches the page: when each chunk of antenna bytes arrived.
class TimedSink final : public app::EventSink {
public:
    void emit(std::string_view event, json const& payload) override
    {
        if (event != "serial-data")
            return;
        std::lock_guard guard(m_mutex);
        auto const now = Clock::now();
        if (m_last)
            m_longest_gap = std::max(m_longest_gap, now - *m_last);
        m_last = now;
        m_bytes += payload.at("bytes").get<std::size_t>();
    }

    std::size_t bytes() const
    {
        std::lock_guard guard(m_mutex);
        return m_bytes;
    }

    Clock::duration longest_gap() const
    {
        std::lock_guard guard(m_mutex);
        return m_longest_gap;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<Clock::time_point> m_last;
    Clock::duration m_longest_gap {};
    std::size_t m_bytes = 0;
};

TEST(SlowDisk, TheWindowAndTheReaderNeverWaitOnTheDiskOrTheNetwork)
{
    if (!::dlsym(RTLD_DEFAULT, "stelo_slow_disk_active"))
        GTEST_SKIP() << "runs with the slow-disk library preloaded (ctest's window_and_reader_never_wait)";
    fs::path const slow = std::getenv("STELO_SLOW_DISK_DIR"); // NOLINT(concurrency-mt-unsafe): no thread yet
    fs::path const root = slow / ("run-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);

    auto sink = std::make_shared<TimedSink>();
    auto registry = std::make_shared<app::StateRegistry>();
    app::register_sessions(*registry);
    app::AppHandle const handle(sink, registry);
    auto tap = registry->state<app::SerialSession>()->with([](app::SerialSession& s) { return s.recording; });
    app::RecordingLimits limits;
    limits.min_free_bytes = 0;
    (*tap)->configure((root / "recordings").string(), limits);
    // Every command goes through the host's own dispatch; the time it holds
    // the caller is what the window would wait.
    Clock::duration longest_hold {};
    std::string longest_command;
    std::mutex replies_mutex;
    std::condition_variable replied;
    std::map<std::string, app::CommandResult> replies;
    // After the replies: the queues run what they hold before they go.
    app::CommandQueues queues;
    auto command = [&](std::string const& name, json args = json::object()) {
        auto const began = Clock::now();
        bool const known
            = app::dispatch_to(app::command_table(), name, args, handle, queues, [&, name](app::CommandResult result) {
                  std::lock_guard guard(replies_mutex);
                  replies.insert_or_assign(name, std::move(result));
                  replied.notify_all();
              });
        auto const held = Clock::now() - began;
        EXPECT_TRUE(known) << name;
        if (held > longest_hold) {
            longest_hold = held;
            longest_command = name;
        }
    };
    auto reply_of = [&](std::string const& name, std::chrono::milliseconds limit) -> std::optional<app::CommandResult> {
        std::unique_lock guard(replies_mutex);
        if (!replied.wait_for(guard, limit, [&] { return replies.contains(name); }))
            return std::nullopt;
        return replies.extract(name).mapped();
    };

    // The network: a caster that takes the connection and says nothing.
    ntrip_test::ScriptedCaster hung([](ntrip_test::CasterConnection& c) {
        while (!c.stopping())
            c.idle(50ms);
    });
    json const caster = ntrip_test::settings_json("127.0.0.1", hung.port());

    serial_test::PtyPair pty;
    serial_test::PtyPair other;
    command("recording_auto", json { { "enabled", true } });
    command("connect_serial", json { { "portName", pty.path() }, { "baudRate", 921600 } });
    auto connected = reply_of("connect_serial", 5s);
    ASSERT_TRUE(connected && *connected) << (connected ? connected->error() : "no reply");

    // The antenna: a sentence every 5 ms for the whole test; what the host
    // writes to it is read and dropped.
    std::atomic<bool> talking { true };
    std::atomic<std::size_t> sent { 0 };
    std::thread antenna([&] {
        std::string const line = "$GNGGA,123519.00,4807.038,N,01131.000,E,4,12,0.9,545.4,M,46.9,M,1.0,0000*47\r\n";
        char drop[256];
        while (talking) {
            if (!pty.send(line, 1s))
                break;
            sent += line.size();
            while (::read(pty.antenna(), drop, sizeof drop) > 0) { }
            std::this_thread::sleep_for(5ms);
        }
    });

    struct Step {
        std::chrono::milliseconds at;
        std::string name;
        json args;
    };
    std::vector<Step> const steps {
        { 100ms, "recording_start", json::object() },
        { 300ms, "preferences_set", json { { "values", { { "stelo.lang", "fr" } } } } },
        { 500ms, "ntrip_test", json { { "settings", caster } } },
        { 700ms, "ntrip_start", json { { "settings", caster } } },
        { 900ms, "recording_list", json::object() },
        { 2500ms, "recording_stop", json::object() },
        { 2700ms, "recording_start", json::object() },
        { 3000ms, "preferences_set", json { { "values", { { "stelo.lang", "en" } } } } },
        { 4200ms, "disconnect_serial", json::object() },
    };
    auto const start = Clock::now();
    std::size_t next = 0;
    while (Clock::now() - start < 4500ms) {
        auto const now = Clock::now() - start;
        while (next < steps.size() && now >= steps[next].at) {
            if (steps[next].name == "disconnect_serial") {
                talking = false;
                antenna.join();
                // What the antenna sent has all arrived before the link ends.
                auto const waited = Clock::now();
                while (sink->bytes() < sent && Clock::now() - waited < 2s)
                    std::this_thread::sleep_for(5ms);
                // Another antenna while recording every connection: the
                // old recording closes its files and the new one makes its
                // own without holding the connection up.
                auto const switching = Clock::now();
                command("connect_serial", json { { "portName", other.path() }, { "baudRate", 921600 } });
                auto switched = reply_of("connect_serial", 2s);
                EXPECT_TRUE(switched && *switched) << (switched ? switched->error() : "no reply");
                EXPECT_LT(Clock::now() - switching, 250ms);
            }
            command(steps[next].name, steps[next].args);
            ++next;
        }
        // What the page asks all the time, on the window's thread.
        command("serial_status");
        command("recording_status");
        if (next < steps.size())
            command("send_line", json { { "line", "PING" } });
        command("ntrip_set_gga", json { { "line", "$GPGGA,1*00" } });
        command("replay_status");
        std::this_thread::sleep_for(20ms);
    }
    if (antenna.joinable()) {
        talking = false;
        antenna.join();
    }

    EXPECT_LT(longest_hold, 100ms) << longest_command << " held the window for "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(longest_hold).count()
                                   << " ms";
    EXPECT_EQ(sink->bytes(), sent.load());
    EXPECT_GT(sent.load(), 20'000u);
    EXPECT_LT(sink->longest_gap(), 200ms);

    // The disk's own work finished in its time, in order.
    auto stopped = reply_of("recording_stop", 20s);
    ASSERT_TRUE(stopped && *stopped) << (stopped ? stopped->error() : "no reply");
    EXPECT_EQ(stopped->value().at("active"), false);
    auto saved = reply_of("preferences_set", 20s);
    EXPECT_TRUE(saved && *saved);
    (*tap)->stop();
    command("ntrip_stop");
    fs::remove_all(root);
}

}
