#pragma once

// The system calls behind sharing's outputs: listening sockets with the
// port fallback, the machine's network addresses, and the virtual serial
// port. Used by the transport's thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace platform {

// An open file descriptor, closed with its owner.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd)
        : m_fd(fd)
    {
    }
    ~OwnedFd() { reset(); }
    OwnedFd(OwnedFd&& other) noexcept
        : m_fd(other.release())
    {
    }
    OwnedFd& operator=(OwnedFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    OwnedFd(OwnedFd const&) = delete;
    OwnedFd& operator=(OwnedFd const&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release()
    {
        int const fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset();

private:
    int m_fd = -1;
};

struct Endpoint {
    std::string address; // numeric, without brackets
    std::uint16_t port = 0;
};

struct Listener {
    OwnedFd fd;
    std::vector<Endpoint> endpoints; // what it listens on
    std::uint16_t port = 0;
    bool fallback = false; // the wanted port was taken
};

// A non-blocking TCP listener on loopback (127.0.0.1), or with `network`
// on every interface, IPv6 and IPv4 together (IPv4 alone where IPv6 is
// off). A port in use is followed by the next free one, up to `span` above.
app::Result<Listener> open_listener(bool network, std::uint16_t port, std::uint16_t span);

struct InterfaceAddress {
    std::string interface_name;
    std::string address;
};
struct BroadcastInterface {
    std::string name;
    std::string broadcast;
};

// The addresses of this machine that other machines can reach (loopback
// and link-local ones left out), and the interfaces that can broadcast.
std::vector<InterfaceAddress> network_addresses();
std::vector<BroadcastInterface> broadcast_interfaces();

// The numeric address and port of a connected socket's peer.
Endpoint peer_of(int fd);
bool is_loopback(std::string const& address);

// A pseudo-terminal for programs that only open serial ports: the
// master side for writing, the slave side held open so writes never fail
// for want of a reader, and a symbolic link at `link_path` to the slave.
struct VirtualSerial {
    OwnedFd master;
    OwnedFd slave;
    std::string device; // "/dev/pts/N"
    std::string link_path;
};
app::Result<VirtualSerial> open_virtual_serial(std::string const& link_path);
// Removes the link if it still names this device.
void remove_virtual_serial_link(VirtualSerial const& port);

// "$XDG_RUNTIME_DIR/corvel-stelo/nmea", nullopt without XDG_RUNTIME_DIR.
std::optional<std::string> virtual_serial_path();

}
