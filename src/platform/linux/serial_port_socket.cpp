#include "../../lib/serial_port.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace app {

namespace {

std::string os_error(int error)
{
    return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

int poll_one(int fd, short events, int timeout_ms, short& revents)
{
    pollfd entry { fd, events, 0 };
    int rc;
    do
        rc = ::poll(&entry, 1, timeout_ms);
    while (rc < 0 && errno == EINTR);
    revents = entry.revents;
    return rc;
}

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
        std::size_t done = 0;
        while (done < bytes.size()) {
            // No SIGPIPE when the far end is gone: the error is reported.
            ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                return failure(os_error(errno));
            short revents = 0;
            int ready = poll_one(m_fd, POLLOUT, PORT_TIMEOUT_MS, revents);
            if (ready < 0)
                return failure(os_error(errno));
            if (ready == 0)
                return failure("failed to write whole buffer");
            if (!(revents & POLLOUT))
                return failure(os_error(revents & POLLNVAL ? EBADF : ECONNRESET));
        }
        return {};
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
