// What the host shares, read by real consumers while the simulated antenna
// streams: gpsd through the TCP server and through the virtual serial port
// (gpspipe shows its position, fix and heading), pynmea2 parsing every
// sentence, and many clients at once on a saturated link.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <sstream>

#include "app/command_table.h"
#include "app/sessions.h"
#include "environment_test_support.h"
#include "lib/serial_test_support.h"
#include "sharing/nmea_lines.h"
#include "sharing/sentence_selection.h"
#include "sharing/sharing_hub.h"
#include "sim_test_support.h"

namespace {

using namespace sim_test;
namespace fs = std::filesystem;

// A child process whose standard output the test reads; killed by its pid
// when the test is done with it.
class Child {
public:
    explicit Child(std::vector<std::string> args)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(out[1], STDOUT_FILENO);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        m_out = out[0];
    }
    ~Child()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;

    // Its output until `done` holds or `limit` passes (or it ends).
    std::string const& read_until(std::function<bool(std::string const&)> const& done, std::chrono::milliseconds limit)
    {
        auto const end = Clock::now() + limit;
        while (!done(m_text) && Clock::now() < end) {
            pollfd p { m_out, POLLIN, 0 };
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[8192];
            auto const got = ::read(m_out, buffer, sizeof buffer);
            if (got <= 0)
                break;
            m_text.append(buffer, std::size_t(got));
        }
        return m_text;
    }
    // Waits for it to end by itself; its exit status, -1 after `limit`.
    int wait(std::chrono::milliseconds limit)
    {
        read_until([](std::string const&) { return false; }, limit);
        int status = 0;
        auto const end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_text;
};

// The program's path: gpsd lives in sbin, which an ordinary user's PATH
// may not name. Empty when it is not installed.
std::string installed(char const* program)
{
    for (char const* folder : { "/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/" }) {
        std::string path = std::string(folder) + program;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

bool have(char const* program) { return !installed(program).empty(); }

// The host's sessions with sharing from a fresh folder, connected to the
// simulated antenna.
struct SharingHost {
    explicit SharingHost(json const& settings = json::object())
    {
        folder = fs::temp_directory_path() / ("stelo-share-e2e-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        store = app::preference_file_at((folder / "sharing.json").string());
        app::register_sessions(*registry);
        hub = std::make_shared<sharing::SharingHub>(
            handle.events_only(), sharing::make_sharing_transport(), store.get());
        sharing::install_sharing(handle, hub);
        hub->start();
        if (!settings.empty()) {
            EXPECT_TRUE(hub->set(settings));
        }
    }
    ~SharingHost()
    {
        call("disconnect_serial");
        hub->set(json { { "tcp", { { "enabled", false } } }, { "serial", { { "enabled", false } } } });
        fs::remove_all(folder);
    }
    app::CommandResult call(std::string_view name, json args = json::object())
    {
        return *app::dispatch(name, args, handle);
    }
    std::uint16_t port() const { return hub->state()["tcp"]["port"].get<std::uint16_t>(); }

    fs::path folder;
    std::unique_ptr<app::PreferenceFile> store;
    std::shared_ptr<serial_test::EventLog> log = std::make_shared<serial_test::EventLog>();
    std::shared_ptr<app::StateRegistry> registry = std::make_shared<app::StateRegistry>();
    app::AppHandle handle { log, registry };
    std::shared_ptr<sharing::SharingHub> hub;
};

// gpspipe's reports of one class, parsed.
std::vector<json> reports(std::string const& text, std::string const& kind)
{
    std::vector<json> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        json report = json::parse(line, nullptr, false);
        if (report.is_object() && report.value("class", "") == kind)
            out.push_back(std::move(report));
    }
    return out;
}

bool has_fix_and_heading(std::string const& text)
{
    auto const tpv = reports(text, "TPV");
    auto const att = reports(text, "ATT");
    return std::any_of(tpv.begin(), tpv.end(), [](json const& r) {
        return r.contains("lat") && r.value("mode", 0) == 3;
    }) && std::any_of(att.begin(), att.end(), [](json const& r) { return r.contains("heading"); });
}

// gpsd on a control port of its own reading `source`, and gpspipe's
// reports for up to `limit`.
std::string gpsd_reports(std::string const& source, std::chrono::milliseconds limit)
{
    auto const port = std::to_string(30000 + ::getpid() % 20000);
    auto const socket = (fs::temp_directory_path() / ("stelo-gpsd-" + std::to_string(::getpid()) + ".sock")).string();
    Child gpsd({ installed("gpsd"), "-N", "-n", "-b", "-S", port, "-F", socket, source });
    // gpsd takes a moment to listen.
    std::string text;
    auto const end = Clock::now() + limit;
    while (Clock::now() < end && !has_fix_and_heading(text)) {
        Child pipe({ installed("gpspipe"), "-w", "127.0.0.1:" + port });
        text += pipe.read_until(
            has_fix_and_heading, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
        std::this_thread::sleep_for(200ms);
    }
    fs::remove(socket);
    return text;
}

void expect_the_antennas_fix(std::string const& text)
{
    ASSERT_TRUE(has_fix_and_heading(text)) << text.substr(0, 4000);
    auto const tpv = reports(text, "TPV");
    auto const fix = std::find_if(tpv.begin(), tpv.end(), [](json const& r) { return r.contains("lat"); });
    // The simulated boat sails from 43.27 N 5.30 E.
    EXPECT_NEAR((*fix)["lat"].get<double>(), 43.27, 0.05);
    EXPECT_NEAR((*fix)["lon"].get<double>(), 5.30, 0.05);
    EXPECT_EQ((*fix)["mode"], 3) << "a 3D fix";
    auto const att = reports(text, "ATT");
    auto const heading = std::find_if(att.begin(), att.end(), [](json const& r) { return r.contains("heading"); });
    EXPECT_GE((*heading)["heading"].get<double>(), 0.0);
    EXPECT_LT((*heading)["heading"].get<double>(), 360.0);
}

TEST(SharingConsumers, GpsdReadsTheTcpServer)
{
    if (!have("gpsd") || !have("gpspipe"))
        GTEST_SKIP() << "gpsd and gpspipe (Debian gpsd, gpsd-clients) are not installed";
    SimProcess sim({ "--rate", "5" });
    ASSERT_TRUE(sim.ok());
    SharingHost host;
    ASSERT_TRUE(host.call("connect_serial", json { { "portName", sim.link() }, { "baudRate", 115200 } }));
    expect_the_antennas_fix(gpsd_reports("tcp://127.0.0.1:" + std::to_string(host.port()), 15s));
}

TEST(SharingConsumers, GpsdReadsTheVirtualSerialPort)
{
    if (!have("gpsd") || !have("gpspipe"))
        GTEST_SKIP() << "gpsd and gpspipe (Debian gpsd, gpsd-clients) are not installed";
    auto const runtime = fs::temp_directory_path() / ("stelo-share-run-" + std::to_string(::getpid()));
    fs::create_directories(runtime);
    environment_test::set("XDG_RUNTIME_DIR", runtime.string());
    SimProcess sim({ "--rate", "5" });
    ASSERT_TRUE(sim.ok());
    SharingHost host(json { { "serial", { { "enabled", true } } } });
    auto const serial = host.hub->state()["serial"];
    ASSERT_TRUE(serial["active"]) << serial.dump();
    ASSERT_TRUE(host.call("connect_serial", json { { "portName", sim.link() }, { "baudRate", 115200 } }));
    expect_the_antennas_fix(gpsd_reports(serial["path"].get<std::string>(), 15s));
    fs::remove_all(runtime);
}

}

namespace {

TEST(SharingConsumers, Pynmea2ParsesEverySentenceSharedWithItsChecksum)
{
    if (::access("/usr/bin/python3", X_OK) != 0 || std::system("/usr/bin/python3 -c 'import pynmea2' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-nmea2 is not installed";
    // Every type offered, the talker rewritten, the attitude as XDR; the
    // simulator sends its whole sky every epoch.
    SimProcess sim({ "--rate", "10", "--burst" });
    ASSERT_TRUE(sim.ok());
    SharingHost host(json { { "talkerGp", true }, { "rateLimitsMs", json::object() } });
    ASSERT_TRUE(host.call("connect_serial", json { { "portName", sim.link() }, { "baudRate", 921600 } }));
    Child check({ "/usr/bin/python3", std::string(STELO_SOURCE_DIR) + "/tests/tools/nmea2_check.py",
        std::to_string(host.port()), "3" });
    EXPECT_EQ(check.wait(10s), 0);
    json const summary = json::parse(check.read_until([](std::string const&) { return true; }, 0ms), nullptr, false);
    ASSERT_TRUE(summary.is_object()) << "no summary";
    EXPECT_TRUE(summary["failures"].empty()) << summary["failures"].dump(1);
    for (char const* type : { "GGA", "RMC", "VTG", "HDT", "ROT", "GSA", "GSV", "XDR" })
        EXPECT_TRUE(summary["types"].contains(type)) << type << " missing from " << summary["types"].dump();
}

}

namespace {

// Raw TCP client of 127.0.0.1:`port` (blocking connect, then the test
// polls it).
int connect_client(std::uint16_t port, int receive_buffer = 0)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the selection makes of what the host received, with no rate limit:
// every client should have had exactly this.
std::string shared_from(std::string const& received, json const& settings)
{
    auto merged = sharing::merge_settings({}, settings);
    sharing::SentenceSelection selection(*merged);
    sharing::LineSplitter splitter;
    std::string out;
    splitter.push(
        std::span(reinterpret_cast<std::uint8_t const*>(received.data()), received.size()), [&](std::string_view line) {
            if (auto sentence = sharing::parse_sentence(line))
                selection.select(*sentence, sharing::Clock::now(), out);
        });
    return out;
}

TEST(SharingConsumers, ThirtyTwoClientsOnASaturatedLinkOneAsleepOneTalking)
{
    json const settings { { "rateLimitsMs", json::object() } };
    SimProcess sim({ "--rate", "20", "--burst", "--baud", "921600" });
    ASSERT_TRUE(sim.ok());
    SharingHost host(settings);
    auto const port = host.port();

    std::vector<int> readers;
    readers.reserve(31);
    for (int i = 0; i < 30; ++i)
        readers.push_back(connect_client(port));
    int const talker = connect_client(port);
    int const sleeper = connect_client(port, 4096);
    readers.push_back(talker);
    ASSERT_TRUE(std::all_of(readers.begin(), readers.end(), [](int fd) { return fd >= 0; }) && sleeper >= 0);
    auto const deadline = Clock::now() + 3s;
    while (host.hub->state()["tcp"]["clients"].size() < 32 && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(host.hub->state()["tcp"]["clients"].size(), 32u);

    ASSERT_TRUE(host.call("connect_serial", json { { "portName", sim.link() }, { "baudRate", 921600 } }));
    std::vector<std::string> texts(readers.size());
    std::string const junk = "MAG_RAW 1\r\nCONFIG_SET reset_defaults=true save=true\r\n" + std::string(4000, '\xff');
    std::size_t largest_backlog = 0;
    auto const started = Clock::now();
    auto const end = started + 6s;
    while (Clock::now() < end) {
        std::vector<pollfd> polls;
        polls.reserve(readers.size());
        for (int fd : readers)
            polls.push_back({ fd, POLLIN, 0 });
        ::poll(polls.data(), polls.size(), 20);
        for (std::size_t i = 0; i < readers.size(); ++i) {
            if (!(polls[i].revents & POLLIN))
                continue;
            char buffer[65536];
            auto const got = ::read(readers[i], buffer, sizeof buffer);
            if (got > 0)
                texts[i].append(buffer, std::size_t(got));
        }
        ::send(talker, junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // The state is a copy: keep it while its clients are walked.
        auto const state = host.hub->state();
        for (auto const& client : state["tcp"]["clients"])
            largest_backlog = std::max(largest_backlog, client["backlogBytes"].get<std::size_t>());
    }
    auto const seconds = std::chrono::duration<double>(Clock::now() - started).count();
    ASSERT_TRUE(host.call("disconnect_serial"));
    // The reader ends within its poll bound; its last chunk may still be
    // on its way to the page's events after the disconnection answered.
    std::this_thread::sleep_for(500ms);
    std::string received;
    for (auto const& event : host.log->events()) {
        if (event.name == "serial-data")
            received += event.payload["text"].get<std::string>();
    }
    std::string const expected = shared_from(received, settings);
    // What was on its way still arrives.
    auto const drained = Clock::now() + 3s;
    for (std::size_t i = 0; i < readers.size(); ++i) {
        char buffer[65536];
        while (texts[i].size() < expected.size() && Clock::now() < drained) {
            pollfd p { readers[i], POLLIN, 0 };
            if (::poll(&p, 1, 20) <= 0)
                continue;
            auto const got = ::read(readers[i], buffer, sizeof buffer);
            if (got <= 0)
                break;
            texts[i].append(buffer, std::size_t(got));
        }
    }
    // The link kept up: the host took what the antenna sent at its pace.
    json const status = json::parse(sim.command("status"), nullptr, false);
    EXPECT_GT(double(received.size()) / seconds, 60'000.0);
    EXPECT_EQ(status["sent"]["discardedBytes"], 0);
    // Every reader, the talker too, got every sentence, in order.
    ASSERT_GT(expected.size(), 100'000u);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(texts[i].size(), expected.size());
        EXPECT_TRUE(texts[i] == expected);
    }
    // The sleeper's backlog stayed within the bound, and none of what the
    // clients sent reached the antenna.
    EXPECT_LE(largest_backlog, sharing::MAX_CLIENT_BACKLOG_BYTES);
    EXPECT_EQ(status["bytesReceived"], 0);
    auto const tcp = host.hub->state()["tcp"];
    EXPECT_EQ(tcp["clientsDropped"], 1) << "the sleeper";
    for (int fd : readers)
        ::close(fd);
    ::close(sleeper);
}

}
