#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_handle.h"
#include "locked.h"
#include "recording.h"
#include "result.h"
#include "serial_port.h"

namespace app {

// Bytes asked of the device per read of the reader thread.
constexpr std::size_t READ_BUFFER_SIZE = 1024;

// The open device behind its own lock, the port lock. The session, the
// reader thread and every writer in progress hold a share; the device is
// closed when the last share goes.
struct OpenPort {
    explicit OpenPort(std::unique_ptr<SerialPort> device)
        : watched(device.get())
        , device(std::move(device))
    {
    }

    // The device itself, for the operations that are safe without the port
    // lock (wait_readable, release_exclusive); it lives as long as this.
    SerialPort const* const watched;
    Locked<std::unique_ptr<SerialPort>> device;

    // Writers that asked for the port lock, and writers done with it. Before
    // each read the reader lets the writers that are already waiting go
    // first: it retakes the lock the instant a silent read times out, and a
    // plain mutex would let it win every time. Writers arriving later do not
    // hold it back, so a busy writer cannot starve it either.
    std::atomic<std::uint64_t> writers_arrived { 0 };
    std::atomic<std::uint64_t> writers_done { 0 };
};

// The one open connection to the antenna. The three fields are set together
// by connect_serial and cleared together by close_connection; after a link
// failure they stay set until the next connect or disconnect.
struct SerialSession {
    std::optional<std::string> port_name; // as the console gave it
    std::shared_ptr<OpenPort> port; // null when none is open
    std::shared_ptr<std::atomic<bool>> reader_stop; // the current reader's stop flag
    // Counts closes. A connection that takes its time (a Bluetooth antenna)
    // is dropped when a close came while it was being made.
    std::uint64_t closes = 0;
    // Where the link's traffic goes to be recorded; lives as long as the session.
    std::shared_ptr<RecordingTap> recording { std::make_shared<RecordingTap>() };
};

// Why a line could not be written to the antenna.
enum class PortWriteError {
    SessionUnavailable, // the session lock is unusable
    NoPort, // no port is open
    PortLocked, // the port lock is unusable
    Io, // the write or the drain failed; `text` is the system's reason
};

struct PortWriteFailure {
    PortWriteError kind;
    std::string text; // the user's text for every kind: "Aucun port connecte", ...
};

// The writer rule every part of the host follows to send one line to the
// antenna: take a share of the port under the session lock, release it,
// then write `line` followed by CR LF and drain it under the port lock.
// Writers never interleave within one line.
std::expected<void, PortWriteFailure> write_line_to_port(Locked<SerialSession>& session, std::string_view line);

// Broadcasts "serial-state" {state, message}; delivery problems are ignored.
void emit_serial_state(AppHandle const& app, std::string_view state, std::optional<std::string> message,
    std::optional<json> access = std::nullopt);

// Stops the reader, drops the session's share of the port, clears the name
// and sends "disconnected" (under the session lock, so a concurrent connect
// cannot slip its events in between). Fails only when the lock is unusable.
Status close_connection(AppHandle const& app, Locked<SerialSession>& session);

// Stops the reader and lets go of the session's share of the port like
// close_connection, but sends no event: the program is ending and the page
// is gone. The returned pointer expires once the last share is gone, that
// is once the device is closed; it is empty when nothing was open or the
// lock is unusable.
std::weak_ptr<OpenPort> release_connection(Locked<SerialSession>& session);

// Closes whatever is open, opens `port_name` unchanged and starts its reader
// thread, reporting each step as a "serial-state" event.
Status connect_serial(
    AppHandle const& app, Locked<SerialSession>& session, std::string const& port_name, std::uint32_t baud_rate);

// Sends `line` trimmed of Unicode white space, followed by CR LF.
Status send_line(Locked<SerialSession>& session, std::string_view line);

// The open port's name, nullopt when none.
Result<std::optional<std::string>> serial_status(Locked<SerialSession>& session);

}
