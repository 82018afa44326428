#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "locked.h"

namespace app {

// The one open connection to the antenna.
struct SerialSession {
};

// Why a line could not be written to the antenna.
enum class PortWriteError {
    SessionUnavailable, // the session lock is unusable
    NoPort,             // no port is open
    PortLocked,         // the port lock is unusable
    Io,                 // the write or the drain failed; `text` is the system's reason
};

struct PortWriteFailure {
    PortWriteError kind;
    std::string text;
};

// The writer rule every part of the host follows to send one line to the
// antenna: take a share of the port under the session lock, release it,
// then write `line` followed by CR LF and drain it under the port lock.
// Writers never interleave within one line.
std::expected<void, PortWriteFailure> write_line_to_port(Locked<SerialSession>& session, std::string_view line);

}
