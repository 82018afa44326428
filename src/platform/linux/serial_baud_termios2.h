#pragma once

#include <cstdint>

namespace platform {

// The kernel's arbitrary-rate interface (termios2 with BOTHER). It lives in
// its own translation unit because <asm/termbits.h> and <termios.h> declare
// the same structures differently and cannot be included together.

// Sets both speeds of the tty to `baud_rate`, keeping every other setting.
// Returns 0 or the errno of the failing ioctl.
int set_baud_rate(int fd, std::uint32_t baud_rate);

// The output speed the driver actually applied, or -errno.
std::int64_t applied_baud_rate(int fd);

}
