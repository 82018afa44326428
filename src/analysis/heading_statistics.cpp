/*
 * Summarises headings, roll and pitch over a time window, and compares the magnetic compass with a
 * true reference. Both public functions first sort the values of the epochs inside the window into
 * lists, then reduce each list to a count, mean and sigma. Angles that wrap at 360 degrees go
 * through circular_spread, roll and pitch through linear_spread. An empty list gives no result
 * rather than zeros.
 */
#include "heading_statistics.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "nmea_fields.h"

namespace analysis {

namespace {

constexpr double RAD = std::numbers::pi / 180;

// The circular mean and σ of `angles`; `signed_mean` gives it in
// [-180, 180) instead of [0, 360).
std::optional<AngleSpread> circular_spread(std::vector<double> const& angles, bool signed_mean)
{
    if (angles.empty())
        return std::nullopt;
    // Adding unit vectors keeps the wrap at north from spoiling the mean: 350 and 10 average to 0,
    // where plain arithmetic would give 180.
    double s = 0;
    double c = 0;
    for (double a : angles) {
        s += std::sin(a * RAD);
        c += std::cos(a * RAD);
    }
    double const mean = std::atan2(s, c) / RAD;
    double squares = 0;
    for (double a : angles) {
        // The difference is wrapped as well, so 350 against a mean of 0 counts as -10, not 350;
        // 350 and 10 give a sigma of 10.
        double const d = wrap_signed_degrees(a - mean);
        squares += d * d;
    }
    double const n = static_cast<double>(angles.size());
    return AngleSpread { angles.size(), signed_mean ? wrap_signed_degrees(mean) : normalize_degrees(mean),
        std::sqrt(squares / n) };
}

// Nothing is wrapped here, so it suits only values that do not straddle a wrap point. Like
// circular_spread it divides by n, so a single value has a sigma of 0.
std::optional<AngleSpread> linear_spread(std::vector<double> const& values)
{
    if (values.empty())
        return std::nullopt;
    double const n = static_cast<double>(values.size());
    double mean = 0;
    for (double v : values)
        mean += v;
    mean /= n;
    double squares = 0;
    for (double v : values)
        squares += (v - mean) * (v - mean);
    return AngleSpread { values.size(), mean, std::sqrt(squares / n) };
}

}

double wrap_signed_degrees(double degrees)
{
    // 190 becomes 370, normalises to 10 and ends as -170; 180 itself maps to -180.
    double const r = normalize_degrees(degrees + 180) - 180;
    // The comparison also matches -0.0, so a zero result carries no minus sign.
    return r == 0 ? 0.0 : r;
}

AttitudeAtRest attitude_at_rest(std::span<Epoch const> epochs, EpochWindow window)
{
    std::array<std::vector<double>, HEADING_SOURCE_COUNT> headings;
    std::vector<double> roll;
    std::vector<double> pitch;
    auto const put = [&](HeadingSource source, std::optional<double> value) {
        if (value)
            headings[static_cast<std::size_t>(source)].push_back(*value);
    };
    for (auto const& e : epochs) {
        if (!window.contains(e.recording_ms))
            continue;
        // The None slot holds the heading the epoch ended up with, whatever its source; the other
        // slots keep each source apart.
        put(HeadingSource::None, e.heading_deg);
        put(HeadingSource::Gnss, e.gnss_heading_deg);
        put(HeadingSource::Attitude, e.attitude_heading_deg);
        put(HeadingSource::CompassTrue, e.compass_true_heading_deg);
        put(HeadingSource::CompassMagnetic, e.magnetic_heading_deg);
        if (e.roll_deg)
            roll.push_back(*e.roll_deg);
        if (e.pitch_deg)
            pitch.push_back(*e.pitch_deg);
    }
    AttitudeAtRest rest;
    for (std::size_t k = 0; k < HEADING_SOURCE_COUNT; ++k)
        rest.heading[k] = circular_spread(headings[k], false);
    rest.roll = linear_spread(roll);
    rest.pitch = linear_spread(pitch);
    return rest;
}

CompassDeviation compass_deviation(
    std::span<Epoch const> epochs, EpochWindow window, std::optional<double> variation_deg)
{
    std::array<std::vector<double>, DEVIATION_SECTOR_COUNT> deviations;
    CompassDeviation result;
    for (auto const& e : epochs) {
        if (!window.contains(e.recording_ms) || !e.magnetic_heading_deg)
            continue;
        std::optional<double> reference = e.gnss_heading_deg;
        // Course over ground stands in for the heading only at sufficient speed, because at low
        // speed it is mostly position noise.
        if (!reference && e.course_deg && e.speed_kn && *e.speed_kn >= DEVIATION_MIN_COG_SPEED_KN)
            reference = e.course_deg;
        if (!reference)
            continue;
        std::optional<double> variation = e.magnetic_variation_deg;
        if (!variation)
            variation = e.rmc_variation_deg;
        if (!variation)
            variation = variation_deg;
        // One such epoch clears the flag for the whole result. Its deviation is still counted with
        // a variation of 0, so it includes the local variation.
        if (!variation)
            result.variation_known = false;
        // A compass reading of 100 with variation 5 against a reference of 103 gives +2: positive
        // means the compass reads high.
        double const deviation = wrap_signed_degrees(*e.magnetic_heading_deg + variation.value_or(0) - *reference);
        auto const sector = static_cast<std::size_t>(normalize_degrees(*reference) / DEVIATION_SECTOR_DEG);
        // Sectors follow the reference heading, not the compass reading. The min keeps a quotient
        // that reaches the sector count inside the array.
        deviations[std::min(sector, DEVIATION_SECTOR_COUNT - 1)].push_back(deviation);
        ++result.count;
    }
    for (std::size_t k = 0; k < DEVIATION_SECTOR_COUNT; ++k) {
        // The signed mean keeps small westerly deviations negative, so the comparison by absolute
        // value below sees -2 as 2 and not as 358.
        auto const spread = circular_spread(deviations[k], true);
        if (!spread)
            continue;
        result.sectors[k] = { spread->count, spread->mean_deg, spread->sigma_deg };
        ++result.sectors_covered;
        // The comparison is strict, so on a tie the lower sector stays; largest_deg keeps its
        // sign.
        if (!result.largest_deg || std::abs(spread->mean_deg) > std::abs(*result.largest_deg)) {
            result.largest_deg = spread->mean_deg;
            result.largest_sector = k;
        }
    }
    return result;
}

}
