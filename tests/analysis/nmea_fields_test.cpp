/*
 * Checks how a single NMEA field becomes a number, a coordinate or an angle, with no value rather
 * than 0 where nothing can be read.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/nmea_fields.h"

namespace {

using analysis::parse_float_field;
using analysis::parse_int_field;

// The answers of the console's parseFloat-based reader for the same fields.
TEST(NmeaFields, DecimalsReadAsTheConsoleReadsThem)
{
    struct Case {
        char const* field;
        std::optional<double> value;
    };
    // Reading stops at the first character that does not fit, so "12.5abc" gives 12.5 and "0x1A"
    // gives the 0 before the x; the integer reader below does take hexadecimal. "1e999" is beyond
    // a double and gives no value rather than infinity.
    Case const cases[] = {
        { "4134.49821229", 4134.49821229 },
        { "0.1", 0.1 },
        { ".5", 0.5 },
        { "7.", 7.0 },
        { "-0", 0.0 },
        { "+2.5", 2.5 },
        { "1e3", 1000.0 },
        { "12.5abc", 12.5 },
        { "0x1A", 0.0 },
        { "1234567890123456.5", 1234567890123456.5 },
        { "", std::nullopt },
        { " 12", std::nullopt },
        { "+-5", std::nullopt },
        { "abc", std::nullopt },
        { "Infinity", std::nullopt },
        { "1e999", std::nullopt },
        { "-", std::nullopt },
    };
    for (auto const& c : cases) {
        auto const got = parse_float_field(c.field);
        EXPECT_EQ(got, c.value) << '"' << c.field << '"';
        if (got) {
            // -0.0 == 0.0 holds, so the comparison above cannot tell them apart; the sign bit can,
            // for the "-0" case.
            EXPECT_FALSE(std::signbit(*got)) << '"' << c.field << "\" no negative zero";
        }
    }
}

TEST(NmeaFields, IntegersAndCoordinates)
{
    EXPECT_EQ(parse_int_field("12"), 12);
    EXPECT_EQ(parse_int_field("12.7"), 12);
    EXPECT_EQ(parse_int_field("0x1F"), 31);
    EXPECT_EQ(parse_int_field("-3"), -3);
    EXPECT_EQ(parse_int_field("x"), std::nullopt);
    // 52.65403 minutes over 60 give 45.87757 degrees, negative for south. Without a hemisphere
    // letter the sign is unknown and there is no value.
    EXPECT_EQ(analysis::parse_coordinate("4552.65403", "S"), -(45 + (4552.65403 - 4500) / 60));
    EXPECT_EQ(analysis::parse_coordinate("4552.65403", ""), std::nullopt);
    EXPECT_EQ(analysis::normalize_degrees(-0.0), 0.0);
    // Adding 360 to -1e-20 rounds to exactly 360 in a double, which lies outside [0, 360); the
    // expected answer is 0.
    EXPECT_EQ(analysis::normalize_degrees(-1e-20), 0.0);
    EXPECT_EQ(analysis::normalize_degrees(244.67), 244.67);
}

}
