#include "serial_baud_termios2.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace platform {

namespace {

int get_termios2(int fd, struct termios2& tio)
{
    int rc;
    do
        rc = ::ioctl(fd, TCGETS2, &tio);
    while (rc < 0 && errno == EINTR);
    return rc < 0 ? errno : 0;
}

}

int set_baud_rate(int fd, std::uint32_t baud_rate)
{
    struct termios2 tio { };
    if (int error = get_termios2(fd, tio))
        return error;
    // BOTHER takes the rate from c_ispeed/c_ospeed as a plain number, so
    // standard and non-standard rates go through the same path.
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = baud_rate;
    tio.c_ospeed = baud_rate;
    int rc;
    do
        rc = ::ioctl(fd, TCSETS2, &tio);
    while (rc < 0 && errno == EINTR);
    return rc < 0 ? errno : 0;
}

std::int64_t applied_baud_rate(int fd)
{
    struct termios2 tio { };
    if (int error = get_termios2(fd, tio))
        return -error;
    return tio.c_ospeed;
}

}
