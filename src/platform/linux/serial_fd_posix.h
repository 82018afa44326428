#pragma once

// What the tty port and the Bluetooth socket port share: the text of a
// failed call, a poll that resumes after a signal, and the write loop.

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>

#include <sys/types.h>

#include "result.h"

namespace app::serial_fd {

// The system's description of `error`, without surrounding blanks.
std::string system_message(int error);

// The text of a failed read, write or drain.
std::string os_error(int error);

// poll() on one descriptor, resumed when a signal interrupts it.
int poll_one(int fd, short events, int timeout_ms, short& revents);

// Waits up to `timeout_ms` until `fd` takes more bytes; the failure text
// otherwise, with `hangup_error` when the far end is gone.
Status wait_for_room(int fd, int timeout_ms, int hangup_error);

// Writes all of `bytes` to `fd` with `write_some` (write() for a tty,
// send() for a socket), waiting up to `timeout_ms` for room each time the
// descriptor is full. `hangup_error` is the error reported when the far
// end is gone.
template<typename WriteSome>
Status write_all(int fd, std::span<std::uint8_t const> bytes, int timeout_ms, int hangup_error, WriteSome write_some)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t const n = write_some(bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return failure(os_error(errno));
        if (auto room = wait_for_room(fd, timeout_ms, hangup_error); !room)
            return room;
    }
    return {};
}

}
