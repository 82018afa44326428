#pragma once

// One NMEA 0183 sentence split into its fields, its checksum checked when
// it carries one. Only what the report reads; the talker is kept apart so
// GPGGA and GNGGA read alike.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

struct NmeaLine {
    std::string_view talker; // "GN", "GP"…; empty for proprietary sentences
    std::string_view type; // "GGA", or the whole address of a proprietary one ("PFEC", "PMMCR")
    std::vector<std::string_view> fields; // after the address
};

std::optional<NmeaLine> parse_nmea(std::string_view line);

// The field as a number; none when empty or not a whole number text.
std::optional<double> number_field(NmeaLine const& line, std::size_t index);

}
