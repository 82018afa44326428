#include "serial_port.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include "serial_fd_posix.h"

namespace app {

namespace {

using serial_fd::os_error;
using serial_fd::poll_one;

class SocketPort final : public SerialPort {
public:
    SocketPort(int fd, std::shared_ptr<SocketLink> link)
        : m_fd(fd)
        , m_link(std::move(link))
    {
    }
    SocketPort(SocketPort const&) = delete;
    SocketPort& operator=(SocketPort const&) = delete;
    ~SocketPort() override
    {
        if (m_link)
            m_link->forget();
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
            n = ::recv(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n > 0)
            return std::optional<std::size_t>(static_cast<std::size_t>(n));
        if (n == 0)
            return failure(os_error(ECONNRESET)); // the far end closed the link
        if (errno != EAGAIN)
            return failure(os_error(errno));
        if (revents & (POLLHUP | POLLERR))
            return failure(os_error(ECONNRESET));
        return std::optional<std::size_t>();
    }

    // Nothing to release: a socket has no exclusive flag to clear.
    void release_exclusive() const override { }

    bool wait_readable(int timeout_ms) const override
    {
        short revents = 0;
        return poll_one(m_fd, POLLIN, timeout_ms, revents) != 0;
    }

    Status write_all(std::span<std::uint8_t const> bytes) override
    {
        // No SIGPIPE when the far end is gone: the error is reported.
        return serial_fd::write_all(
            m_fd, bytes, PORT_TIMEOUT_MS, ECONNRESET, [this](std::uint8_t const* data, std::size_t size) {
                return ::send(m_fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            });
    }

    // A socket's send queue is the link's own: what was written has been
    // handed over, and the link paces it without a line speed to wait on.
    Status drain() override { return {}; }

private:
    int m_fd;
    std::shared_ptr<SocketLink> m_link;
};

}

void SocketLink::shut_down()
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

void SocketLink::forget()
{
    std::lock_guard lock(m_mutex);
    m_fd = -1;
}

std::unique_ptr<SerialPort> socket_serial_port(int fd, std::shared_ptr<SocketLink> link)
{
    return std::make_unique<SocketPort>(fd, std::move(link));
}

}
