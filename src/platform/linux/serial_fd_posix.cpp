/*
 * Turns errno values into text and waits on a descriptor with poll(), which gives a write loop a
 * bounded wait for room.
 */
#include "serial_fd_posix.h"

#include <poll.h>
#include <system_error>

namespace app::serial_fd {

std::string system_message(int error)
{
    std::string text = std::system_category().message(error);
    auto const first = text.find_first_not_of(" \t\r\n");
    auto const last = text.find_last_not_of(" \t\r\n");
    // A message made only of blanks leaves `first` at npos and gives an empty string.
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::string os_error(int error) { return system_message(error) + " (os error " + std::to_string(error) + ")"; }

int poll_one(int fd, short events, int timeout_ms, short& revents)
{
    pollfd entry { fd, events, 0 };
    int rc;
    do
        rc = ::poll(&entry, 1, timeout_ms);
    while (rc < 0 && errno == EINTR);
    revents = entry.revents;
    return rc;
}

Status wait_for_room(int fd, int timeout_ms, int hangup_error)
{
    short revents = 0;
    int const ready = poll_one(fd, POLLOUT, timeout_ms, revents);
    if (ready < 0)
        return failure(os_error(errno));
    if (ready == 0)
        return failure("failed to write whole buffer");
    // poll() also wakes for errors and hang-ups: without POLLOUT, an invalid descriptor gives
    // EBADF and the rest the caller's `hangup_error`.
    if (!(revents & POLLOUT))
        return failure(os_error(revents & POLLNVAL ? EBADF : hangup_error));
    return {};
}

}
