/*
 * Decodes a base station's identifier and position from an RTCM frame written in hex, and offers
 * the geometry to compare positions: geodetic to Earth-centred coordinates, and straight-line
 * distance. A frame passes the size, digit, header and checksum tests before its fields are read.
 */
#include "base_station.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "hex_digit.h"
#include "rtcm_frames.h"

namespace report {

namespace {

// Bits `count` (at most 64) from bit `start`, most significant first.
std::uint64_t bits(std::vector<std::uint8_t> const& data, std::size_t start, std::size_t count)
{
    std::uint64_t out = 0;
    for (std::size_t i = start; i < start + count; ++i)
        out = (out << 1) | ((data[i / 8] >> (7 - i % 8)) & 1u);
    return out;
}

// Two's complement for any width: flipping the sign bit and subtracting its weight extends the
// sign. On 4 bits, 1110 is 14, then 14 ^ 8 = 6 and 6 - 8 = -2.
std::int64_t signed_bits(std::vector<std::uint8_t> const& data, std::size_t start, std::size_t count)
{
    auto const raw = bits(data, start, count);
    auto const sign = std::uint64_t { 1 } << (count - 1);
    return static_cast<std::int64_t>(raw ^ sign) - static_cast<std::int64_t>(sign);
}

}

std::optional<BaseStation> base_station_of_hex(std::string_view hex)
{
    auto const end = hex.find(' ');
    hex = hex.substr(0, end);
    // 25 bytes are 3 of header, 19 of message and 3 of checksum. Testing this first keeps the
    // header reads below in bounds.
    if (hex.size() % 2 != 0 || hex.size() < 2 * 25)
        return std::nullopt;
    std::vector<std::uint8_t> frame;
    frame.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int const high = app::hex_digit_value(hex[i]), low = app::hex_digit_value(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        frame.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    std::size_t const length = bits(frame, 14, 10);
    if (frame[0] != 0xD3 || frame.size() != length + 6 || length < 19)
        return std::nullopt;
    // The checksum covers the header and the message, and fills the last 3 bytes.
    auto const crc = static_cast<std::uint32_t>(bits(frame, (length + 3) * 8, 24));
    if (ntrip::crc24q(std::span(frame.data(), length + 3)) != crc)
        return std::nullopt;
    // Message header after the frame's 24 bits: type (12), station (12),
    // ITRF year (6), four flags, then X, Y, Z in 0.1 mm with two bits
    // between them.
    std::size_t const type = bits(frame, 24, 12);
    if (type != 1005 && type != 1006)
        return std::nullopt;
    BaseStation out;
    out.station_id = static_cast<int>(bits(frame, 36, 12));
    // X starts at 12 + 12 + 6 + 4 = 34, and each next field 38 + 2 bits later. Z ends at 114 + 38
    // = 152 bits, exactly the 19 bytes required above.
    out.ecef_m[0] = static_cast<double>(signed_bits(frame, 24 + 34, 38)) * 1e-4;
    out.ecef_m[1] = static_cast<double>(signed_bits(frame, 24 + 74, 38)) * 1e-4;
    out.ecef_m[2] = static_cast<double>(signed_bits(frame, 24 + 114, 38)) * 1e-4;
    return out;
}

double distance_m(std::array<double, 3> const& a, std::array<double, 3> const& b)
{
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// Uses the WGS 84 ellipsoid. `n` is the radius of curvature in the prime vertical; latitude 0,
// longitude 0, height 0 gives (6378137, 0, 0).
std::array<double, 3> ecef_of(double lat_deg, double lon_deg, double height_m)
{
    constexpr double A = 6378137.0;
    constexpr double F = 1 / 298.257223563;
    constexpr double E2 = F * (2 - F);
    double const lat = lat_deg * std::numbers::pi / 180, lon = lon_deg * std::numbers::pi / 180;
    double const n = A / std::sqrt(1 - E2 * std::sin(lat) * std::sin(lat));
    return { (n + height_m) * std::cos(lat) * std::cos(lon), (n + height_m) * std::cos(lat) * std::sin(lon),
        (n * (1 - E2) + height_m) * std::sin(lat) };
}

}
