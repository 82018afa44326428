#include "nmea_fields.h"

#include <charconv>
#include <cmath>

namespace analysis {

namespace {

std::optional<double> finite(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    return value == 0 ? 0.0 : value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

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

}

std::optional<double> parse_float_field(std::string_view field)
{
    if (field.empty())
        return std::nullopt;
    char const c = field.front();
    if (!is_digit(c) && c != '+' && c != '-' && c != '.')
        return std::nullopt;
    // from_chars reads what strtod reads, less a leading "+" and the words
    // for infinity and NaN (which the console refuses as not finite anyway).
    std::string_view text = field;
    if (c == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-' || text.front() == '+')
            return std::nullopt;
    }
    double value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc())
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
        auto const [end, error] = std::from_chars(field.data() + 2, field.data() + field.size(), value, 16);
        if (error != std::errc())
            return std::nullopt;
        return value;
    }
    std::string_view digits = field;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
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
    double const degrees = std::trunc(*v / 100);
    double const result = degrees + (*v - 100 * degrees) / 60;
    return finite(hemisphere == "S" || hemisphere == "W" ? -result : result);
}

double normalize_degrees(double degrees)
{
    double r = std::fmod(degrees, 360.0);
    if (r < 0)
        r += 360;
    if (r >= 360)
        r -= 360;
    return r == 0 ? 0.0 : r;
}

bool read_sentence(std::string_view line, Sentence& out)
{
    out.fields.clear();
    out.kind = {};
    out.talker = {};
    if (line.size() < 4 || line.front() != '$')
        return false;
    auto const star = line.find('*');
    if (star == std::string_view::npos || star + 3 > line.size())
        return false;
    int const high = hex_value(line[star + 1]);
    int const low = hex_value(line[star + 2]);
    if (high < 0 || low < 0)
        return false;
    unsigned sum = 0;
    for (std::size_t i = 1; i < star; ++i)
        sum ^= static_cast<unsigned char>(line[i]);
    if (sum != static_cast<unsigned>(high * 16 + low))
        return false;
    std::string_view const body = line.substr(1, star - 1);
    std::size_t from = 0;
    for (;;) {
        auto const comma = body.find(',', from);
        out.fields.push_back(body.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        if (comma == std::string_view::npos)
            break;
        from = comma + 1;
    }
    std::string_view const address = out.fields.front();
    if (address.starts_with('P')) {
        out.kind = address;
    } else if (address.size() >= 5) {
        out.kind = address.substr(address.size() - 3);
        out.talker = address.substr(0, 2);
    } else {
        out.kind = address;
    }
    return true;
}

}
