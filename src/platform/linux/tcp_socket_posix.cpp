/*
 * Resolves a host name, tries its addresses in turn and wraps the first connected descriptor in a
 * TcpSocket. Reads and writes share one pattern: try the system call, and when it would block,
 * wait in posix::wait_for until the descriptor is ready, the deadline passes or the stop flag is
 * raised, then try again. The deadline is fixed once per call, so retries do not extend it. System
 * errors leave as values carrying the system's message text.
 */
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "poll_wait_posix.h"
#include "tcp_socket.h"

namespace ntrip {

namespace {

using Clock = std::chrono::steady_clock;

std::string system_reason(int error) { return std::system_category().message(error); }

// The descriptor is non-blocking: every wait is a bounded poll instead of a
// blocking call, which gives the time-outs and lets a stop flag be seen.
class PosixTcpSocket final : public TcpSocket {
public:
    // Takes ownership of `fd`, which must already be non-blocking: otherwise recv() or send()
    // could hang past the deadline and the stop flag.
    PosixTcpSocket(int fd, std::chrono::milliseconds receive_timeout)
        : m_fd(fd)
        , m_receive_timeout(receive_timeout)
    {
    }
    ~PosixTcpSocket() override { ::close(m_fd); }
    PosixTcpSocket(PosixTcpSocket const&) = delete;
    PosixTcpSocket& operator=(PosixTcpSocket const&) = delete;

    // Tries recv() before waiting, so bytes already queued are returned even with a zero time-out
    // or a raised stop flag. Returns as soon as some bytes arrive, without waiting to fill the
    // buffer.
    ReadOutcome read(std::span<std::uint8_t> buffer, std::atomic<bool> const* stop) override
    {
        auto const deadline = Clock::now() + m_receive_timeout;
        for (;;) {
            ssize_t const n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
            if (n > 0)
                return { ReadStatus::Data, static_cast<std::size_t>(n), {} };
            if (n == 0)
                return { ReadStatus::Closed, 0, {} };
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return { ReadStatus::Failed, 0, system_reason(errno) };
            switch (posix::wait_for(m_fd, POLLIN, deadline, stop, STOP_POLL_INTERVAL)) {
            case posix::WaitResult::Ready: break;
            case posix::WaitResult::TimedOut: return { ReadStatus::TimedOut, 0, system_reason(ETIMEDOUT) };
            case posix::WaitResult::Stopped: return { ReadStatus::Stopped, 0, {} };
            case posix::WaitResult::Failed: return { ReadStatus::Failed, 0, system_reason(errno) };
            }
        }
    }

    // Success means the kernel took every byte, not that the peer has read them. After a failure a
    // first part may already have gone out, and its size is not reported.
    app::Status write_all(
        std::span<std::uint8_t const> bytes, std::atomic<bool> const* stop, std::chrono::milliseconds limit) override
    {
        // The limit covers the whole buffer: with 10 s, a first wait of 7 s leaves 3 s for the
        // rest.
        auto const deadline = std::chrono::steady_clock::now() + limit;
        std::size_t done = 0;
        while (done < bytes.size()) {
            // MSG_NOSIGNAL: a caster that went away must give an error, not SIGPIPE.
            ssize_t const n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0)
                return app::failure("send() n'a accepté aucun octet");
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return app::failure(system_reason(errno));
            auto const waited = posix::wait_for(m_fd, POLLOUT, deadline, stop, STOP_POLL_INTERVAL);
            if (waited == posix::WaitResult::Stopped)
                return app::failure(SEND_STOPPED);
            if (waited == posix::WaitResult::TimedOut)
                return app::failure(SEND_TIMED_OUT);
            if (waited == posix::WaitResult::Failed)
                return app::failure(system_reason(errno));
        }
        return {};
    }

    void set_receive_timeout(std::chrono::milliseconds timeout) override { m_receive_timeout = timeout; }
    std::chrono::milliseconds receive_timeout() const override { return m_receive_timeout; }

    app::Result<std::unique_ptr<TcpSocket>> duplicate() override
    {
        // The copy gets its own descriptor, so each object closes its own, but both refer to the
        // same connection and share its non-blocking flag. The receive time-out is copied and can
        // then differ between the two.
        int const fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return app::failure("fcntl(F_DUPFD_CLOEXEC): " + system_reason(errno));
        return std::unique_ptr<TcpSocket>(std::make_unique<PosixTcpSocket>(fd, m_receive_timeout));
    }

    std::intptr_t native_handle() const override { return m_fd; }

private:
    int const m_fd;
    std::chrono::milliseconds m_receive_timeout;
};

// Connects one address within `timeout`; returns the descriptor or errno.
std::expected<int, int> connect_one(addrinfo const& address, std::chrono::milliseconds timeout)
{
    int const fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0)
        return std::unexpected(errno);
    // The error comes in by value, so errno is read before close() can overwrite it.
    auto fail = [fd](int error) {
        ::close(fd);
        return std::unexpected(error);
    };
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return fd;
    // After EINTR the connection attempt goes on in the background, just as after EINPROGRESS, so
    // both cases wait below instead of calling connect() again.
    if (errno != EINPROGRESS && errno != EINTR)
        return fail(errno);
    // With no stop flag to look at, the whole time-out serves as the polling interval.
    switch (posix::wait_for(fd, POLLOUT, Clock::now() + timeout, nullptr, timeout)) {
    case posix::WaitResult::Ready: break;
    case posix::WaitResult::TimedOut: return fail(ETIMEDOUT);
    default: return fail(errno);
    }
    // Writable only means the attempt has ended. SO_ERROR tells how: 0 when connected, otherwise
    // an errno value such as ECONNREFUSED.
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) < 0)
        return fail(errno);
    if (pending != 0)
        return fail(pending);
    return fd;
}

}

// The time-out applies to each address: three silent ones at 5 s can take 15 s, and name
// resolution comes on top. It also becomes the socket's first receive time-out.
std::expected<std::unique_ptr<TcpSocket>, ConnectError> connect_tcp(
    std::string const& host, std::uint16_t port, std::chrono::milliseconds timeout)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string const service = std::to_string(port);
    int const rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0 || !found) {
        if (found)
            ::freeaddrinfo(found);
        return std::unexpected(ConnectError { ConnectError::Kind::Resolve, ::gai_strerror(rc) });
    }
    std::string last_reason;
    for (addrinfo const* address = found; address; address = address->ai_next) {
        auto fd = connect_one(*address, timeout);
        if (!fd) {
            // Overwritten on each failure, so the caller sees the reason of the last address
            // tried.
            last_reason = system_reason(fd.error());
            continue;
        }
        ::freeaddrinfo(found);
        int const on = 1;
        (void)::setsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // a failure only costs latency
        return std::make_unique<PosixTcpSocket>(*fd, timeout);
    }
    ::freeaddrinfo(found);
    return std::unexpected(ConnectError { ConnectError::Kind::Connect, last_reason });
}

}
