#pragma once

// The reference station's position from an RTCM 3 stationary antenna
// message (1005 or 1006), as the correction stream carries it.

#include <array>
#include <optional>
#include <string_view>

namespace report {

struct BaseStation {
    int station_id;
    std::array<double, 3> ecef_m;
};

// From the hex digits of one frame (the injection line's "hex=" part); none
// unless it is a whole frame with a good CRC and one of those messages.
std::optional<BaseStation> base_station_of_hex(std::string_view hex);

// Metres between two ECEF points, and an ECEF point of a latitude,
// longitude (degrees) and height above the ellipsoid (metres), WGS 84.
double distance_m(std::array<double, 3> const& a, std::array<double, 3> const& b);
std::array<double, 3> ecef_of(double lat_deg, double lon_deg, double height_m);

}
