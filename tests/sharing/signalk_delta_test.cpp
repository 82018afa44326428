/*
 * Checks the Signal K delta made from one NMEA sentence. signalk_delta() takes the sentence and
 * the time it was received, and returns one line of JSON, or nothing when the sentence has no
 * usable value. A table pairs sentence bodies with the exact paths and values expected; sentence()
 * adds the checksum, values_of() flattens the delta into a map, and expect_near() compares with a
 * small tolerance. The other tests look at the envelope around the values, at sentences that must
 * give nothing, and at positions that cannot exist.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>

#include <nlohmann/json.hpp>

#include "sharing/signalk_delta.h"

namespace {

using nlohmann::json;
using sharing::signalk_delta;
using namespace std::chrono_literals;

constexpr double PI = std::numbers::pi;
// Metres per second in one knot, about 0.5144: a nautical mile is 1852 m and an hour 3600 s.
constexpr double KNOT = 1852.0 / 3600.0;

// 2024-03-15 12:35:19.250 UTC.
std::chrono::system_clock::time_point const RECEIVED
    = std::chrono::sys_days { std::chrono::year { 2024 } / 3 / 15 } + 12h + 35min + 19s + 250ms;

// "$<body>*hh" with the right checksum.
std::string sentence(std::string const& body)
{
    // The sum is worked out here and not with the library's own function, so a mistake there
    // cannot cancel itself out. It is the XOR of the characters between "$" and "*", written as
    // two upper-case hex digits.
    unsigned sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

// The values of a delta by path.
std::map<std::string, json> values_of(std::string const& delta)
{
    // Reads only the first update, and at() throws if the delta has another shape. A path given
    // twice would leave just its last value.
    std::map<std::string, json> values;
    json const parsed = json::parse(delta);
    for (auto const& value : parsed.at("updates").at(0).at("values"))
        values[value.at("path").get<std::string>()] = value.at("value");
    return values;
}

// The kind of number matters: 12 is compared exactly, while 12.345 gets the tolerance.
struct Expected {
    std::string path;
    json value; // numbers compare within 1e-9, objects member by member
};

// The list is complete: a path that is missing and a path too many both fail the case.
struct Case {
    char const* name;
    std::string body;
    std::vector<Expected> values; // exactly these paths
};

// NMEA writes degrees and minutes in one number: 4807.0380 is 48 degrees and 7.038 minutes, so 48
// + 7.038 / 60 = 48.1173. Used for longitudes as well; south and west get their minus sign in the
// table.
double lat(double degrees, double minutes) { return degrees + minutes / 60.0; }

// Angles become radians and speeds metres per second; west and port are negative. Angles are
// brought into one turn: 358.0 with a deviation of 3.0 E is 361, so 1 degree, a yaw of -10 becomes
// 350, and 360 becomes 0. Turn rates come per minute: -60 degrees a minute is -1 a second, or
// -PI/180. The km/h speed is used when knots are empty: 36.0 / 3.6 = 10.0. Two-digit years fall in
// both centuries: 24 is 2024, 85 is 1985. Empty fields give no path at all.
Case const CASES[] = {
    { "GGA with an RTK fix", "GNGGA,123519.00,4807.0380,N,01131.0000,W,4,12,0.62,12.345,M,47.910,M,1.2,0023",
        {
            { "navigation.position", { { "latitude", lat(48, 7.038) }, { "longitude", -lat(11, 31.0) } } },
            { "navigation.gnss.methodQuality", "RTK fixed integer" },
            { "navigation.gnss.satellites", 12 },
            { "navigation.gnss.horizontalDilution", 0.62 },
            { "navigation.gnss.antennaAltitude", 12.345 },
            { "navigation.gnss.geoidalSeparation", 47.91 },
            { "navigation.gnss.differentialAge", 1.2 },
            { "navigation.gnss.differentialReference", 23 },
        } },
    { "GGA without a fix keeps its last position to itself", "GPGGA,123519.00,4807.0380,S,01131.0000,E,0,00,99.9,,,,,,",
        {
            { "navigation.gnss.methodQuality", "no GPS" },
            { "navigation.gnss.satellites", 0 },
            { "navigation.gnss.horizontalDilution", 99.9 },
        } },
    { "GGA float RTK, southern and eastern", "GNGGA,123519,3351.1234,S,15112.5000,E,5,08,1.0,5.0,M,,M,,",
        {
            { "navigation.position", { { "latitude", -lat(33, 51.1234) }, { "longitude", lat(151, 12.5) } } },
            { "navigation.gnss.methodQuality", "RTK float" },
            { "navigation.gnss.satellites", 8 },
            { "navigation.gnss.horizontalDilution", 1.0 },
            { "navigation.gnss.antennaAltitude", 5.0 },
        } },
    { "RMC", "GNRMC,123519.00,A,4807.0380,N,01131.0000,E,10.0,90.0,150324,1.5,W,R,V",
        {
            { "navigation.position", { { "latitude", lat(48, 7.038) }, { "longitude", lat(11, 31.0) } } },
            { "navigation.speedOverGround", 10.0 * KNOT },
            { "navigation.courseOverGroundTrue", PI / 2 },
            { "navigation.magneticVariation", -1.5 * PI / 180 },
            { "navigation.datetime", "2024-03-15T12:35:19.00Z" },
        } },
    { "RMC of 1985 without variation", "GPRMC,000001,A,0000.0000,N,00000.0000,W,0.0,360.0,010185,,",
        {
            { "navigation.position", { { "latitude", 0.0 }, { "longitude", 0.0 } } },
            { "navigation.speedOverGround", 0.0 },
            { "navigation.courseOverGroundTrue", 0.0 },
            { "navigation.datetime", "1985-01-01T00:00:01Z" },
        } },
    { "VTG in km/h only", "GNVTG,45.0,T,,M,,N,36.0,K,A",
        {
            { "navigation.courseOverGroundTrue", PI / 4 },
            { "navigation.speedOverGround", 10.0 },
        } },
    { "VTG", "GNVTG,350.0,T,351.5,M,2.0,N,3.704,K,D",
        {
            { "navigation.courseOverGroundTrue", 350.0 * PI / 180 },
            { "navigation.courseOverGroundMagnetic", 351.5 * PI / 180 },
            { "navigation.speedOverGround", 2.0 * KNOT },
        } },
    { "GSA with a 3D fix", "GNGSA,A,3,05,07,13,,,,,,,,,,1.40,0.62,1.25,1",
        { { "navigation.gnss.positionDilution", 1.4 } } },
    { "HDT", "GNHDT,123.40,T", { { "navigation.headingTrue", 123.4 * PI / 180 } } },
    { "HDT past north wraps", "GNHDT,360.00,T", { { "navigation.headingTrue", 0.0 } } },
    { "HDG corrected by its deviation", "HCHDG,358.0,3.0,E,2.0,W",
        {
            { "navigation.headingMagnetic", 1.0 * PI / 180 },
            { "navigation.magneticDeviation", 3.0 * PI / 180 },
            { "navigation.magneticVariation", -2.0 * PI / 180 },
        } },
    { "HDG sensor only", "HCHDG,101.5,,,,", { { "navigation.headingMagnetic", 101.5 * PI / 180 } } },
    { "HDM", "HCHDM,270.0,M", { { "navigation.headingMagnetic", 1.5 * PI } } },
    { "ROT to port", "HEROT,-60.0,A", { { "navigation.rateOfTurn", -PI / 180 } } },
    { "ROT without a status", "TIROT,30.0", { { "navigation.rateOfTurn", 0.5 * PI / 180 } } },
    { "attitude", "PFEC,GPatt,-10.0,2.5,-4.0",
        { { "navigation.attitude",
            { { "roll", -4.0 * PI / 180 }, { "pitch", 2.5 * PI / 180 }, { "yaw", 350.0 * PI / 180 } } } } },
    { "attitude without a heading", "PFEC,GPatt,,1.0,2.0",
        { { "navigation.attitude", { { "roll", 2.0 * PI / 180 }, { "pitch", 1.0 * PI / 180 } } } } },
    { "heave", "PFEC,GPhve,-0.125,A", { { "environment.heave", -0.125 } } },
};

// Compares by the expected value's type: floats within 1e-9, objects by calling itself for each
// member, anything else exactly. `where` grows on the way down, so a failure reads
// "navigation.position.latitude".
void expect_near(json const& actual, json const& expected, std::string const& where)
{
    if (expected.is_number_float()) {
        // A whole number is accepted where a float is expected, since JSON does not separate the
        // two.
        ASSERT_TRUE(actual.is_number()) << where << ": " << actual;
        EXPECT_NEAR(actual.get<double>(), expected.get<double>(), 1e-9) << where;
    } else if (expected.is_object()) {
        ASSERT_TRUE(actual.is_object()) << where << ": " << actual;
        // The loop below visits only expected members; comparing the sizes is what catches an
        // extra one, such as a yaw when the heading is empty.
        EXPECT_EQ(actual.size(), expected.size()) << where << ": " << actual;
        for (auto const& [key, value] : expected.items()) {
            ASSERT_TRUE(actual.contains(key)) << where << " has no " << key;
            expect_near(actual.at(key), value, where + "." + key);
        }
    } else {
        EXPECT_EQ(actual, expected) << where;
    }
}

// The set of paths is checked before any value, so an unexpected path is reported even if all the
// expected values are right.
TEST(SignalKDelta, EachSentenceGivesItsPathsInSiUnits)
{
    for (auto const& c : CASES) {
        SCOPED_TRACE(c.name);
        auto const delta = signalk_delta(sentence(c.body), RECEIVED);
        ASSERT_TRUE(delta);
        auto const values = values_of(*delta);
        std::vector<std::string> paths;
        paths.reserve(values.size());
        // A map is walked in the order of its keys, so this list is already sorted. The table's
        // order is free, which is why only the expected list is sorted below.
        for (auto const& [path, value] : values)
            paths.push_back(path);
        std::vector<std::string> expected_paths;
        expected_paths.reserve(c.values.size());
        for (auto const& e : c.values)
            expected_paths.push_back(e.path);
        std::sort(expected_paths.begin(), expected_paths.end());
        // Stops the test on a difference, because values.at() in the next loop would throw for a
        // missing path.
        ASSERT_EQ(paths, expected_paths);
        for (auto const& e : c.values)
            expect_near(values.at(e.path), e.value, e.path);
    }
}

TEST(SignalKDelta, OneLineAboutTheVesselWithAStableSource)
{
    auto const delta = signalk_delta(sentence("GNHDT,10.0,T"), RECEIVED);
    ASSERT_TRUE(delta);
    ASSERT_TRUE(delta->ends_with("}\r\n"));
    // The first line feed is also the last byte, so the JSON contains no line break and a reader
    // can split the stream at line ends.
    EXPECT_EQ(delta->find('\n'), delta->size() - 1);
    auto const parsed = json::parse(*delta);
    EXPECT_EQ(parsed.at("context"), "vessels.self");
    ASSERT_EQ(parsed.at("updates").size(), 1u);
    auto const& update = parsed.at("updates").at(0);
    // HDT carries no time of its own: the stamp is the time of reception, with its milliseconds.
    EXPECT_EQ(update.at("timestamp"), "2024-03-15T12:35:19.250Z");
    // The five-letter address GNHDT is divided into the talker GN and the sentence HDT.
    EXPECT_EQ(update.at("source"),
        json({ { "label", "corvel-stelo" }, { "type", "NMEA0183" }, { "talker", "GN" }, { "sentence", "HDT" } }));
    // Signal K refuses an update that names its source both ways.
    EXPECT_FALSE(update.contains("$source"));

    auto const attitude = json::parse(*signalk_delta(sentence("PFEC,GPatt,1.0,2.0,3.0"), RECEIVED));
    EXPECT_EQ(attitude.at("updates").at(0).at("source").at("label"), "corvel-stelo");
    // PFEC is shared by several sentences, so the source names the one after it, GPatt.
    EXPECT_EQ(attitude.at("updates").at(0).at("source").at("sentence"), "GPatt");
}

TEST(SignalKDelta, NothingForBadOrInvalidOrOtherSentences)
{
    std::string const good = sentence("GNHDT,10.0,T");
    std::string bad_checksum = good;
    // The line ends in CR LF, so the third byte from the end is the last checksum digit. It is
    // swapped for one that surely differs.
    bad_checksum[bad_checksum.size() - 3] = bad_checksum[bad_checksum.size() - 3] == '0' ? '1' : '0';
    struct Refused {
        char const* name;
        std::string line;
    };
    // The rows show different reasons to give nothing: a line that fails the checks, a type with
    // no path here, a sentence that marks itself as not valid (V in RMC and ROT, mode N in VTG,
    // fix 1 in GSA), and values that are empty or unreadable. In "1O.0" the second character is
    // the letter O: the number must not be read as 1.
    Refused const refused[] = {
        { "bad checksum", bad_checksum },
        { "no checksum", "$GNHDT,10.0,T\r\n" },
        { "not a sentence", "SL INFO fw=1.2.3\r\n" },
        { "status reply of the antenna", sentence("PMMCR,1,2") },
        { "satellites in view", sentence("GPGSV,1,1,01,05,40,083,46") },
        { "transducers", sentence("YXXDR,A,1.0,D,ROLL") },
        { "void RMC", sentence("GNRMC,123519.00,V,4807.0380,N,01131.0000,E,0.0,0.0,150324,,,N") },
        { "VTG not valid", sentence("GNVTG,10.0,T,,M,1.0,N,1.9,K,N") },
        { "GGA of an unknown quality", sentence("GNGGA,123519,4807.038,N,01131.000,E,9,08,1.0,5.0,M,,M,,") },
        { "GSA without a fix", sentence("GNGSA,A,1,,,,,,,,,,,,,99.9,99.9,99.9,1") },
        { "invalid rate of turn", sentence("HEROT,12.0,V") },
        { "empty heading", sentence("GNHDT,,T") },
        { "unreadable heading", sentence("GNHDT,1O.0,T") },
        { "other PFEC sentence", sentence("PFEC,GPtps,1,2,3") },
        { "attitude without values", sentence("PFEC,GPatt,,,") },
    };
    for (auto const& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(signalk_delta(r.line, RECEIVED));
    }
}

// Each body breaks one thing: 67 minutes, a latitude of 91 degrees 30 minutes, a hemisphere X, a
// longitude of 181 degrees. One bad coordinate drops the whole position, not just its own half.
TEST(SignalKDelta, ImpossibleCoordinatesLeaveThePositionOut)
{
    // Minutes past 59.999 and latitudes past the pole are corrupt fields, not places.
    for (auto const& body :
        { "GNRMC,1,A,4867.0000,N,01131.0000,E,1.0,,150324,,", "GNRMC,1,A,9130.0000,N,01131.0000,E,1.0,,150324,,",
            "GNRMC,1,A,4807.0000,X,01131.0000,E,1.0,,150324,,", "GNRMC,1,A,4807.0000,N,18100.0000,E,1.0,,150324,," }) {
        SCOPED_TRACE(body);
        auto const delta = signalk_delta(sentence(body), RECEIVED);
        ASSERT_TRUE(delta);
        auto const values = values_of(*delta);
        EXPECT_FALSE(values.contains("navigation.position"));
        // The speed of the same sentence must remain, so a bad field costs its own path and not
        // the whole delta.
        EXPECT_TRUE(values.contains("navigation.speedOverGround"));
    }
}

}
