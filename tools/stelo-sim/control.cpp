/*
 * Answers line commands on a Unix domain stream socket, driven by the caller's poll loop. The
 * caller polls descriptors() and hands each ready one to service(), which accepts clients or reads
 * bytes, cuts them into lines and sends back the handler's reply. Sockets are non-blocking, so
 * only send_all waits for a peer. A handler may call close(), so the client list can change in the
 * middle of service().
 */
#include "control.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace sim {

namespace {

constexpr std::size_t MAX_CLIENTS = 16;
constexpr std::size_t MAX_COMMAND = 8192;

// Replies are short; a client that stops reading for a whole second is
// dropped rather than allowed to stall the antenna.
bool send_all(int fd, std::string const& text)
{
    std::size_t done = 0;
    int waits = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL makes a vanished peer an ordinary send error; otherwise SIGPIPE would by
        // default end the process.
        ssize_t const n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The budget covers the whole reply and is not renewed by progress: 50 waits of up to 20
        // ms, about one second.
        if (n < 0 && errno == EAGAIN && waits++ < 50) {
            pollfd p { fd, POLLOUT, 0 };
            ::poll(&p, 1, 20);
            continue;
        }
        return false;
    }
    return true;
}

}

ControlServer::~ControlServer() { close(); }

app::Status ControlServer::listen(std::string const& path)
{
    // Zero-filled, and the length test keeps one byte spare, so the path copied below without its
    // terminator still ends in a NUL.
    sockaddr_un address {};
    if (path.size() >= sizeof address.sun_path)
        return app::failure("control socket path too long: " + path);
    struct stat st { };
    // lstat does not follow links, so a symbolic link at this path is refused, even one that leads
    // to a socket.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return app::failure(path + " exists and is not a socket");
        ::unlink(path.c_str());
    }
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return app::failure("socket: " + std::system_category().message(errno));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    // The channel can make the antenna read files (replay), so only this
    // user may connect.
    mode_t const old_mask = ::umask(077);
    // bind creates the socket file, so the mask must already be set; it is process-wide, hence
    // restored at once.
    int const bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old_mask);
    if (bound != 0 || ::listen(fd, 8) != 0) {
        // Built before the close below, which could overwrite errno.
        auto text = "control socket " + path + ": " + std::system_category().message(errno);
        ::close(fd);
        return app::failure(text);
    }
    m_listener = fd;
    m_path = path;
    return {};
}

void ControlServer::close()
{
    while (!m_clients.empty())
        drop_client(m_clients.size() - 1);
    if (m_listener >= 0) {
        ::close(m_listener);
        ::unlink(m_path.c_str());
    }
    // Makes a second close() harmless, as when the destructor follows an explicit one: the path is
    // not unlinked again.
    m_listener = -1;
}

std::vector<int> ControlServer::descriptors() const
{
    std::vector<int> out;
    if (m_listener >= 0)
        out.push_back(m_listener);
    for (auto const& c : m_clients)
        out.push_back(c.fd);
    return out;
}

void ControlServer::drop_client(std::size_t index)
{
    ::close(m_clients[index].fd);
    m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(index));
}

void ControlServer::service(int fd, Handler const& handler)
{
    if (fd == m_listener) {
        // Empties the backlog; the usual way out is accept4 failing with EAGAIN.
        for (;;) {
            int const client = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0)
                return;
            if (m_clients.size() >= MAX_CLIENTS) {
                send_all(client, "error too many control clients\n");
                ::close(client);
                continue;
            }
            m_clients.push_back({ client, {} });
        }
    }
    for (std::size_t i = 0; i < m_clients.size(); ++i) {
        if (m_clients[i].fd != fd)
            continue;
        char buffer[4096];
        ssize_t const n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            drop_client(i);
            return;
        }
        if (n < 0)
            return;
        m_clients[i].input.append(buffer, static_cast<std::size_t>(n));
        std::size_t newline;
        // One read may hold several commands or part of one; an unfinished tail stays in input for
        // the next call.
        while ((newline = m_clients[i].input.find('\n')) != std::string::npos) {
            std::string line = m_clients[i].input.substr(0, newline);
            m_clients[i].input.erase(0, newline + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // The handler may close the server (quit); the reply still goes.
            std::string const reply = handler(line) + "\n";
            // If the handler closed the server, m_clients is empty and fd is closed, so index and
            // descriptor are checked before either is used again.
            if (i >= m_clients.size() || m_clients[i].fd != fd)
                return;
            if (!send_all(fd, reply)) {
                drop_client(i);
                return;
            }
        }
        // Complete lines are gone by now, so this limits a single unfinished command.
        if (m_clients[i].input.size() > MAX_COMMAND) {
            send_all(fd, "error command too long\n");
            drop_client(i);
        }
        return;
    }
}

}
