#pragma once

#include <chrono>

#include "state_registry.h"

namespace app {

// How long the program may take, once its window is gone, to let go of the
// serial port before it ends anyway. A stopped reader lets go within one
// read time-out; a write in progress within a write time-out or two.
constexpr std::chrono::milliseconds SHUTDOWN_BOUND { 1000 };
// How long a recording may take after that to write what it holds and
// close its files. A disk that takes longer loses the rest, as in a crash.
constexpr std::chrono::milliseconds RECORDING_SHUTDOWN_BOUND { 1000 };

struct ShutdownReport {
    bool had_port = false; // a port was open when the program began to end
    bool port_closed = false; // its device was closed by its last user in time
    bool recording_closed = true; // no recording was left writing
    std::chrono::milliseconds took { 0 };
};

// The orderly end of the sessions, quietly (the page is gone, so no event
// is sent): raises the correction stream's stop flag, stops the serial
// reader and waits at most `bound` for the port's last user to close the
// device. A port still held when the bound runs out gets its exclusive
// flag cleared at once, so the next open of the device, by this user or
// another, succeeds although the process ended without closing it.
// Then stops the recording, waiting at most `recording_bound` for it to
// close its files, and closes what is shared with other programs. Caster
// connections are left to end with the process.
ShutdownReport end_sessions(StateRegistry const& registry, std::chrono::milliseconds bound = SHUTDOWN_BOUND,
    std::chrono::milliseconds recording_bound = RECORDING_SHUTDOWN_BOUND);

}
