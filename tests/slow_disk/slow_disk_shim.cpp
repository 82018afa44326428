// A disk that takes its time, for tests: loaded with LD_PRELOAD, it makes
// every fsync and fdatasync, and every open of a path under
// $STELO_SLOW_DISK_DIR, wait $STELO_SLOW_DISK_MS milliseconds before the
// real call, as a slow SD card or a hung network mount would.

#include <dlfcn.h>
#include <fcntl.h>

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// The defaults slow nothing. A delay without a folder slows only fsync and fdatasync; a folder
// without a delay has no effect.
struct Settings {
    std::chrono::milliseconds delay { 0 };
    std::string folder;
};

// Read once, as the library is loaded and before the program starts any
// thread of its own.
Settings const& settings()
{
    // A local static is filled on the first call, whoever makes it, so an open from another
    // library's start-up code finds the settings ready. Later changes to the environment are not
    // seen.
    static Settings const read = [] {
        Settings s;
        // strtol reads the leading digits and gives 0 when there are none: "250ms" is 250, "abc"
        // is no delay.
        if (char const* ms = std::getenv("STELO_SLOW_DISK_MS")) // NOLINT(concurrency-mt-unsafe)
            s.delay = std::chrono::milliseconds(std::strtol(ms, nullptr, 10));
        if (char const* folder = std::getenv("STELO_SLOW_DISK_DIR")) // NOLINT(concurrency-mt-unsafe)
            s.folder = folder;
        return s;
    }();
    return read;
}

// Exists for its initialiser, which makes the first call to settings() while the library loads.
[[maybe_unused]] Settings const& loaded = settings();

// Blocks only the calling thread. A zero or negative delay returns at once.
void wait_like_the_disk()
{
    if (settings().delay.count() > 0)
        std::this_thread::sleep_for(settings().delay);
}

// Compares text and resolves nothing: with "/mnt/slow" as the folder, "/mnt/slow/a" and
// "/mnt/slower/a" both match, while a relative path or a link leading there does not.
bool slowed_path(char const* path)
{
    auto const& folder = settings().folder;
    // The order matters: an empty folder would be a prefix of every path, and a string_view must
    // not be built from a null pointer. A null path is not slowed and goes on to the real call.
    return !folder.empty() && path && std::string_view(path).starts_with(folder);
}

// RTLD_NEXT searches the libraries after this one, which finds the C library's function. Calling
// it by name from here would reach the wrapper again and recurse without end.
template<typename Function>
Function real(char const* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using Sync = int (*)(int);
using Open = int (*)(char const*, int, ...);
using OpenAt = int (*)(int, char const*, int, ...);

// The mode is there only when the flags create a file.
bool takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

}

extern "C" {

// Tells a test that the shim is loaded.
int stelo_slow_disk_active() { return 1; }

// C linkage keeps the plain name, which is what lets the preloaded function be chosen over the C
// library's. There is no path to compare, so a sync of any descriptor waits, inside the folder or
// not.
int fsync(int fd)
{
    // Looked up on the first call and kept for later ones.
    static Sync const next = real<Sync>("fsync");
    wait_like_the_disk();
    // The real call comes last, so its result and errno reach the caller unchanged by the wait.
    return next(fd);
}

// Needs a wrapper of its own, since a program that calls fdatasync does not pass through fsync
// above.
int fdatasync(int fd)
{
    static Sync const next = real<Sync>("fdatasync");
    wait_like_the_disk();
    return next(fd);
}

// NOLINTBEGIN(cppcoreguidelines-pro-type-vararg): the C library's own signatures.
#define STELO_SLOW_OPEN(name)                                                                                          \
    int name(char const* path, int flags, ...)                                                                         \
    {                                                                                                                  \
        static Open const next = real<Open>(#name);                                                                    \
        mode_t mode = 0;                                                                                               \
        if (takes_mode(flags)) {                                                                                       \
            va_list arguments;                                                                                         \
            va_start(arguments, flags);                                                                                \
            mode = static_cast<mode_t>(va_arg(arguments, int));                                                        \
            va_end(arguments);                                                                                         \
        }                                                                                                              \
        if (slowed_path(path))                                                                                         \
            wait_like_the_disk();                                                                                      \
        return next(path, flags, mode);                                                                                \
    }

// As for open, the mode is fetched only when the flags promise one, because reading an argument
// that was not passed is undefined. Otherwise 0 is handed on and ignored. The path is compared as
// given, without looking at `dirfd`: "log.txt" relative to a slowed folder does not wait.
#define STELO_SLOW_OPENAT(name)                                                                                        \
    int name(int dirfd, char const* path, int flags, ...)                                                              \
    {                                                                                                                  \
        static OpenAt const next = real<OpenAt>(#name);                                                                \
        mode_t mode = 0;                                                                                               \
        if (takes_mode(flags)) {                                                                                       \
            va_list arguments;                                                                                         \
            va_start(arguments, flags);                                                                                \
            mode = static_cast<mode_t>(va_arg(arguments, int));                                                        \
            va_end(arguments);                                                                                         \
        }                                                                                                              \
        if (slowed_path(path))                                                                                         \
            wait_like_the_disk();                                                                                      \
        return next(dirfd, path, flags, mode);                                                                         \
    }

// Each line defines one exported function, and its name also becomes the string to look up, so
// every wrapper forwards to its own namesake. The 64 forms are separate symbols, called by
// programs built for large files, and would escape the delay if left out.
STELO_SLOW_OPEN(open)
STELO_SLOW_OPEN(open64)
STELO_SLOW_OPENAT(openat)
STELO_SLOW_OPENAT(openat64)
// NOLINTEND(cppcoreguidelines-pro-type-vararg)
}
