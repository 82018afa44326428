// The virtual serial port and the UDP broadcast, read as other programs
// read them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "environment_test_support.h"
#include "sharing_test_support.h"

namespace {

using namespace sharing_test;

// Two different sentences, so that the serial test can tell what was sent after the port was
// opened from what was waiting there before.
std::string const GGA = checked("GNGGA,123519.00,4807.038,N,01131.000,E,4,12,0.7,545.4,M,46.9,M,1.0,0000");
std::string const HDT = checked("GNHDT,271.5,T");

// Reads `fd` until `bytes` arrived or `limit` passed.
std::string read_some(int fd, std::size_t bytes, std::chrono::milliseconds limit = 3000ms)
{
    // Can return more than `bytes`, since a read takes whatever is there, up to the buffer's size.
    // It returns less when the time runs out, the other end closes or the read fails.
    std::string text;
    auto const end = Clock::now() + limit;
    while (text.size() < bytes && Clock::now() < end) {
        pollfd p { fd, POLLIN, 0 };
        // Waits in slices of 20 ms, so the limit is checked often. A timeout or an interrupted
        // poll just tries again.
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

// Reads `fd` until what arrived ends with `last`, or 3 s pass.
std::string read_until_end(int fd, std::string const& last)
{
    // Asking for one byte makes read_some() return as soon as anything arrives. The end is then
    // tested again after each piece, however the sentence was split.
    std::string text;
    auto const end = Clock::now() + 3000ms;
    while (!text.ends_with(last) && Clock::now() < end)
        text += read_some(fd, 1, 50ms);
    return text;
}

TEST(SharingSerial, AProgramOpeningThePathReadsTheSentencesAndWhatItWritesIsDropped)
{
    // The process number keeps runs side by side apart; what an earlier run with the same number
    // left is removed first.
    auto const runtime = std::filesystem::temp_directory_path() / ("stelo-share-run-" + std::to_string(::getpid()));
    std::filesystem::remove_all(runtime);
    std::filesystem::create_directories(runtime);
    // Must be set before the Hub is built, because the port's path is derived from it when the
    // output starts. The inner block ends the hub before the variable is removed.
    environment_test::set("XDG_RUNTIME_DIR", runtime.string());
    {
        Hub hub(json { { "serial", { { "enabled", true } } } });
        auto const serial = hub.hub->state()["serial"];
        ASSERT_TRUE(serial["active"]) << serial.dump();
        std::string const path = (runtime / "corvel-stelo" / "nmea").string();
        EXPECT_EQ(serial["path"], path);
        // The stable path is a link to a device whose name can change from run to run; the state
        // reports both.
        EXPECT_EQ(std::filesystem::read_symlink(path).string(), serial["device"].get<std::string>());
        // Only the user reaches the folder.
        EXPECT_EQ(std::filesystem::status(runtime / "corvel-stelo").permissions(), std::filesystem::perms::owner_all);

        // What waited while nobody read does not fill the port for good:
        // a program opening it later reads what comes next.
        for (int i = 0; i < 400; ++i)
            feed(*hub.hub, GGA);
        // Waits until sentences have gone out with no reader on the port, so that the opening
        // below really comes after them.
        ASSERT_TRUE(eventually([&] { return hub.hub->state()["serial"]["sentencesSent"] > 0; }));
        // O_NOCTTY keeps the virtual terminal from becoming this process's controlling terminal.
        int const fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // A line shaped like a command for the antenna. The port must take all of it, and the
        // sharing must go on as before.
        std::string const junk = "CONFIG_SET reset_defaults=true save=true\r\n";
        ASSERT_EQ(::write(fd, junk.data(), junk.size()), ssize_t(junk.size()));
        feed(*hub.hub, HDT);
        // Only the end is compared, since GGA sentences from the loop above may still be waiting
        // in front of HDT.
        EXPECT_TRUE(read_until_end(fd, HDT).ends_with(HDT));
        ::close(fd);
        // Closed and opened again, the port goes on.
        int const again = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(again, 0);
        feed(*hub.hub, HDT);
        EXPECT_TRUE(read_until_end(again, HDT).ends_with(HDT));
        ::close(again);

        // Switching the output off removes the link at once, while the hub itself is still
        // running.
        hub.hub->set(json { { "serial", { { "enabled", false } } } });
        EXPECT_FALSE(std::filesystem::is_symlink(path));
    }
    environment_test::unset("XDG_RUNTIME_DIR");
    // The setting is accepted all the same, as the Hub constructor checks; the missing variable
    // appears only as a failure text in the state.
    Hub without(json { { "serial", { { "enabled", true } } } });
    EXPECT_EQ(without.hub->state()["serial"]["failure"],
        "Port série virtuel indisponible : XDG_RUNTIME_DIR n'est pas défini");
    std::filesystem::remove_all(runtime);
}

TEST(SharingUdp, AnInterfaceThatIsNotThereIsSaid)
{
    // As with the serial port, the change is accepted and kept. The output stays inactive and its
    // failure names the interface.
    Hub hub(json { { "udp", { { "enabled", true }, { "interface", "nosuch0" } } } });
    auto const udp = hub.hub->state()["udp"];
    EXPECT_FALSE(udp["active"]);
    EXPECT_EQ(udp["failure"], "Interface réseau introuvable : nosuch0");
}

}
