#include "serial_port.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "serial_baud_termios2.h"
#include "serial_fd_posix.h"

namespace app {

namespace {

using serial_fd::os_error;
using serial_fd::poll_one;
using serial_fd::system_message;

class TermiosPort final : public SerialPort {
public:
    TermiosPort(int fd, std::uint32_t baud_rate)
        : m_fd(fd)
        , m_baud_rate(baud_rate)
    {
    }
    TermiosPort(TermiosPort const&) = delete;
    TermiosPort& operator=(TermiosPort const&) = delete;

    ~TermiosPort() override
    {
        // The exclusive flag belongs to the tty, not to this descriptor: on
        // a pseudo-terminal it would outlive us and refuse the next open.
        ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
    }

    Result<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer) override
    {
        short revents = 0;
        int ready = poll_one(m_fd, POLLIN, PORT_TIMEOUT_MS, revents);
        if (ready < 0)
            return failure(os_error(errno));
        if (ready == 0)
            return std::optional<std::size_t>();
        if (revents & POLLNVAL)
            return failure(os_error(EBADF));
        ssize_t n;
        do
            n = ::read(m_fd, buffer.data(), buffer.size());
        while (n < 0 && errno == EINTR);
        if (n > 0)
            return std::optional<std::size_t>(static_cast<std::size_t>(n));
        if (n < 0 && errno != EAGAIN)
            return failure(os_error(errno));
        // A tty only reports end of file, or readiness with nothing to read,
        // once the other side has hung up; treat it as the link failure it
        // is rather than spinning on empty reads.
        if (n == 0 || (revents & (POLLHUP | POLLERR)))
            return failure(os_error(EIO));
        return std::optional<std::size_t>();
    }

    bool wait_readable(int timeout_ms) const override
    {
        short revents = 0;
        // Errors and hang-ups count as readable: the read that follows
        // reports them.
        return poll_one(m_fd, POLLIN, timeout_ms, revents) != 0;
    }

    void release_exclusive() const override { ::ioctl(m_fd, TIOCNXCL); }

    Status write_all(std::span<std::uint8_t const> bytes) override
    {
        return serial_fd::write_all(m_fd, bytes, PORT_TIMEOUT_MS, EIO,
            [this](std::uint8_t const* data, std::size_t size) { return ::write(m_fd, data, size); });
    }

    Status drain() override
    {
        // tcdrain() has no time-out: a Bluetooth link whose far end stopped
        // reading would block it, and with it every writer and the reader
        // waiting on the port lock. So wait for the output queue ourselves,
        // giving up when it makes no progress for one write time-out, and
        // call tcdrain() only once the queue is empty.
        using clock = std::chrono::steady_clock;
        int last_queued = -1;
        auto last_progress = clock::now();
        for (;;) {
            int queued = 0;
            if (::ioctl(m_fd, TIOCOUTQ, &queued) < 0) {
                if (errno == EINTR)
                    continue;
                return failure(os_error(errno));
            }
            if (queued <= 0)
                break;
            auto const now = clock::now();
            if (queued != last_queued) {
                last_queued = queued;
                last_progress = now;
            } else if (now - last_progress > std::chrono::milliseconds(PORT_TIMEOUT_MS)) {
                return failure(os_error(ETIMEDOUT));
            }
            // Sleep about as long as the queue takes to leave at this rate.
            long long wait_us = m_baud_rate ? 10'000'000LL * queued / m_baud_rate : 10'000;
            std::this_thread::sleep_for(std::chrono::microseconds(std::clamp(wait_us, 200LL, 10'000LL)));
        }
        int rc;
        do
            rc = ::tcdrain(m_fd);
        while (rc < 0 && errno == EINTR);
        if (rc < 0)
            return failure(os_error(errno));
        return {};
    }

private:
    int m_fd;
    std::uint32_t m_baud_rate;
};

// Raw 8N1, receiver on, modem status ignored, no flow control of any kind.
int configure_raw_8n1(int fd)
{
    termios tio {};
    if (::tcgetattr(fd, &tio) < 0)
        return errno;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) < 0)
        return errno;
    return 0;
}

// The rates termios names, for a system without the arbitrary-rate
// interface.
struct StandardRate {
    std::uint32_t baud;
    speed_t speed;
};
constexpr StandardRate STANDARD_RATES[] = {
    { 1200, B1200 },
    { 2400, B2400 },
    { 4800, B4800 },
    { 9600, B9600 },
    { 19200, B19200 },
    { 38400, B38400 },
    { 57600, B57600 },
    { 115200, B115200 },
    { 230400, B230400 },
    { 460800, B460800 },
    { 500000, B500000 },
    { 576000, B576000 },
    { 921600, B921600 },
    { 1000000, B1000000 },
    { 1152000, B1152000 },
    { 1500000, B1500000 },
    { 2000000, B2000000 },
};

// Sets a standard rate through termios; returns 0 or an errno, and the rate
// the driver reports back in `applied`.
int apply_standard_baud_rate(int fd, std::uint32_t baud_rate, std::int64_t& applied)
{
    auto const* rate = std::ranges::find(STANDARD_RATES, baud_rate, &StandardRate::baud);
    if (rate == std::ranges::end(STANDARD_RATES))
        return EINVAL;
    termios tio {};
    if (::tcgetattr(fd, &tio) < 0)
        return errno;
    ::cfsetispeed(&tio, rate->speed);
    ::cfsetospeed(&tio, rate->speed);
    if (::tcsetattr(fd, TCSANOW, &tio) < 0 || ::tcgetattr(fd, &tio) < 0)
        return errno;
    auto const* got = std::ranges::find(STANDARD_RATES, ::cfgetospeed(&tio), &StandardRate::speed);
    applied = got == std::ranges::end(STANDARD_RATES) ? 0 : got->baud;
    return 0;
}

// The rate is refused when the driver answers with an error or quietly
// falls back to another rate (several USB adapters do).
int apply_baud_rate(int fd, std::uint32_t baud_rate)
{
    std::int64_t applied = 0;
    if (int error = platform::set_baud_rate(fd, baud_rate)) {
        // Without the arbitrary-rate interface (user-mode emulators of
        // another architecture answer ENOSYS) the standard rates still work.
        if (error != ENOSYS)
            return error;
        if (int standard_error = apply_standard_baud_rate(fd, baud_rate, applied))
            return standard_error;
    } else {
        applied = platform::applied_baud_rate(fd);
    }
    if (applied < 0)
        return static_cast<int>(-applied);
    std::int64_t const wanted = baud_rate;
    std::int64_t const deviation = applied > wanted ? applied - wanted : wanted - applied;
    if (deviation * 20 > wanted) // more than 5 %: more than a UART's divisor error
        return EINVAL;
    return 0;
}

int configure(int fd, std::uint32_t baud_rate)
{
    // Set the exclusive flag so no further open of the tty succeeds, and take
    // an advisory lock because the flag does not stop a privileged process.
    if (::flock(fd, LOCK_EX | LOCK_NB) < 0)
        return errno == EWOULDBLOCK ? EBUSY : errno;
    if (::ioctl(fd, TIOCEXCL) < 0)
        return errno;
    int error = configure_raw_8n1(fd);
    if (!error)
        error = apply_baud_rate(fd, baud_rate);
    if (error) {
        ::ioctl(fd, TIOCNXCL);
        return error;
    }
    // The kernel raises DTR and RTS on open; the antenna expects them low.
    // Devices without modem lines (pseudo-terminals, some Bluetooth ttys)
    // refuse the request, which is fine.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &lines);
    return 0;
}

}

Result<std::unique_ptr<SerialPort>> open_serial_port(std::string const& name, std::uint32_t baud_rate)
{
    auto port = open_serial_device(name, baud_rate);
    if (!port)
        return failure(std::move(port.error().text));
    return std::move(*port);
}

std::expected<std::unique_ptr<SerialPort>, PortOpenFailure> open_serial_device(
    std::string const& name, std::uint32_t baud_rate)
{
    // O_NOCTTY: the antenna must never become our controlling terminal.
    // O_NONBLOCK: neither open nor I/O may wait for carrier; every wait goes
    // through poll() with a time-out instead.
    int fd;
    do
        fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int const error = errno;
        return std::unexpected(PortOpenFailure { system_message(error), error });
    }
    if (int error = configure(fd, baud_rate)) {
        ::close(fd);
        return std::unexpected(PortOpenFailure { system_message(error), error });
    }
    return std::unique_ptr<SerialPort>(std::make_unique<TermiosPort>(fd, baud_rate));
}

}
