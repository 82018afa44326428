#pragma once

// Bounded waits on a descriptor, shared by the socket and TLS backends.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>

#include <poll.h>

namespace ntrip::posix {

enum class WaitResult { Ready, TimedOut, Stopped, Failed };

// Waits until `fd` is ready for `events`, the deadline passes (none: wait
// for ever) or `stop` is raised. Polls are sliced to STOP_POLL_INTERVAL so
// the flag is seen promptly; an interrupted poll is simply resumed.
inline WaitResult wait_for(int fd, short events, std::optional<std::chrono::steady_clock::time_point> deadline,
    std::atomic<bool> const* stop, std::chrono::milliseconds slice)
{
    using namespace std::chrono;
    for (;;) {
        if (stop && stop->load())
            return WaitResult::Stopped;
        milliseconds wait = slice;
        if (deadline) {
            auto const now = steady_clock::now();
            if (now >= *deadline)
                return WaitResult::TimedOut;
            auto const left = duration_cast<milliseconds>(*deadline - now) + milliseconds(1);
            if (left < wait)
                wait = left;
        }
        pollfd pfd { fd, events, 0 };
        int const rc = ::poll(&pfd, 1, static_cast<int>(wait.count()));
        if (rc > 0)
            return WaitResult::Ready; // errors and hang-ups are reported by the next call
        if (rc < 0 && errno != EINTR)
            return WaitResult::Failed;
    }
}

}
