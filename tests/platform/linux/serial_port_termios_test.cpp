/*
 * Opens pseudo-terminals through the serial layer and checks each port from both sides: settings
 * are read back through the pair's own descriptor, bytes are exchanged with the antenna side, and
 * errors are compared as exact text. Each test builds its own PtyPair, so none depends on what
 * another left behind.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "lib/serial_port.h"
#include "lib/serial_test_support.h"
#include "platform/linux/serial_baud_termios2.h"

namespace {

using namespace serial_test;

// Gives the text expected when a system call fails, number included: for EIO on Linux it ends in "
// (os error 5)". The refused second open is compared without this suffix.
std::string os_error(int error)
{
    return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

TEST(SerialPortTermios, OpensRaw8N1WithoutFlowControlAtAnyRate)
{
    // The first three rates have a Bxxx constant in termios; 250000 and 1234567 have none.
    for (std::uint32_t baud : { 9600u, 115200u, 921600u, 250000u, 1234567u }) {
        SCOPED_TRACE(baud);
        PtyPair pty;
        auto port = app::open_serial_port(pty.path(), baud);
        ASSERT_TRUE(port) << port.error();

        // The settings belong to the tty, so the pair's own descriptor sees them.
        termios tio {};
        ASSERT_EQ(::tcgetattr(pty.held_device(), &tio), 0);
        // CSIZE covers several bits and CS7 shares one with CS8, so the whole masked value is
        // compared.
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP), 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(platform::applied_baud_rate(pty.held_device()), baud);
    }
}

TEST(SerialPortTermios, SecondOpenIsRefusedUntilTheFirstCloses)
{
    PtyPair pty;
    auto first = app::open_serial_port(pty.path(), 115200);
    ASSERT_TRUE(first) << first.error();

    // Refused whether or not the test runs as root (the advisory lock) and
    // with the system's text alone.
    auto second = app::open_serial_port(pty.path(), 115200);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), std::system_category().message(EBUSY));

    // Resets the owned pointer, not the result around it: `first` still tests true afterwards but
    // holds null.
    first->reset();
    auto third = app::open_serial_port(pty.path(), 115200);
    EXPECT_TRUE(third) << third.error();
}

TEST(SerialPortTermios, ReadsWhatArrivesAndTimesOutQuietly)
{
    PtyPair pty;
    auto port = app::open_serial_port(pty.path(), 115200);
    ASSERT_TRUE(port) << port.error();
    std::uint8_t buffer[1024];

    auto const start = std::chrono::steady_clock::now();
    auto idle = (*port)->read(buffer);
    auto const waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(idle) << idle.error();
    // An idle read succeeds with an empty optional; only a real failure makes the result itself
    // false.
    EXPECT_FALSE(*idle) << "nothing was sent, yet the read returned data";
    // The lower bound proves that the read waits, so a loop around it does not spin.
    EXPECT_GE(waited, 150ms);
    EXPECT_LT(waited, 2s);

    ASSERT_TRUE(pty.send("$GPHDT,274.07,T*03\r\n"));
    auto got = (*port)->read(buffer);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), **got), "$GPHDT,274.07,T*03\r\n");
}

TEST(SerialPortTermios, HangUpFailsReadsAndWritesInsteadOfSpinning)
{
    PtyPair pty;
    auto port = app::open_serial_port(pty.path(), 115200);
    ASSERT_TRUE(port) << port.error();
    pty.close_antenna();

    std::uint8_t buffer[64];
    // An empty optional here would look like silence, and a reading loop would never learn of the
    // hang-up.
    auto read = (*port)->read(buffer);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), os_error(EIO));

    std::uint8_t const line[] = { 'I', 'N', 'F', 'O', '\r', '\n' };
    auto write = (*port)->write_all(line);
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), os_error(EIO));
}

TEST(SerialPortTermios, WriteFailsWhenTheDeviceTakesNothingWithinTheTimeOut)
{
    PtyPair pty; // the antenna side never reads
    auto port = app::open_serial_port(pty.path(), 115200);
    ASSERT_TRUE(port) << port.error();

    // 1048576 bytes are far more than a pseudo-terminal queues, so the write must stall part of
    // the way through.
    std::vector<std::uint8_t> flood(1 << 20, 'x');
    auto const start = std::chrono::steady_clock::now();
    auto write = (*port)->write_all(flood);
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), "failed to write whole buffer");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

    // Once the antenna reads again the port works.
    pty.receive(1 << 20, 200ms);
    std::uint8_t const line[] = { 'O', 'K', '\r', '\n' };
    EXPECT_TRUE((*port)->write_all(line));
    EXPECT_TRUE((*port)->drain());
}

}
