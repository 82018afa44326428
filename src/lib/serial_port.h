#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "result.h"

namespace app {

// Every wait on the device is bounded by this, for reads and for writes, so
// a stop flag or a dead device is noticed within one time-out.
constexpr int PORT_TIMEOUT_MS = 200;

// One open serial device, configured raw 8N1 without flow control and with
// DTR and RTS low. Failure texts are the system's: "<message> (os error N)".
//
// Thread contract: an object is not safe for concurrent use. The session
// keeps it behind the port lock, so exactly one read or one write-and-drain
// runs at a time; the device is closed when the object is destroyed.
class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Waits at most PORT_TIMEOUT_MS for input, then reads what is there, up
    // to the size of `buffer`. nullopt: nothing arrived in time (not an
    // error). 0: the device returned nothing without failing. A hang-up (the
    // other end of the link is gone) is a failure, never an endless series of
    // empty reads.
    virtual Result<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer) = 0;

    // Writes every byte. Fails with "failed to write whole buffer" when the
    // device accepts nothing for PORT_TIMEOUT_MS.
    virtual Status write_all(std::span<std::uint8_t const> bytes) = 0;

    // Waits until the written bytes have been handed to the device.
    virtual Status drain() = 0;

    // Waits at most `timeout_ms` until input (or a hang-up) is there to be
    // read, without reading it. Unlike the other operations this one is safe
    // to call while another thread reads or writes: it only watches the
    // device. The reader waits here, outside the port lock, so a writer on a
    // silent link does not queue behind a whole read time-out.
    virtual bool wait_readable(int timeout_ms) const = 0;

    // Lets the next open of the device succeed although this object still
    // holds it: for a process that is about to end while another thread is
    // still inside a read or a write. Safe during those, like wait_readable.
    virtual void release_exclusive() const = 0;
};

// Opens `name` unchanged as the device path, exclusively (a second open by
// any process fails), at `baud_rate`. The failure text is the system's
// message alone, trimmed.
Result<std::unique_ptr<SerialPort>> open_serial_port(std::string const& name, std::uint32_t baud_rate);

// The same, with the system's error number beside the text, so the caller
// can explain a refusal (EACCES) instead of only repeating it.
struct PortOpenFailure {
    std::string text;
    int code = 0;
};
std::expected<std::unique_ptr<SerialPort>, PortOpenFailure> open_serial_device(
    std::string const& name, std::uint32_t baud_rate);

// A hold on a socket port's link from outside the port, for the Bluetooth
// service to end the link when BlueZ asks it to. Safe to use from any thread,
// also after the port closed its socket (it then does nothing).
class SocketLink {
public:
    explicit SocketLink(int fd)
        : m_fd(fd)
    {
    }
    // Shuts the socket down both ways: the port's reader sees the link end.
    void shut_down();
    // Called by the port just before it closes the socket.
    void forget();

private:
    std::mutex m_mutex;
    int m_fd; // guarded by m_mutex; -1 once the port closed it
};

// A connected stream socket (a Bluetooth RFCOMM link) used as a serial port:
// the same reads, writes and time-outs, no line settings. Takes ownership of
// `fd`, which must be non-blocking; `link`, when given, holds the same socket.
std::unique_ptr<SerialPort> socket_serial_port(int fd, std::shared_ptr<SocketLink> link = nullptr);

}
