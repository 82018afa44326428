/*
 * Turns the text of NMEA sentences into numbers, angles and fields. A line is first checked
 * against its checksum and cut at its commas, then its fields go one by one through the number
 * readers, coordinates building on the decimal reader. That reader tries an exact path for plain
 * decimals and falls back on strtod for signs, exponents and long numbers. Unreadable text gives
 * an empty optional or false, and the only state kept between calls is the C locale handle.
 */
#include "nmea_fields.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

#include "hex_digit.h"

namespace analysis {

namespace {

// Negative zero compares equal to 0, so the last line returns a positive zero for it.
std::optional<double> finite(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    return value == 0 ? 0.0 : value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only digits with at most one point and at most 15 digits: read as an
// integer over a power of ten, both exact in a double, so the one division
// rounds once, to the double any correct reader gives (the console reads
// these the same way).
std::optional<double> plain_decimal(std::string_view text)
{
    static constexpr double POWERS[]
        = { 1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15 };
    // Sixteen characters are the most that can pass: fifteen digits and a point.
    if (text.size() > 16)
        return std::nullopt;
    double n = 0;
    std::size_t digits = 0;
    std::optional<std::size_t> point;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (is_digit(c)) {
            n = n * 10 + (c - '0');
            ++digits;
        } else if (c == '.' && !point) {
            point = i;
        } else {
            return std::nullopt;
        }
    }
    // A lone "." has no digits. Sixteen digits without a point get past the length test but may
    // exceed what a double holds exactly, so they are left to strtod.
    if (digits == 0 || digits > 15)
        return std::nullopt;
    // For "4807.038", n is 4807038 and the point is at 4, so 8 - 4 - 1 = 3 decimals and the result
    // is 4807038 / 1000. "12." divides by 1.
    return point ? n / POWERS[text.size() - *point - 1] : n;
}

}

std::optional<double> parse_float_field(std::string_view field)
{
    if (field.empty())
        return std::nullopt;
    if (auto const plain = plain_decimal(field))
        return plain;
    // strtod would skip leading blanks and read words such as "inf"; testing the first character
    // refuses both.
    char const c = field.front();
    if (!is_digit(c) && c != '+' && c != '-' && c != '.')
        return std::nullopt;
    // strtod reads more than the console does: hexadecimal ("0x1A" is 0
    // there, 26 for strtod) is cut to its "0" first. The words for infinity
    // and NaN come out not finite, so no value, as there.
    std::string text(field.substr(0, 64));
    // Index of the first character after an optional sign. The same test is repeated there, so
    // "-inf" and "- 5" give no value.
    std::size_t const digits = text[0] == '+' || text[0] == '-' ? 1 : 0;
    if (digits < text.size() && !is_digit(text[digits]) && text[digits] != '.')
        return std::nullopt;
    if (text.size() > digits + 1 && text[digits] == '0' && (text[digits + 1] == 'x' || text[digits + 1] == 'X'))
        text.resize(digits + 1);
    // In the C locale whatever the program's: its point is always ".".
    static locale_t const c_locale = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    double const value = ::strtod_l(text.c_str(), &end, c_locale);
    // Nothing was converted, as for "." or "-.".
    if (end == text.c_str())
        return std::nullopt;
    return finite(value);
}

std::optional<long long> parse_int_field(std::string_view field)
{
    if (field.empty())
        return std::nullopt;
    while (!field.empty() && (field.front() == ' ' || field.front() == '\t'))
        field.remove_prefix(1);
    while (!field.empty() && (field.back() == ' ' || field.back() == '\t' || field.back() == '\r'))
        field.remove_suffix(1);
    if (!field.empty() && field.back() == ',')
        field.remove_suffix(1);
    long long value = 0;
    if (field.size() > 1 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X')) {
        // Reading starts after the "0x". No hexadecimal digit there, or a value too large for long
        // long, is an error and gives no value.
        auto const [end, error] = std::from_chars(field.data() + 2, field.data() + field.size(), value, 16);
        if (error != std::errc())
            return std::nullopt;
        return value;
    }
    std::string_view digits = field;
    // from_chars takes a leading minus but not a plus, so the plus is dropped first.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    // Stops at the first character that is not a digit without calling it an error, which is why
    // `end` is not checked. Overflow does give an error.
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    if (error != std::errc())
        return std::nullopt;
    return value;
}

std::optional<double> parse_coordinate(std::string_view value, std::string_view hemisphere)
{
    if (value.empty() || hemisphere.empty())
        return std::nullopt;
    auto const v = parse_float_field(value);
    if (!v)
        return std::nullopt;
    // The degrees are the digits above the hundreds: 4807.038 gives 48, and the remaining 7.038
    // minutes / 60 add 0.1173, so 48.1173.
    double const degrees = std::trunc(*v / 100);
    double const result = degrees + (*v - 100 * degrees) / 60;
    // Negating a zero coordinate in the south or west gives negative zero, which finite turns into
    // plain zero.
    return finite(hemisphere == "S" || hemisphere == "W" ? -result : result);
}

double normalize_degrees(double degrees)
{
    // fmod keeps the sign of its argument: -30 stays -30 and becomes 330 below.
    double r = std::fmod(degrees, 360.0);
    if (r < 0)
        r += 360;
    // A tiny negative angle such as -1e-20 plus 360 rounds to exactly 360, which must read as 0.
    if (r >= 360)
        r -= 360;
    return r == 0 ? 0.0 : r;
}

// The fields, kind and talker are views into `line`, so its text must outlive their use. They are
// cleared first: a refused line leaves `out` empty, not holding the previous sentence.
bool read_sentence(std::string_view line, Sentence& out)
{
    out.fields.clear();
    out.kind = {};
    out.talker = {};
    if (line.size() < 4 || line.front() != '$')
        return false;
    auto const star = line.find('*');
    // Two characters must follow the star; anything after them is ignored.
    if (star == std::string_view::npos || star + 3 > line.size())
        return false;
    int const high = app::hex_digit_value(line[star + 1]);
    int const low = app::hex_digit_value(line[star + 2]);
    if (high < 0 || low < 0)
        return false;
    // The checksum is the exclusive or of the bytes between "$" and "*", neither included.
    unsigned sum = 0;
    for (std::size_t i = 1; i < star; ++i)
        sum ^= static_cast<unsigned char>(line[i]);
    if (sum != static_cast<unsigned>(high * 16 + low))
        return false;
    std::string_view const body = line.substr(1, star - 1);
    std::size_t from = 0;
    // Two commas in a row give an empty field, which keeps the later ones at their index. At least
    // one field is pushed even for an empty body, so front() below is valid.
    for (;;) {
        auto const comma = body.find(',', from);
        out.fields.push_back(
            body.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        if (comma == std::string_view::npos)
            break;
        from = comma + 1;
    }
    // A proprietary address ("PFEC") is its own kind; others end in theirs.
    std::string_view const address = out.fields.front();
    // "GPGGA" splits into talker "GP" and kind "GGA". An address under five characters is kept
    // whole as the kind, with no talker.
    bool const talked = !address.starts_with('P') && address.size() >= 5;
    out.kind = talked ? address.substr(address.size() - 3) : address;
    out.talker = talked ? address.substr(0, 2) : std::string_view();
    return true;
}

}
