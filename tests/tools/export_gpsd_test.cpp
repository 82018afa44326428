// A recording's GPX export against gpsd's: the simulator plays the recording
// on its pseudo-terminal, gpsd reads it and gpxlogger writes what gpsd
// reports; every position gpxlogger logs is one of the export's.

#include <gtest/gtest.h>

#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sstream>

#include "analysis/recording_fixture.h"
#include "sim_test_support.h"
#include "track_export.h"

namespace {

using namespace sim_test;
using namespace analysis_test;

bool on_path(char const* program)
{
    std::string const command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// A helper program of the test, ended (SIGTERM, then SIGKILL) when dropped.
class Child {
public:
    explicit Child(std::vector<std::string> args)
    {
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t const parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            int const null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Child() { stop(); }
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;

    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

// A loopback port free a moment ago.
int free_port()
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "no free loopback port";
        ::close(fd);
        return 0;
    }
    int const port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

std::set<std::pair<std::string, std::string>> positions(std::string const& gpx_path)
{
    std::ifstream in(gpx_path);
    std::stringstream text;
    text << in.rdbuf();
    std::string const gpx = text.str();
    std::set<std::pair<std::string, std::string>> found;
    std::regex const trkpt(R"re(<trkpt lat="([-0-9.]+)" lon="([-0-9.]+)")re");
    for (std::sregex_iterator it(gpx.begin(), gpx.end(), trkpt), end; it != end; ++it) {
        // Nine decimals, gpxlogger's own precision.
        char lat[32];
        char lon[32];
        std::snprintf(lat, sizeof lat, "%.9f", std::stod((*it)[1]));
        std::snprintf(lon, sizeof lon, "%.9f", std::stod((*it)[2]));
        found.emplace(lat, lon);
    }
    return found;
}

TEST(ExportAgainstGpsd, GpxloggerLogsThePositionsOfTheExport)
{
    if (!on_path("gpsd") || !on_path("gpxlogger"))
        GTEST_SKIP() << "gpsd or gpxlogger is not installed";
    TempFolder folder;
    std::string const recording = folder.file("recording");
    write_recording(recording, capture_lines(capture_path("unicore-um621.log")));
    auto exported = analysis::export_recording(recording, analysis::TrackFormat::Gpx, folder.file("ours.gpx"));
    ASSERT_TRUE(exported) << exported.error();
    auto const ours = positions(folder.file("ours.gpx"));
    ASSERT_GT(ours.size(), 10u);

    SimProcess sim({ "--replay", recording, "--rate", "10" });
    ASSERT_TRUE(sim.ok());
    std::string const port = std::to_string(free_port());
    // Read-only (-b): gpsd must not reconfigure the "receiver"; -n reads it
    // before any client asks.
    Child gpsd({ "gpsd", "-N", "-n", "-b", "-S", port, "-F", folder.file("gpsd.sock"), sim.link() });
    std::this_thread::sleep_for(500ms);
    std::string const theirs_path = folder.file("theirs.gpx");
    Child gpxlogger({ "gpxlogger", "-f", theirs_path, "localhost:" + port });

    // The capture loses its fix for four seconds; two rounds of the replay
    // (2 s each at 10 epochs a second) give every fixed epoch a chance.
    std::set<std::pair<std::string, std::string>> theirs;
    auto const deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(250ms);
        theirs = positions(theirs_path);
        if (theirs.size() >= ours.size())
            break;
    }
    gpxlogger.stop();
    theirs = positions(theirs_path);
    ASSERT_GE(theirs.size(), ours.size() / 2) << "gpxlogger logged too little";
    for (auto const& p : theirs)
        EXPECT_TRUE(ours.contains(p)) << "gpsd reported " << p.first << ", " << p.second
                                      << ", which the export does not have";
}

}
