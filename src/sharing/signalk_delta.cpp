#include "signalk_delta.h"

#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <numbers>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

namespace sharing {

namespace {

using Json = nlohmann::ordered_json;

constexpr double METRES_PER_SECOND_PER_KNOT = 1852.0 / 3600.0;
constexpr double RADIANS_PER_DEGREE = std::numbers::pi / 180.0;

// Field n of the sentence as NMEA numbers them: 0 is the address.
struct Fields {
    Sentence const& sentence;

    std::string_view field(std::size_t index) const
    {
        if (index == 0)
            return sentence.address;
        return index - 1 < sentence.fields.size() ? sentence.fields[index - 1] : "";
    }
};

// A number as the whole field says it; an empty or unreadable field is no
// value, never 0.
std::optional<double> number(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    double value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> radians(std::string_view degrees)
{
    auto const value = number(degrees);
    if (!value)
        return std::nullopt;
    return *value * RADIANS_PER_DEGREE;
}

// A direction in [0, 2π).
std::optional<double> bearing(std::string_view degrees)
{
    auto const value = number(degrees);
    if (!value)
        return std::nullopt;
    double const normalised = std::fmod(std::fmod(*value, 360.0) + 360.0, 360.0);
    return normalised * RADIANS_PER_DEGREE;
}

// An angle east (positive) or west (negative) of its reference.
std::optional<double> signed_radians(std::string_view degrees, std::string_view side)
{
    auto const value = radians(degrees);
    if (!value || (side != "E" && side != "W"))
        return std::nullopt;
    return side == "W" ? -*value : *value;
}

// ddmm.mmm with its hemisphere, as signed decimal degrees.
std::optional<double> coordinate(std::string_view value, std::string_view hemisphere, double limit)
{
    auto const raw = number(value);
    if (!raw || *raw < 0 || (hemisphere != "N" && hemisphere != "S" && hemisphere != "E" && hemisphere != "W"))
        return std::nullopt;
    double const whole = std::trunc(*raw / 100.0);
    double const minutes = *raw - whole * 100.0;
    double const degrees = whole + minutes / 60.0;
    if (minutes >= 60.0 || degrees > limit)
        return std::nullopt;
    return hemisphere == "S" || hemisphere == "W" ? -degrees : degrees;
}

std::optional<Json> position(std::string_view lat, std::string_view ns, std::string_view lon, std::string_view ew)
{
    auto const latitude = coordinate(lat, ns, 90.0);
    auto const longitude = coordinate(lon, ew, 180.0);
    if (!latitude || !longitude)
        return std::nullopt;
    return Json { { "latitude", *latitude }, { "longitude", *longitude } };
}

bool digits(std::string_view text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return !text.empty();
}

// RMC's ddmmyy and hhmmss(.ss) as RFC 3339 UTC; years before 70 are 20yy.
std::optional<std::string> rmc_datetime(std::string_view time, std::string_view date)
{
    if (date.size() != 6 || !digits(date) || time.size() < 6 || !digits(time.substr(0, 6)))
        return std::nullopt;
    std::string_view fraction = time.substr(6);
    if (!fraction.empty() && (fraction.front() != '.' || (fraction.size() > 1 && !digits(fraction.substr(1)))))
        return std::nullopt;
    if (fraction == ".")
        fraction = {};
    int const yy = (date[4] - '0') * 10 + (date[5] - '0');
    std::string text = std::to_string(yy < 70 ? 2000 + yy : 1900 + yy);
    text.append("-").append(date.substr(2, 2)).append("-").append(date.substr(0, 2));
    text.append("T").append(time.substr(0, 2)).append(":").append(time.substr(2, 2)).append(":");
    text.append(time.substr(4, 2)).append(fraction).append("Z");
    return text;
}

class Values {
public:
    void add(std::string_view path, Json value)
    {
        m_values.push_back({ { "path", path }, { "value", std::move(value) } });
    }

    template<typename T>
    void add(std::string_view path, std::optional<T> const& value)
    {
        if (value)
            add(path, Json(*value));
    }

    bool empty() const { return m_values.empty(); }
    Json take() { return std::move(m_values); }

private:
    Json m_values = Json::array();
};

// GGA's quality indicator in Signal K's words.
constexpr std::array<std::string_view, 9> METHOD_QUALITY = { "no GPS", "GNSS Fix", "DGNSS fix", "Precise GNSS",
    "RTK fixed integer", "RTK float", "Estimated (DR) mode", "Manual input", "Simulator mode" };

std::optional<long> whole_number(std::string_view text)
{
    long value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

void from_gga(Fields const& s, Values& out)
{
    auto const quality = whole_number(s.field(6));
    if (!quality || *quality < 0 || *quality >= static_cast<long>(METHOD_QUALITY.size()))
        return;
    if (*quality > 0)
        out.add("navigation.position", position(s.field(2), s.field(3), s.field(4), s.field(5)));
    out.add("navigation.gnss.methodQuality", Json(METHOD_QUALITY[static_cast<std::size_t>(*quality)]));
    out.add("navigation.gnss.satellites", whole_number(s.field(7)));
    out.add("navigation.gnss.horizontalDilution", number(s.field(8)));
    out.add("navigation.gnss.antennaAltitude", number(s.field(9)));
    out.add("navigation.gnss.geoidalSeparation", number(s.field(11)));
    out.add("navigation.gnss.differentialAge", number(s.field(13)));
    out.add("navigation.gnss.differentialReference", whole_number(s.field(14)));
}

std::optional<double> speed_from_knots(std::string_view knots)
{
    auto const value = number(knots);
    if (!value)
        return std::nullopt;
    return *value * METRES_PER_SECOND_PER_KNOT;
}

void from_rmc(Fields const& s, Values& out)
{
    // "V" (void): the receiver itself says the rest is not to be used.
    if (s.field(2) != "A")
        return;
    out.add("navigation.position", position(s.field(3), s.field(4), s.field(5), s.field(6)));
    out.add("navigation.speedOverGround", speed_from_knots(s.field(7)));
    out.add("navigation.courseOverGroundTrue", bearing(s.field(8)));
    out.add("navigation.magneticVariation", signed_radians(s.field(10), s.field(11)));
    out.add("navigation.datetime", rmc_datetime(s.field(1), s.field(9)));
}

void from_vtg(Fields const& s, Values& out)
{
    // NMEA 2.3's mode indicator: "N" is data not valid.
    if (s.field(9) == "N")
        return;
    out.add("navigation.courseOverGroundTrue", bearing(s.field(1)));
    out.add("navigation.courseOverGroundMagnetic", bearing(s.field(3)));
    auto speed = speed_from_knots(s.field(5));
    if (!speed) {
        if (auto const kmh = number(s.field(7)))
            speed = *kmh / 3.6;
    }
    out.add("navigation.speedOverGround", speed);
}

void from_gsa(Fields const& s, Values& out)
{
    // Mode 1 is no fix: the dilutions are left over from an earlier one.
    if (s.field(2) == "1")
        return;
    out.add("navigation.gnss.positionDilution", number(s.field(15)));
}

void from_hdt(Fields const& s, Values& out) { out.add("navigation.headingTrue", bearing(s.field(1))); }

// The magnetic heading is the sensor's reading corrected by its deviation,
// as Signal K defines it; the true heading is left to HDT, whose source
// (the two GNSS antennas) a navigator trusts over the compass.
void from_hdg(Fields const& s, Values& out)
{
    auto const sensor = number(s.field(1));
    auto const deviation = signed_radians(s.field(2), s.field(3));
    if (sensor) {
        double const magnetic = *sensor * RADIANS_PER_DEGREE + deviation.value_or(0.0);
        double const turn = 2.0 * std::numbers::pi;
        out.add("navigation.headingMagnetic", Json(std::fmod(std::fmod(magnetic, turn) + turn, turn)));
    }
    out.add("navigation.magneticDeviation", deviation);
    out.add("navigation.magneticVariation", signed_radians(s.field(4), s.field(5)));
}

void from_hdm(Fields const& s, Values& out) { out.add("navigation.headingMagnetic", bearing(s.field(1))); }

// Degrees per minute, negative when the bow turns to port; "V" is invalid.
void from_rot(Fields const& s, Values& out)
{
    if (!s.field(2).empty() && s.field(2) != "A")
        return;
    auto const rate = radians(s.field(1));
    if (rate)
        out.add("navigation.rateOfTurn", Json(*rate / 60.0));
}

// The attitude unit's own sentences: GPatt carries heading, pitch and roll
// in degrees, GPhve the heave in metres. Chart software ignores them, and
// Signal K's NMEA parser too, so this stream is where they reach Signal K.
void from_pfec(Fields const& s, Values& out)
{
    if (s.field(1) == "GPatt") {
        Json attitude = Json::object();
        if (auto const roll = radians(s.field(4)))
            attitude["roll"] = *roll;
        if (auto const pitch = radians(s.field(3)))
            attitude["pitch"] = *pitch;
        if (auto const yaw = bearing(s.field(2)))
            attitude["yaw"] = *yaw;
        if (!attitude.empty())
            out.add("navigation.attitude", std::move(attitude));
    } else if (s.field(1) == "GPhve") {
        out.add("environment.heave", number(s.field(2)));
    }
}

struct Kind {
    std::string_view name;
    void (*convert)(Fields const&, Values&);
};

// Standard sentences by the three letters after their talker.
constexpr Kind KINDS[] = {
    { "GGA", from_gga },
    { "RMC", from_rmc },
    { "VTG", from_vtg },
    { "GSA", from_gsa },
    { "HDT", from_hdt },
    { "HDG", from_hdg },
    { "HDM", from_hdm },
    { "ROT", from_rot },
};

std::string iso_time(std::chrono::system_clock::time_point when)
{
    auto const ms = std::chrono::floor<std::chrono::milliseconds>(when.time_since_epoch()).count();
    auto const seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    std::array<char, 96> text {};
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms - seconds * 1000LL));
    return text.data();
}

}

std::optional<std::string> signalk_delta(Sentence const& checked, std::chrono::system_clock::time_point received)
{
    Fields const sentence { checked };
    std::string_view const address = sentence.field(0);
    Values values;
    // The source names the talker and the sentence the way Signal K's own
    // NMEA parser does: the first two letters, then the kind (for the
    // proprietary sentences, their first field tells them apart).
    std::string_view sentence_name;
    if (address == "PFEC") {
        from_pfec(sentence, values);
        sentence_name = sentence.field(1);
    } else if (address.size() == 5) {
        sentence_name = address.substr(2);
        for (auto const& kind : KINDS) {
            if (kind.name == sentence_name) {
                kind.convert(sentence, values);
                break;
            }
        }
    }
    if (values.empty())
        return std::nullopt;
    Json const source = {
        { "label", SIGNALK_SOURCE_LABEL },
        { "type", "NMEA0183" },
        { "talker", address.substr(0, 2) },
        { "sentence", sentence_name },
    };
    Json update = { { "source", source }, { "timestamp", iso_time(received) }, { "values", values.take() } };
    Json const delta = { { "context", "vessels.self" }, { "updates", Json::array({ std::move(update) }) } };
    // The sentence is checked ASCII; should anything else slip through, it
    // is replaced rather than thrown on.
    std::string text = delta.dump(-1, ' ', false, Json::error_handler_t::replace);
    text += "\r\n";
    return text;
}

std::optional<std::string> signalk_delta(std::string_view line, std::chrono::system_clock::time_point received)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    auto const sentence = parse_sentence(line);
    if (!sentence)
        return std::nullopt;
    return signalk_delta(*sentence, received);
}

}
