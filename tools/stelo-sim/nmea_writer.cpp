/*
 * Formats numbers and coordinates as NMEA text, and frames and checks whole sentences.
 * nmea_sentence() and nmea_checksum_ok() share nmea_checksum(), so what one writes the other
 * accepts once the line break is removed.
 */
#include "nmea_writer.h"

#include <cmath>
#include <cstdio>

namespace sim {

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Splits degrees into whole degrees and minutes, with the sign kept only in the letter: -5.5 as a
// latitude gives "0530.000000" and 'S'. Zero takes the positive letter.
NmeaCoordinate coordinate(double degrees, int degree_digits, char positive, char negative)
{
    double const magnitude = std::fabs(degrees);
    int whole = static_cast<int>(magnitude);
    double minutes = (magnitude - whole) * 60.0;
    // Rounding to six decimals can carry into a whole degree.
    if (std::round(minutes * 1e6) >= 60.0 * 1e6) {
        minutes = 0.0;
        ++whole;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%0*d%09.6f", degree_digits, whole, minutes);
    return { text, degrees < 0 ? negative : positive };
}

}

std::uint8_t nmea_checksum(std::string_view body)
{
    std::uint8_t sum = 0;
    for (char c : body)
        sum ^= static_cast<std::uint8_t>(c);
    return sum;
}

std::string nmea_sentence(std::string_view body)
{
    std::string out;
    // Six more characters: "$", "*", two hex digits, CR and LF.
    out.reserve(body.size() + 6);
    out += '$';
    out += body;
    std::uint8_t const sum = nmea_checksum(body);
    out += '*';
    out += HEX_DIGITS[sum >> 4];
    out += HEX_DIGITS[sum & 0xF];
    out += "\r\n";
    return out;
}

bool nmea_checksum_ok(std::string_view line)
{
    if (line.size() < 4 || line.front() != '$')
        return false;
    auto const star = line.find('*');
    // The first "*" must stand exactly three characters from the end, so a trailing CR LF is
    // refused.
    if (star == std::string_view::npos || star + 3 != line.size())
        return false;
    int const high = hex_value(line[star + 1]);
    int const low = hex_value(line[star + 2]);
    if (high < 0 || low < 0)
        return false;
    return nmea_checksum(line.substr(1, star - 1)) == (high << 4 | low);
}

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string out(text);
    // Drops the sign only when every digit is zero: -0.04 to one decimal gives "0.0", while "-0.5"
    // keeps it.
    if (out.starts_with('-') && out.find_first_not_of("-0.") == std::string::npos)
        out.erase(0, 1);
    return out;
}

NmeaCoordinate nmea_latitude(double degrees) { return coordinate(degrees, 2, 'N', 'S'); }

NmeaCoordinate nmea_longitude(double degrees) { return coordinate(degrees, 3, 'E', 'W'); }

}
