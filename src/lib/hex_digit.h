#pragma once

namespace app {

// The value of one hexadecimal digit (either case), or -1: NMEA checksums
// and the hex text of recorded corrections are read with it.
constexpr int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}
