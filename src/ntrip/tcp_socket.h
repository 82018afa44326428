#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "result.h"

namespace ntrip {

// How a read ended.
enum class ReadStatus {
    Data, // `size` bytes were read
    Closed, // the peer ended the stream
    TimedOut, // nothing arrived within the receive time-out
    Stopped, // the stop flag was raised while waiting
    Failed, // `reason` holds the system's description
};

struct ReadOutcome {
    ReadStatus status;
    std::size_t size { 0 };
    std::string reason;
};

// Waits are sliced so a raised stop flag is seen within this bound.
constexpr std::chrono::milliseconds STOP_POLL_INTERVAL { 200 };
// A write that finds no room for this long fails: the peer stopped reading.
constexpr std::chrono::milliseconds SEND_TIMEOUT { 10000 };
// The reason a write that ran out of time gives.
constexpr char const* SEND_TIMED_OUT = "délai d'envoi dépassé, le caster ne lit plus";
// The reason a write ended by the stop flag gives.
constexpr char const* SEND_STOPPED = "arrêt demandé";

// A connected TCP socket. The receive time-out bounds every read; the
// optional stop flag is looked at between bounded polls so a worker never
// sits in one wait for long. One thread reads while another writes on a
// duplicate; a single handle is not shared between threads.
class TcpSocket {
public:
    virtual ~TcpSocket() = default;

    virtual ReadOutcome read(std::span<std::uint8_t> buffer, std::atomic<bool> const* stop) = 0;
    // Writes every byte, resuming after partial writes. A wait for room in
    // the send buffer ends when `stop` is raised or after `limit`.
    virtual app::Status write_all(
        std::span<std::uint8_t const> bytes, std::atomic<bool> const* stop, std::chrono::milliseconds limit)
        = 0;
    virtual void set_receive_timeout(std::chrono::milliseconds timeout) = 0;
    virtual std::chrono::milliseconds receive_timeout() const = 0;
    // A second handle on the same connection, for a writer on another thread.
    virtual app::Result<std::unique_ptr<TcpSocket>> duplicate() = 0;
    // The platform's own handle, for the TLS layer that runs over it.
    virtual std::intptr_t native_handle() const = 0;
};

struct ConnectError {
    enum class Kind {
        Resolve, // the name gave no address
        Connect, // every address failed; `reason` is the last one's
    } kind;
    std::string reason;
};

// Resolves `host` (any address family) and connects to the first address
// that answers within `timeout`, trying them in the resolver's order. The
// connected socket has TCP no-delay on and a receive time-out of `timeout`.
std::expected<std::unique_ptr<TcpSocket>, ConnectError> connect_tcp(
    std::string const& host, std::uint16_t port, std::chrono::milliseconds timeout);

}
