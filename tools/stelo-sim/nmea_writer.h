#pragma once

// Building NMEA 0183 sentences: the checksum, fixed-point numbers written
// without the locale's help, and the ddmm.mmmm coordinate form.

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// XOR of every character of `body` (the text between "$" and "*").
std::uint8_t nmea_checksum(std::string_view body);

// "$" + body + "*HH" + CR LF.
std::string nmea_sentence(std::string_view body);

// True when `line` (without its line break) is "$...*HH" with a matching
// checksum in either case of hex digits.
bool nmea_checksum_ok(std::string_view line);

// `value` with exactly `decimals` digits after the point; "-0.0" is written "0.0".
std::string fixed(double value, int decimals);

// A coordinate in degrees as NMEA writes it: ddmm.mmmmmm (latitude, two
// degree digits) or dddmm.mmmmmm (longitude, three), and the hemisphere letter.
struct NmeaCoordinate {
    std::string value;
    char hemisphere;
};
NmeaCoordinate nmea_latitude(double degrees);
NmeaCoordinate nmea_longitude(double degrees);

// Appends ",field" for each argument.
class FieldList {
public:
    explicit FieldList(std::string_view address) { m_text.assign(address); }
    FieldList& add(std::string_view field)
    {
        m_text += ',';
        m_text += field;
        return *this;
    }
    FieldList& add(char field) { return add(std::string_view(&field, 1)); }
    FieldList& add(long long value) { return add(std::string_view(std::to_string(value))); }
    FieldList& add(int value) { return add(static_cast<long long>(value)); }
    FieldList& add(double value, int decimals) { return add(std::string_view(fixed(value, decimals))); }
    FieldList& add_empty(int count = 1)
    {
        m_text.append(static_cast<std::size_t>(count), ',');
        return *this;
    }
    std::string sentence() const { return nmea_sentence(m_text); }
    std::string const& body() const { return m_text; }

private:
    std::string m_text;
};

}
