// The virtual serial port and the UDP broadcast, read as other programs
// read them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>

#include "environment_test_support.h"
#include "sharing_test_support.h"

namespace {

using namespace sharing_test;

std::string const GGA = checked("GNGGA,123519.00,4807.038,N,01131.000,E,4,12,0.7,545.4,M,46.9,M,1.0,0000");

// Reads `fd` until `bytes` arrived or `limit` passed.
std::string read_some(int fd, std::size_t bytes, std::chrono::milliseconds limit = 3000ms)
{
    std::string text;
    auto const end = Clock::now() + limit;
    while (text.size() < bytes && Clock::now() < end) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char buffer[4096];
        auto const got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, std::size_t(got));
    }
    return text;
}

TEST(SharingSerial, AProgramOpeningThePathReadsTheSentencesAndWhatItWritesIsDropped)
{
    auto const runtime = std::filesystem::temp_directory_path() / ("stelo-share-run-" + std::to_string(::getpid()));
    std::filesystem::remove_all(runtime);
    std::filesystem::create_directories(runtime);
    environment_test::set("XDG_RUNTIME_DIR", runtime.string());
    {
        Hub hub(json { { "serial", { { "enabled", true } } } });
        auto const serial = hub.hub->state()["serial"];
        ASSERT_TRUE(serial["active"]) << serial.dump();
        std::string const path = (runtime / "corvel-stelo" / "nmea").string();
        EXPECT_EQ(serial["path"], path);
        EXPECT_EQ(std::filesystem::read_symlink(path).string(), serial["device"].get<std::string>());
        // Only the user reaches the folder.
        EXPECT_EQ(std::filesystem::status(runtime / "corvel-stelo").permissions(), std::filesystem::perms::owner_all);

        // What waited while nobody read does not fill the port for good.
        for (int i = 0; i < 200; ++i)
            feed(*hub.hub, GGA);
        int const fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios mode {};
        ::tcgetattr(fd, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(fd, TCSANOW, &mode);
        ::tcflush(fd, TCIFLUSH);
        std::string const junk = "CONFIG_SET reset_defaults=true save=true\r\n";
        ASSERT_EQ(::write(fd, junk.data(), junk.size()), ssize_t(junk.size()));
        feed(*hub.hub, GGA);
        EXPECT_EQ(read_some(fd, GGA.size()), GGA);
        ::close(fd);
        // Closed and opened again, the port goes on.
        int const again = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(again, 0);
        ::tcflush(again, TCIFLUSH);
        feed(*hub.hub, GGA);
        EXPECT_EQ(read_some(again, GGA.size()), GGA);
        ::close(again);

        hub.hub->set(json { { "serial", { { "enabled", false } } } });
        EXPECT_FALSE(std::filesystem::is_symlink(path));
    }
    environment_test::unset("XDG_RUNTIME_DIR");
    Hub without(json { { "serial", { { "enabled", true } } } });
    EXPECT_EQ(without.hub->state()["serial"]["failure"],
        "Port série virtuel indisponible : XDG_RUNTIME_DIR n'est pas défini");
    std::filesystem::remove_all(runtime);
}

TEST(SharingUdp, AnInterfaceThatIsNotThereIsSaid)
{
    Hub hub(json { { "udp", { { "enabled", true }, { "interface", "nosuch0" } } } });
    auto const udp = hub.hub->state()["udp"];
    EXPECT_FALSE(udp["active"]);
    EXPECT_EQ(udp["failure"], "Interface réseau introuvable : nosuch0");
}

}
