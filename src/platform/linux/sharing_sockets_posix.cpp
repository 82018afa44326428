/*
 * Wraps the socket, interface and pseudo-terminal calls that the epoll transport needs. Opening a
 * listener walks a range of ports and tries one bind and listen on each; opening the serial port
 * builds a pseudo-terminal pair and publishes its slave through a symbolic link. Descriptors sit
 * in OwnedFd from the moment they exist, so an early return closes them. Failures come back as
 * results carrying the system's message, while the interface listings return an empty vector.
 */
#include "sharing_sockets_posix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "app_identity.h"

namespace platform {

namespace {

std::string reason(int error) { return std::system_category().message(error); }

// Any family other than IPv4 or IPv6 gives an empty string, since the buffer starts zeroed.
std::string numeric(sockaddr const* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in const*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 const*>(address)->sin6_addr, text, sizeof text);
    return text;
}

// One bind and listen; the errno of the failing call, 0 when it listens.
int try_listen(int family, bool any, std::uint16_t port, OwnedFd& out)
{
    // Non-blocking because the transport accepts in a loop until the call fails; a blocking
    // listener would stall it once the queue is empty.
    OwnedFd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd)
        return errno;
    int const one = 1;
    // A restart finds its own port in TIME_WAIT: that is not "taken".
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int result = 0;
    if (family == AF_INET6) {
        // Clearing IPV6_V6ONLY lets the one IPv6 socket take IPv4 clients too, whatever the system
        // default.
        int const dual = 0;
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &dual, sizeof dual);
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = any ? in6addr_any : in6addr_loopback;
        result = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        // The INADDR constants are in host order, hence htonl: loopback is 0x7F000001, 127.0.0.1.
        address.sin_addr.s_addr = htonl(any ? INADDR_ANY : INADDR_LOOPBACK);
        result = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (result != 0 || ::listen(fd.get(), 16) != 0)
        return errno;
    // Handed over only on success: after a failure `out` is untouched and the socket closed, so
    // the caller can retry with the same Listener.
    out = std::move(fd);
    return 0;
}

}

void OwnedFd::reset()
{
    // Descriptor 0 is valid, so only negative values mean empty; storing -1 afterwards makes a
    // second reset harmless.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

app::Result<Listener> open_listener(bool network, std::uint16_t port, std::uint16_t span)
{
    // Counted in 32 bits so the loop can pass 65535 and end instead of wrapping to 0. With port
    // 65530 and span 10 it tries 65530 to 65535.
    for (std::uint32_t candidate = port; candidate <= std::uint32_t(port) + span && candidate <= 65535; ++candidate) {
        auto const p = static_cast<std::uint16_t>(candidate);
        Listener listener;
        int error = 0;
        if (network) {
            error = try_listen(AF_INET6, true, p, listener.fd);
            // These two errors mean IPv6 is unavailable here, not that the port is taken, so the
            // same port is tried again with IPv4 alone.
            if (error == EAFNOSUPPORT || error == EADDRNOTAVAIL)
                error = try_listen(AF_INET, true, p, listener.fd);
            if (error == 0) {
                listener.endpoints.push_back({ "0.0.0.0", p });
                if (listener.fd && error == 0) {
                    sockaddr_storage bound {};
                    socklen_t size = sizeof bound;
                    // Either attempt may have filled the descriptor; its bound family tells
                    // whether "::" is really served.
                    if (::getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&bound), &size) == 0
                        && bound.ss_family == AF_INET6)
                        listener.endpoints.push_back({ "::", p });
                }
            }
        } else {
            error = try_listen(AF_INET, false, p, listener.fd);
            if (error == 0)
                listener.endpoints.push_back({ "127.0.0.1", p });
        }
        if (error == 0) {
            listener.port = p;
            listener.fallback = p != port;
            return listener;
        }
        // A port that is in use or not permitted says nothing about the next one, so the search
        // goes on; any other error ends it.
        if (error != EADDRINUSE && error != EACCES)
            return app::failure("Adresse indisponible : " + reason(error));
    }
    return app::failure("Port " + std::to_string(port) + " occupé et aucun port libre de " + std::to_string(port + 1)
        + " à " + std::to_string(std::min<std::uint32_t>(65535, std::uint32_t(port) + span)));
}

std::vector<InterfaceAddress> network_addresses()
{
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    // An interface with several addresses yields one entry for each, under the same name.
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        auto const family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        if (family == AF_INET6) {
            auto const& a = reinterpret_cast<sockaddr_in6 const*>(entry->ifa_addr)->sin6_addr;
            if (IN6_IS_ADDR_LINKLOCAL(&a) || IN6_IS_ADDR_LOOPBACK(&a))
                continue;
        }
        out.push_back({ entry->ifa_name, numeric(entry->ifa_addr) });
    }
    ::freeifaddrs(list);
    return out;
}

std::vector<BroadcastInterface> broadcast_interfaces()
{
    std::vector<BroadcastInterface> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // ifa_broadaddr shares its storage with the point-to-point peer address, so it counts only
        // when IFF_BROADCAST is set.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP)
            || !(entry->ifa_flags & IFF_BROADCAST) || !entry->ifa_broadaddr)
            continue;
        out.push_back({ entry->ifa_name, numeric(entry->ifa_broadaddr) });
    }
    ::freeifaddrs(list);
    return out;
}

Endpoint peer_of(int fd)
{
    sockaddr_storage peer {};
    socklen_t size = sizeof peer;
    // A socket already disconnected gives an empty address and port 0, which is_loopback treats as
    // remote.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return {};
    Endpoint out;
    if (peer.ss_family == AF_INET6) {
        auto const* a = reinterpret_cast<sockaddr_in6 const*>(&peer);
        out.port = ntohs(a->sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
            // An IPv4 client of the dual listener, shown as IPv4.
            sockaddr_in v4 {};
            v4.sin_family = AF_INET;
            std::memcpy(&v4.sin_addr, a->sin6_addr.s6_addr + 12, 4);
            out.address = numeric(reinterpret_cast<sockaddr const*>(&v4));
            return out;
        }
    } else {
        out.port = ntohs(reinterpret_cast<sockaddr_in const*>(&peer)->sin_port);
    }
    out.address = numeric(reinterpret_cast<sockaddr const*>(&peer));
    return out;
}

bool is_loopback(std::string const& address) { return address.starts_with("127.") || address == "::1"; }

std::optional<std::string> virtual_serial_path()
{
    char const* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return std::nullopt;
    return std::string(runtime) + "/" + std::string(app::EXECUTABLE_NAME) + "/nmea";
}

app::Result<VirtualSerial> open_virtual_serial(std::string const& link_path)
{
    auto fail = [](std::string const& what) { return app::failure("Port série virtuel indisponible : " + what); };
    VirtualSerial port;
    port.link_path = link_path;
    port.master = OwnedFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!port.master)
        return fail(reason(errno));
    // The slave stays locked until unlockpt, so this must come before it is opened below.
    if (::grantpt(port.master.get()) != 0 || ::unlockpt(port.master.get()) != 0)
        return fail(reason(errno));
    char name[PATH_MAX] = {};
    if (::ptsname_r(port.master.get(), name, sizeof name) != 0)
        return fail(reason(errno));
    port.device = name;
    port.slave = OwnedFd(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!port.slave)
        return fail(reason(errno));
    // Raw: the sentences reach the reader as written, and nothing it is
    // sent comes back as an echo.
    termios mode {};
    if (::tcgetattr(port.slave.get(), &mode) == 0) {
        ::cfmakeraw(&mode);
        ::tcsetattr(port.slave.get(), TCSANOW, &mode);
    }
    int const flags = ::fcntl(port.master.get(), F_GETFL);
    ::fcntl(port.master.get(), F_SETFL, flags | O_NONBLOCK);

    // Only the last folder is created, its parent must exist: "/run/user/1000/x/nmea" gives
    // "/run/user/1000/x".
    auto const folder = link_path.substr(0, link_path.rfind('/'));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(folder + " : " + reason(errno));
    struct stat existing { };
    // lstat looks at the link itself, so one whose old device is gone is still found; symlink
    // would fail on it with EEXIST.
    if (::lstat(link_path.c_str(), &existing) == 0) {
        // A link left by an earlier run goes; anything else is not ours.
        if (!S_ISLNK(existing.st_mode))
            return fail(link_path + " existe déjà");
        ::unlink(link_path.c_str());
    }
    if (::symlink(name, link_path.c_str()) != 0)
        return fail(link_path + " : " + reason(errno));
    return port;
}

void remove_virtual_serial_link(VirtualSerial const& port)
{
    char target[PATH_MAX] = {};
    // readlink adds no terminator, so the target is built from the returned size. A link that now
    // points to another device is left alone.
    auto const size = ::readlink(port.link_path.c_str(), target, sizeof target - 1);
    if (size > 0 && std::string(target, static_cast<std::size_t>(size)) == port.device)
        ::unlink(port.link_path.c_str());
}

}
