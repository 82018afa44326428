/*
 * Checks one NMEA sentence and cuts it into address and fields without copying text. The results
 * are views into the caller's line, which must outlive them. number_field then reads a single
 * field, and gives none for an index past the end.
 */
#include "nmea_line.h"

#include <charconv>
#include <cmath>

#include "hex_digit.h"

namespace report {

std::optional<NmeaLine> parse_nmea(std::string_view line)
{
    if (line.size() < 6 || (line[0] != '$' && line[0] != '!'))
        return std::nullopt;
    std::string_view body = line.substr(1);
    auto const star = body.rfind('*');
    if (star != std::string_view::npos) {
        // Exactly two digits must follow the star, so a line end has to be removed beforehand.
        if (star + 3 != body.size())
            return std::nullopt;
        int const high = app::hex_digit_value(body[star + 1]);
        int const low = app::hex_digit_value(body[star + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        unsigned sum = 0;
        // The checksum is the XOR of the characters between the start mark and the star.
        for (char c : body.substr(0, star))
            sum ^= static_cast<unsigned char>(c);
        if (sum != static_cast<unsigned>(high * 16 + low))
            return std::nullopt;
        body = body.substr(0, star);
    }
    NmeaLine out;
    auto const comma = body.find(',');
    std::string_view const address = body.substr(0, comma);
    if (address.empty())
        return std::nullopt;
    // Tested before the length, so a five-letter address starting with P is kept whole.
    if (address[0] == 'P') {
        out.type = address;
    } else if (address.size() == 5) {
        out.talker = address.substr(0, 2);
        out.type = address.substr(2);
    } else {
        return std::nullopt;
    }
    if (comma == std::string_view::npos)
        return out;
    std::size_t start = comma + 1;
    for (;;) {
        auto const next = body.find(',', start);
        // Empty fields are kept, so "a,,b" gives three and positions stay fixed.
        out.fields.push_back(
            body.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
        if (next == std::string_view::npos)
            break;
        start = next + 1;
    }
    return out;
}

std::optional<double> number_field(NmeaLine const& line, std::size_t index)
{
    if (index >= line.fields.size() || line.fields[index].empty())
        return std::nullopt;
    auto const text = line.fields[index];
    double value = 0;
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "12.5M" gives none.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}
