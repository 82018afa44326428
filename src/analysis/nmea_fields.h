#pragma once

// Readers for the fields of NMEA 0183 sentences, with the same answers as
// the console's decoder gives for the same text (the figures a recording's
// exports and statistics show must be the ones its screens showed). An
// empty or unreadable field gives no value, never zero.

#include <optional>
#include <string_view>
#include <vector>

namespace analysis {

// The longest leading decimal number of `field` (sign, digits, point,
// exponent); none when the field does not start with one or it is not
// finite. A negative zero reads as zero.
std::optional<double> parse_float_field(std::string_view field);

// An integer field: decimal digits ("12.7" reads 12) or "0x" hexadecimal.
std::optional<long long> parse_int_field(std::string_view field);

// ddmm.mmmm with its hemisphere as signed decimal degrees (south and west
// negative); none when either part is missing.
std::optional<double> parse_coordinate(std::string_view value, std::string_view hemisphere);

// An angle folded into [0, 360), bit for bit unchanged when already there.
double normalize_degrees(double degrees);

// A sentence checked and cut at its commas: field 0 is the address
// ("GPGGA"). Empty when the line is not "$BODY*HH" with a matching
// checksum (either case of hex digits).
struct Sentence {
    std::vector<std::string_view> fields;
    // The three-letter kind with the talker dropped ("GGA"), or the whole
    // address of a proprietary sentence ("PFEC").
    std::string_view kind;
    // The two-letter talker, empty for a proprietary sentence.
    std::string_view talker;

    std::string_view field(std::size_t i) const { return i < fields.size() ? fields[i] : std::string_view(); }
};

// Splits `line` (no line break) into `out`, reusing its storage; false when
// it is not a well-formed sentence with a good checksum.
bool read_sentence(std::string_view line, Sentence& out);

}
