// End to end against a real caster: RTKLIB's str2str serves real RTCM
// captures, the client streams them and injects every good frame into a
// pseudo-terminal standing for the antenna.
//
// str2str listens on every interface and cannot be told otherwise, so each
// test moves itself into a private network namespace first (root only;
// skipped elsewhere). Threads and children started afterwards inherit it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <net/if.h>
#include <optional>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include "app/command_table.h"
#include "lib/serial_session.h"
#include "ntrip/correction_stream.h"
#include "ntrip_test_support.h"
#include "pty_antenna.h"
#include "rtcm_reference.h"

namespace {

using namespace ntrip_test;

constexpr int CASTER_PORT = 2101;
// What the caster's table says of its one mountpoint, after "STR;TEST;".
constexpr char const* SOURCE_DESCRIPTION
    = "Test base;RTCM 3.2;1077(1),1087(1);2;GPS+GLO;SNIP;JPN;36.0;139.0;1;0;RTKLIB;none;B;N;9600;test";

bool enter_private_network()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    int const fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

// str2str as an NTRIP caster for mountpoint TEST (user "user", password
// "secret"), fed through its standard input.
class Str2StrCaster {
public:
    Str2StrCaster()
    {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
            return;
        std::string const out
            = "ntripc://user:secret@:" + std::to_string(CASTER_PORT) + "/TEST:" + std::string(SOURCE_DESCRIPTION);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(pipe_fds[0], 0);
            int const null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("str2str", "str2str", "-out", out.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe_fds[0]);
        m_input = pipe_fds[1];
    }
    ~Str2StrCaster()
    {
        if (m_input >= 0)
            ::close(m_input);
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    // True once the caster accepts connections.
    bool wait_listening(std::chrono::milliseconds limit)
    {
        auto const deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(CASTER_PORT);
            bool const ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (ok)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Writes `bytes` in slices with a pause between them, as a receiver would.
    void feed(std::string_view bytes, std::size_t slice, std::chrono::milliseconds pause)
    {
        while (!bytes.empty()) {
            std::size_t const n = std::min(slice, bytes.size());
            ASSERT_EQ(::write(m_input, bytes.data(), n), static_cast<ssize_t>(n));
            bytes.remove_prefix(n);
            std::this_thread::sleep_for(pause);
        }
    }

    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid { -1 };
    int m_input { -1 };
};

json caster_settings(std::string mount = "TEST", std::string password = "secret")
{
    return settings_json("127.0.0.1", CASTER_PORT, mount, "user", password);
}

class Str2Str : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || !enter_private_network())
            GTEST_SKIP() << "needs root for a private network namespace";
        // Started only now, inside the namespace.
        m_caster.emplace();
        ASSERT_TRUE(m_caster->started());
        ASSERT_TRUE(m_caster->wait_listening(5s)) << "str2str did not start listening";
    }

    std::optional<Str2StrCaster> m_caster;
};

TEST_F(Str2Str, ReplyClasses)
{
    TestApp app;
    auto test = [&](json settings) {
        return app::dispatch("ntrip_test", json { { "settings", std::move(settings) } }, app.handle).value();
    };
    auto accepted = test(caster_settings());
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(*accepted, json("Connexion acceptée par le caster"));

    auto wrong_password = test(caster_settings("TEST", "wrong"));
    ASSERT_FALSE(wrong_password);
    EXPECT_EQ(wrong_password.error(), "Identifiants NTRIP refusés");

    auto unknown_mount = test(caster_settings("NOSUCH"));
    ASSERT_FALSE(unknown_mount);
    EXPECT_EQ(unknown_mount.error(), "Mountpoint non sélectionné par le caster");
}

// The table of sources str2str serves on "GET /" (a version 1 reply with
// headers, the end mark, then it closes), with or without credentials.
TEST_F(Str2Str, Sourcetable)
{
    TestApp app;
    for (auto const& password : { "secret", "" }) {
        SCOPED_TRACE(password);
        auto reply
            = app::dispatch("ntrip_sourcetable", json { { "settings", caster_settings("", password) } }, app.handle)
                  .value();
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->at("skipped"), 0);
        ASSERT_EQ(reply->at("mountpoints").size(), 1u) << reply->dump();
        EXPECT_EQ(reply->at("mountpoints")[0],
            (json { { "mountpoint", "TEST" }, { "identifier", "Test base" }, { "format", "RTCM 3.2" },
                { "formatDetails", "1077(1),1087(1)" }, { "carrier", 2 }, { "navSystems", "GPS+GLO" },
                { "network", "SNIP" }, { "country", "JPN" }, { "latitude", 36.0 }, { "longitude", 139.0 },
                { "nmea", true }, { "solution", 0 }, { "generator", "RTKLIB" }, { "compression", "none" },
                { "authentication", "B" }, { "fee", false }, { "bitrate", 9600 }, { "misc", "test" } }));
    }
}

struct CaptureCase {
    char const* file;
    std::size_t frames; // good frames the data set documents
    std::uint64_t mismatches; // CRC mismatches of the reserved-bits-aware scan
};

void PrintTo(CaptureCase const& c, std::ostream* out) { *out << c.file; }

class Str2StrStream : public Str2Str, public ::testing::WithParamInterface<CaptureCase> { };

// Every good frame of the capture reaches the antenna as one injection line,
// in order, numbered from 0, with the right length and bytes; the counters
// and the "UM982" traffic lines agree with what was sent. The session is
// recorded: the caster file holds every frame served, and the sent file
// every injection line.
TEST_P(Str2StrStream, EveryGoodFrameReachesTheAntenna)
{
    CaptureCase const c = GetParam();
    auto const bytes = rtcm_reference::read_file(std::string(STELO_TEST_DATA) + "/rtcm/" + c.file);
    auto const reference = rtcm_reference::scan(bytes);
    ASSERT_EQ(reference.frames.size(), c.frames);
    ASSERT_EQ(reference.mismatches, c.mismatches);
    // str2str holds back the last few KB of its input until more comes, so
    // zeros follow the capture to push it through. They hold no preamble,
    // add no frame, and may only finish off a capture's incomplete last
    // frame, which the reference scan sees the same way.
    std::vector<std::uint8_t> stream = bytes;
    stream.resize(bytes.size() + 8192, 0);
    auto const expected = rtcm_reference::scan(stream);
    ASSERT_EQ(expected.frames, reference.frames);

    TestApp app;
    PtyAntenna antenna;
    ASSERT_TRUE(antenna.ok());
    antenna.talk(5ms);
    auto connected
        = app::dispatch("connect_serial", json { { "portName", antenna.path() }, { "baudRate", 115200 } }, app.handle)
              .value();
    ASSERT_TRUE(connected) << connected.error();
    std::filesystem::path const recordings
        = std::filesystem::temp_directory_path() / ("stelo-str2str-rec-" + std::to_string(::getpid()));
    app::RecordingLimits limits;
    limits.min_free_bytes = 0;
    app.registry->state<app::SerialSession>()->with(
        [&](app::SerialSession& s) { s.recording->configure(recordings.string(), limits); });
    auto recording = app::dispatch("recording_start", json::object(), app.handle).value();
    ASSERT_TRUE(recording) << recording.error();

    // A shorter receive time-out so the statistics after the last data come
    // soon; everything else runs at the product's pace.
    ntrip::StreamTimings timings;
    timings.receive_timeout = 1500ms;
    auto settings = ntrip::normalizeNtripSettings(*ntrip::decode_ntrip_settings(caster_settings()));
    ASSERT_TRUE(ntrip::start_correction_stream(app.handle, settings, timings));
    ASSERT_TRUE(app.sink->wait_for_state("connected")) << app.sink->states();

    // Only now: str2str sends a connecting client nothing of what came
    // before. It also drops what a client does not take in time (it sends
    // without blocking on small buffers), so the capture goes at 5 KB/s,
    // below what the client drains at one frame per 12 ms plus the wait
    // for the port.
    std::this_thread::sleep_for(200ms);
    m_caster->feed({ reinterpret_cast<char const*>(stream.data()), stream.size() }, 1024, 200ms);

    std::uint64_t frame_bytes = 0;
    for (auto const& f : reference.frames)
        frame_bytes += f.size();
    // The statistics once every frame and the whole capture went through.
    json done;
    ASSERT_TRUE(app.sink->wait_until(
        [&](auto const& events) {
            for (auto const& e : events)
                if (e.name == "ntrip-stats" && e.payload.at("forwardedBytes") == frame_bytes
                    && e.payload.at("correctionsBytes").template get<std::size_t>() >= bytes.size() + 2048) {
                    done = e.payload;
                    return true;
                }
            return false;
        },
        30s))
        << "lines so far: " << antenna.lines().size() << ", last statistics: "
        << (app.sink->named("ntrip-stats").empty() ? json() : app.sink->named("ntrip-stats").back().payload).dump();
    ASSERT_TRUE(app::dispatch("ntrip_stop", json::object(), app.handle).value());
    EXPECT_EQ(done.at("crcErrors"), expected.mismatches);
    // The last frame reached the antenna at most a few seconds before.
    ASSERT_TRUE(done.at("lastInjectionAgeMs").is_number_unsigned()) << done.dump();
    EXPECT_LT(done.at("lastInjectionAgeMs").get<std::uint64_t>(), 5000u);

    auto const lines = antenna.lines();
    ASSERT_EQ(lines.size(), reference.frames.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string const expected = "RTCM len=" + std::to_string(reference.frames[i].size())
            + " seq=" + std::to_string(i) + " ack=0 hex=" + rtcm_reference::hex(reference.frames[i]);
        ASSERT_EQ(lines[i], expected) << "line " << i;
    }
    EXPECT_TRUE(antenna.partial().empty());

    ASSERT_TRUE(app::dispatch("recording_stop", json::object(), app.handle).value());
    auto const file = [&](char const* name) {
        std::ifstream in(std::filesystem::path(recording->at("folder").get<std::string>()) / name, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    };
    std::string const rtcm = file("caster.rtcm3");
    auto const recorded = rtcm_reference::scan(std::vector<std::uint8_t>(rtcm.begin(), rtcm.end()));
    EXPECT_EQ(recorded.frames, expected.frames);
    std::string injected;
    for (auto const& line : lines)
        injected += line + "\r\n";
    EXPECT_EQ(file("sent.txt"), injected);
    std::filesystem::remove_all(recordings);

    // One "UM982" line each time the delivered total grew by 4096 or more.
    std::vector<std::string> expected_traffic;
    std::uint64_t forwarded = 0;
    std::uint64_t reported = 0;
    for (auto const& f : reference.frames) {
        forwarded += f.size();
        if (forwarded - reported >= 4096) {
            expected_traffic.push_back(std::to_string(forwarded) + " octets RTCM injectés vers le module");
            reported = forwarded;
        }
    }
    std::vector<std::string> traffic;
    for (auto const& e : app.sink->named("ntrip-traffic"))
        if (e.payload.at("direction") == "UM982")
            traffic.push_back(e.payload.at("text"));
    EXPECT_EQ(traffic, expected_traffic);

    ASSERT_TRUE(app::dispatch("disconnect_serial", json::object(), app.handle).value());
}

INSTANTIATE_TEST_SUITE_P(Captures, Str2StrStream,
    ::testing::Values(CaptureCase { "ublox-zed-f9t-rtcm3.log", 182, 3 }, CaptureCase { "rtcm3.2.log", 192, 0 }),
    [](auto const& info) {
        std::string name = info.param.file;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

}
