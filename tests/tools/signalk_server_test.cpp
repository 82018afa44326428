// A Signal K server (signalk-server from npm, tests/signalk) as the
// consumer of what the host shares while the simulated antenna streams:
// one connection reads the NMEA 0183 server, another the Signal K stream,
// and its REST API then shows the antenna's position, heading, attitude,
// heave and GNSS quality. Run in a network of its own
// (tests/sharing/in_private_network.sh): the server listens on every
// interface and looks for updates on the internet.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <fstream>

#include "app/command_table.h"
#include "app/sessions.h"
#include "lib/serial_test_support.h"
#include "sharing/sharing_hub.h"
#include "sim_test_support.h"

namespace {

using namespace sim_test;
namespace fs = std::filesystem;

constexpr double PI = 3.14159265358979323846;

// Absolute, from the source tree the test was built from, so the working directory does not
// matter; the test skips itself when nothing exists at this path.
fs::path const SERVER = fs::path(STELO_SOURCE_DIR) / "tests/signalk/node_modules/signalk-server/bin/signalk-server";

// The first executable of the fixed places, as an absolute path: the server is started with
// execve, which does not search PATH. Empty makes the test skip.
std::string node_path()
{
    for (char const* path : { "/usr/bin/node", "/usr/local/bin/node" })
        if (::access(path, X_OK) == 0)
            return path;
    return {};
}

// The Signal K server, on `http_port`, killed by its pid at the end.
class SignalKServer {
public:
    // Returns right after the fork, long before the server listens, so callers must poll it.
    // `config` must already exist: the log file is created inside it.
    SignalKServer(fs::path const& config, std::uint16_t http_port)
    {
        std::vector<std::string> args { node_path(), SERVER.string(), "-c", config.string() };
        std::string const port = "PORT=" + std::to_string(http_port);
        std::string const home = "HOME=" + config.string();
        // argv and env hold bare pointers into args, port and home, which must stay alive and
        // unmoved until the fork.
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // This is the child's whole environment, nothing is inherited: PORT picks the HTTP port,
        // and HOME keeps what the server writes under its home inside the test's folder.
        std::vector<char*> env { const_cast<char*>(port.c_str()), const_cast<char*>(home.c_str()),
            const_cast<char*>("PATH=/usr/bin:/bin"), nullptr };
        std::string const log = (config / "server.log").string();
        m_pid = ::fork();
        // Failures in the child are not reported to the parent: if execve fails it leaves with
        // 127, and the test notices only when its polling runs out of time.
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Close-on-exec applies to this descriptor only; the two copies made by dup2 do not
            // carry the flag and stay open in the server.
            int const out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::execve(argv[0], argv.data(), env.data());
            ::_exit(127);
        }
    }
    ~SignalKServer()
    {
        // The guard matters after a failed fork: m_pid is then -1, and kill(-1) would signal every
        // process the user may signal. The wait has no limit, so the destructor lasts until the
        // server has exited.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would signal and reap the same pid twice.
    SignalKServer(SignalKServer const&) = delete;
    SignalKServer& operator=(SignalKServer const&) = delete;

private:
    pid_t m_pid = -1;
};

// GET `path` from 127.0.0.1:`port`; the body, empty on any failure.
std::string http_get(std::uint16_t port, std::string const& path)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Two seconds for each read, not for the whole reply. A timeout ends the read loop, and what
    // has arrived by then is judged as it stands.
    timeval limit { 2, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        // Asking with HTTP/1.0 makes the server close the connection after its reply, so reading
        // to the end of the stream yields the whole body with no length or chunk handling.
        std::string const request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            char buffer[8192];
            for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
                reply.append(buffer, std::size_t(got));
        }
    }
    ::close(fd);
    // A failed connection or send leaves the reply empty and so fails this same check.
    auto const body = reply.find("\r\n\r\n");
    if (!reply.starts_with("HTTP/1.1 200") || body == std::string::npos)
        return {};
    return reply.substr(body + 4);
}

// The value `path` (dots) of the vessel has from the source whose id
// starts with `source`, or null.
json value_from(json const& vessel, std::string const& path, std::string const& source)
{
    json const* node = &vessel;
    std::size_t start = 0;
    // For "navigation.position" (19 characters) the first pass takes 0 to 10, "navigation", and
    // goes on from 11; the second finds no dot, takes 11 to 19, "position", and sets start to 20,
    // which ends the loop.
    while (start <= path.size()) {
        auto const dot = std::min(path.find('.', start), path.size());
        auto const key = path.substr(start, dot - start);
        if (!node->is_object() || !node->contains(key))
            return nullptr;
        node = &(*node)[key];
        start = dot + 1;
    }
    // Signal K adds "values", keyed by source id, when several sources give the same path; the
    // plain "value" beside it belongs to just one of them.
    if (node->contains("values")) {
        for (auto const& [id, entry] : (*node)["values"].items())
            if (id.starts_with(source))
                return entry["value"];
    }
    // With a single source there is no "values", and "$source" tells whose value it is.
    if (node->value("$source", "").starts_with(source))
        return (*node)["value"];
    return nullptr;
}

TEST(SharingConsumers, SignalKServerShowsTheAntennaFromBothStreams)
{
    if (!std::getenv("STELO_PRIVATE_NETWORK"))
        GTEST_SKIP() << "run by in_private_network.sh";
    if (node_path().empty() || !fs::exists(SERVER))
        GTEST_SKIP() << "Node.js or signalk-server (npm ci in tests/signalk) is missing";

    fs::path const folder = fs::temp_directory_path() / ("stelo-signalk-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "config");
    // The hub gets this store as a raw pointer, so it is declared before the hub and outlives the
    // local reference to it.
    auto store = app::preference_file_at((folder / "sharing.json").string());
    auto registry = std::make_shared<app::StateRegistry>();
    app::AppHandle handle { std::make_shared<serial_test::EventLog>(), registry };
    app::register_sessions(*registry);
    auto hub = std::make_shared<sharing::SharingHub>(
        handle.events_only(), sharing::make_sharing_transport(), store.get(), sharing::make_sharing_transport());
    sharing::install_sharing(handle, hub);
    hub->start();

    SimProcess sim({ "--rate", "5" });
    ASSERT_TRUE(sim.ok());
    ASSERT_TRUE(*app::dispatch("connect_serial", json { { "portName", sim.link() }, { "baudRate", 115200 } }, handle));
    // A copy taken after start(), from which the ports for the server's configuration are read.
    auto const state = hub->state();
    std::uint16_t const nmea_port = state["tcp"]["port"];
    std::uint16_t const signalk_port = state["signalk"]["port"];

    // The server's own outputs stay off: its NMEA and Signal K servers
    // would want the same ports as ours.
    auto provider = [](char const* id, char const* type, std::uint16_t port) {
        // The id is what value_from later matches as the start of a source id. The extra braces
        // inside pipeElements make it an array of one object.
        return json {
            { "id", id }, { "enabled", true },
            { "pipeElements",
                { { { "type", "providers/simple" },
                    { "options",
                        { { "logging", false }, { "type", type },
                            { "subOptions", { { "type", "tcp" }, { "host", "127.0.0.1" }, { "port", port } } } } } } } }
        };
    };
    json const settings = { { "interfaces",
                                { { "nmea-tcp", false }, { "tcp", false }, { "appstore", false }, { "plugins", false },
                                    { "webapps", false }, { "playground", false } } },
        { "mdns", false }, { "ssl", false },
        { "pipedProviders",
            { provider("stelo-nmea", "NMEA0183", nmea_port), provider("stelo-signalk", "SignalK", signalk_port) } } };
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the server starts.
    std::ofstream(folder / "config/settings.json") << settings.dump(2);
    std::ofstream(folder / "config/package.json") << "{}";
    // Between 31000 and 39999: pid 12345 gives 31000 + 3345 = 34345.
    std::uint16_t const http_port = 31000 + ::getpid() % 9000;
    SignalKServer server(folder / "config", http_port);

    json vessel;
    // Each call fetches the vessel anew into `vessel`, which the checks below read. Until the
    // server answers, the empty body parses to a discarded value, not an object, and this is
    // false.
    auto complete = [&] {
        vessel = json::parse(http_get(http_port, "/signalk/v1/api/vessels/self"), nullptr, false);
        return vessel.is_object() && !value_from(vessel, "navigation.attitude", "stelo-signalk").is_null()
            && !value_from(vessel, "environment.heave", "stelo-signalk").is_null()
            && !value_from(vessel, "navigation.position", "stelo-nmea").is_null()
            && !value_from(vessel, "navigation.position", "stelo-signalk").is_null()
            && !value_from(vessel, "navigation.gnss.methodQuality", "stelo-signalk").is_null();
    };
    auto const end = Clock::now() + 60s;
    while (!complete() && Clock::now() < end)
        std::this_thread::sleep_for(500ms);
    std::string log;
    // With '\0' as the delimiter, getline takes the whole log rather than its first line.
    std::getline(std::ifstream(folder / "config/server.log"), log, '\0');
    // Asks once more, so data arriving right at the deadline still counts, and leaves the snapshot
    // that every check below uses.
    ASSERT_TRUE(complete()) << vessel.dump(1).substr(0, 3000) << "\n" << log.substr(0, 3000);

    // The simulated boat sails from 43.27 N 5.30 E; both streams agree.
    for (char const* source : { "stelo-nmea", "stelo-signalk" }) {
        SCOPED_TRACE(source);
        auto const position = value_from(vessel, "navigation.position", source);
        EXPECT_NEAR(position["latitude"].get<double>(), 43.27, 0.05);
        EXPECT_NEAR(position["longitude"].get<double>(), 5.30, 0.05);
        auto const heading = value_from(vessel, "navigation.headingTrue", source);
        // Heading is not among the values waited for, and get<double>() would throw on null.
        ASSERT_TRUE(heading.is_number());
        EXPECT_GE(heading.get<double>(), 0.0);
        // Radians: 350 degrees must appear as about 6.11.
        EXPECT_LT(heading.get<double>(), 2 * PI);
    }
    // Within an epoch or two of each other, the units are Signal K's in both.
    EXPECT_NEAR(value_from(vessel, "navigation.headingTrue", "stelo-signalk").get<double>(),
        value_from(vessel, "navigation.headingTrue", "stelo-nmea").get<double>(), 0.05);
    // In metres per second, as the boat's speed may change between the two updates.
    EXPECT_NEAR(value_from(vessel, "navigation.speedOverGround", "stelo-signalk").get<double>(),
        value_from(vessel, "navigation.speedOverGround", "stelo-nmea").get<double>(), 0.3);
    // The wait above made sure the first is not null, so equality also proves that the NMEA stream
    // delivered one.
    EXPECT_EQ(value_from(vessel, "navigation.gnss.methodQuality", "stelo-signalk"),
        value_from(vessel, "navigation.gnss.methodQuality", "stelo-nmea"));
    EXPECT_EQ(value_from(vessel, "navigation.gnss.satellites", "stelo-signalk"),
        value_from(vessel, "navigation.gnss.satellites", "stelo-nmea"));
    EXPECT_TRUE(value_from(vessel, "navigation.gnss.horizontalDilution", "stelo-signalk").is_number());

    // The attitude reaches the server through the Signal K stream only:
    // its NMEA parser drops the antenna's proprietary sentences.
    auto const attitude = value_from(vessel, "navigation.attitude", "stelo-signalk");
    for (char const* axis : { "roll", "pitch", "yaw" }) {
        ASSERT_TRUE(attitude[axis].is_number()) << attitude;
        EXPECT_LT(std::abs(attitude[axis].get<double>()), 2 * PI) << axis << " in radians";
    }
    EXPECT_TRUE(value_from(vessel, "navigation.attitude", "stelo-nmea").is_null());
    EXPECT_LT(std::abs(value_from(vessel, "environment.heave", "stelo-signalk").get<double>()), 5.0);

    EXPECT_GE(hub->state()["signalk"]["clients"].size(), 1u);
    *app::dispatch("disconnect_serial", json::object(), handle);
    // The test lets go of the hub before deleting the folder that holds its preference file.
    hub.reset();
    fs::remove_all(folder);
}

}
