/*
 * Produces the raw counts of a simulated three-axis magnetometer and converts the antenna's
 * calibration to and from key=value text. A sample starts as a field vector in the sensor frame,
 * taken from the boat's attitude or from a tumble path, then gets scale, noise and offset. Apart
 * from the noise generator, which advances with each sample, the result depends only on the
 * arguments and the fixed truth. The calibration half is separate: it checks and stores values but
 * never applies them to samples.
 */
#include "magnetometer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <numbers>

#include "nmea_writer.h"

namespace sim {

namespace {

constexpr double RAD = std::numbers::pi / 180.0;
constexpr double NOISE_COUNTS = 2.0;

struct Range {
    long low;
    long high;
};

// The field's direction in the sensor frame for the tumble motion: a spiral
// from pole to pole in half a turn period and back in the other half, eight
// turns each way. Within any one turn period every axis meets the field
// head-on both ways.
void tumble_direction(double t, double period, double out[3])
{
    constexpr double TURNS_PER_SWEEP = 8.0;
    // With a period of 20 s a sweep lasts 10 s. At t = 15, sweep is 1.5 and along 0.5, so z is 0
    // and r is 1: halfway back, on the equator.
    double const sweep_s = period / 2;
    double const sweep = std::fmod(t / sweep_s, 2.0);
    double const along = sweep < 1.0 ? sweep : 2.0 - sweep;
    double const z = 1.0 - 2.0 * along;
    // Rounding could push 1 - z * z just below zero at the poles, and the square root would then
    // be NaN.
    double const r = std::sqrt(std::max(0.0, 1.0 - z * z));
    // Driven by t rather than along, so the spin keeps its direction when the sweep reverses. Each
    // sweep is a whole number of turns, so the path closes without a jump.
    double const angle = 2 * std::numbers::pi * TURNS_PER_SWEEP * t / sweep_s;
    out[0] = r * std::cos(angle);
    out[1] = r * std::sin(angle);
    out[2] = z;
}

}

Magnetometer::Magnetometer(MagTruth truth, MagMotion motion, std::uint32_t seed)
    : m_truth(truth)
    , m_motion(motion)
    , m_noise(seed)
{
}

// Each call draws three noise values, so a run repeats exactly only with the same seed and the
// same sequence of calls.
std::array<long, 3> Magnetometer::sample(Attitude const& boat, double t, double turn_period_s)
{
    double body[3];
    if (m_motion == MagMotion::Tumble) {
        // A straight course has a turn period of 0, which would divide by zero in the sweep; the
        // tumble then uses 20 s.
        tumble_direction(t, turn_period_s > 0 ? turn_period_s : 20.0, body);
        // The full field strength, about 45962 nT with the default truth, so both motions show the
        // sensor a vector of equal length.
        double const magnitude = std::hypot(m_truth.horizontal_nt, m_truth.vertical_nt);
        for (double& b : body)
            b *= magnitude;
    } else {
        // Earth's field in north-east-down, north being true north.
        double const decl = m_truth.declination_deg * RAD;
        double const n = m_truth.horizontal_nt * std::cos(decl);
        double const e = m_truth.horizontal_nt * std::sin(decl);
        double const d = m_truth.vertical_nt;
        // Into the body frame (x forward, y starboard, z down): undo yaw,
        // then pitch, then roll.
        double const cy = std::cos(boat.heading_deg * RAD), sy = std::sin(boat.heading_deg * RAD);
        double const cp = std::cos(boat.pitch_deg * RAD), sp = std::sin(boat.pitch_deg * RAD);
        double const cr = std::cos(boat.roll_deg * RAD), sr = std::sin(boat.roll_deg * RAD);
        // Without declination, a boat heading 90 degrees gets x1 = 0 and y1 = -n: north lies to
        // port.
        double const x1 = cy * n + sy * e;
        double const y1 = -sy * n + cy * e;
        // Positive pitch is bow up: the forward axis then points partly against the downward
        // field, hence the minus sign.
        double const x2 = cp * x1 - sp * d;
        double const z2 = sp * x1 + cp * d;
        body[0] = x2;
        body[1] = cr * y1 + sr * z2;
        body[2] = -sr * y1 + cr * z2;
    }

    std::normal_distribution<double> noise(0.0, NOISE_COUNTS);
    std::array<long, 3> out {};
    for (int k = 0; k < 3; ++k) {
        // Scale acts on the field alone; the offset is added afterwards, in unscaled counts. With
        // the default truth, 23500 nT along x gives 1.08 * 23500 / 6.1035 = 4158 counts, so the
        // reading without noise is 131072 + 820 + 4158 = 136050.
        double const counts = m_truth.scale[k] * body[k] / NANOTESLA_PER_COUNT + noise(m_noise);
        out[k] = MAG_ZERO_COUNT + m_truth.offset_counts[k] + std::lround(counts);
    }
    return out;
}

std::string pmmcr_sentence(std::array<long, 3> const& counts)
{
    return FieldList("PMMCR")
        .add(static_cast<long long>(counts[0]))
        .add(static_cast<long long>(counts[1]))
        .add(static_cast<long long>(counts[2]))
        .sentence();
}

std::string MagCalibration::pairs() const
{
    std::string out = "en=" + std::to_string(en) + " guard=" + std::to_string(guard);
    char const* axes[] = { "hx", "hy", "hz" };
    for (int k = 0; k < 3; ++k)
        out += std::string(" ") + axes[k] + "=" + std::to_string(hard_iron[k]);
    // Row by row: i = 5 becomes a12. The keys must match those in parse_mag_cal_set, which can
    // then read this text back.
    for (int i = 0; i < 9; ++i)
        out += " a" + std::to_string(i / 3) + std::to_string(i % 3) + "=" + std::to_string(soft_iron[i]);
    out += " norm=" + std::to_string(norm) + " tol=" + std::to_string(tol);
    return out;
}

MagCalParse parse_mag_cal_set(std::string_view arguments)
{
    MagCalibration cal;
    // Each key maps to its field in cal and its inclusive limits. The same table decides which
    // keys are known and, at the end, which are missing, so a new key needs only an entry here.
    std::map<std::string, std::pair<long*, Range>> slots {
        { "en", { &cal.en, { 0, 1 } } },
        { "guard", { &cal.guard, { 0, 1 } } },
        { "hx", { &cal.hard_iron[0], { -500000, 500000 } } },
        { "hy", { &cal.hard_iron[1], { -500000, 500000 } } },
        { "hz", { &cal.hard_iron[2], { -500000, 500000 } } },
        { "norm", { &cal.norm, { 0, 200000 } } },
        { "tol", { &cal.tol, { 0, 200000 } } },
    };
    for (int i = 0; i < 9; ++i) {
        bool const diagonal = i / 3 == i % 3;
        // Diagonal terms may run from half to twice the default 1000000; the others may take
        // either sign.
        slots["a" + std::to_string(i / 3) + std::to_string(i % 3)] = { &cal.soft_iron[static_cast<std::size_t>(i)],
            diagonal ? Range { 500000, 2000000 } : Range { -5000000, 5000000 } };
    }
    std::map<std::string, bool> seen;
    std::size_t pos = 0;
    while (pos < arguments.size()) {
        auto const start = arguments.find_first_not_of(' ', pos);
        if (start == std::string_view::npos)
            break;
        auto end = arguments.find(' ', start);
        if (end == std::string_view::npos)
            end = arguments.size();
        std::string_view const token = arguments.substr(start, end - start);
        pos = end;
        auto const eq = token.find('=');
        std::string const key(token.substr(0, eq));
        auto const slot = slots.find(key);
        // A repeated key is also reported as unknown_key. The order of the tests matters:
        // seen[key] inserts an entry, and is reached only for known keys.
        if (eq == std::string_view::npos || slot == slots.end() || seen[key])
            return { std::nullopt, "unknown_key", key };
        seen[key] = true;
        std::string_view const text = token.substr(eq + 1);
        long value = 0;
        auto const [last, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be consumed, so 12x fails. A number too large for long also ends
        // here, as bad_value rather than out_of_range.
        if (text.empty() || ec != std::errc() || last != text.data() + text.size())
            return { std::nullopt, "bad_value", key };
        auto const [target, range] = slot->second;
        if (value < range.low || value > range.high)
            return { std::nullopt, "out_of_range", key };
        *target = value;
    }
    // The map is sorted, so the key reported is the first missing one in alphabetical order; an
    // empty argument list reports a00.
    for (auto const& [key, slot] : slots)
        if (!seen[key])
            return { std::nullopt, "missing", key };
    return { cal, "", "" };
}

}
