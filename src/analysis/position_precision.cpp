/*
 * Measures how far positions scatter, separately for each fix class. Epochs in the window are
 * sorted by class into lists of ECEF points; each list that is not empty is then turned into
 * offsets on a tangent plane, from which the spreads and percentiles are computed. The reference
 * has to be known before any offset, so the points are collected in full first. Nothing is kept
 * between calls.
 */
#include "position_precision.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace analysis {

namespace {

// A sample before its reference is known. ECEF coordinates can be averaged directly, with no jump
// at 180° of longitude.
struct Point {
    std::int64_t ms;
    Ecef ecef;
};

// About their own mean, divided by the count.
double population_sigma(std::vector<double> const& values)
{
    // No values have no spread; NaN keeps that apart from a true spread of zero.
    if (values.empty())
        return std::numeric_limits<double>::quiet_NaN();
    double mean = 0;
    for (double v : values)
        mean += v;
    mean /= static_cast<double>(values.size());
    double squares = 0;
    for (double v : values)
        squares += (v - mean) * (v - mean);
    return std::sqrt(squares / static_cast<double>(values.size()));
}

// The ECEF mean, summed as offsets from the first point so that coordinates
// of six thousand kilometres lose no digits.
Ecef mean_of(std::vector<Point> const& points)
{
    // Needs at least one point, which position_precision ensures by skipping empty classes.
    Ecef const first = points.front().ecef;
    double sx = 0;
    double sy = 0;
    double sz = 0;
    for (auto const& p : points) {
        sx += p.ecef.x - first.x;
        sy += p.ecef.y - first.y;
        sz += p.ecef.z - first.z;
    }
    double const n = static_cast<double>(points.size());
    return { first.x + sx / n, first.y + sy / n, first.z + sz / n };
}

PrecisionFigures figures_of(FixClass fix_class, std::vector<Point> const& points, std::optional<Geodetic> reference)
{
    PrecisionFigures f;
    f.fix_class = fix_class;
    // A given reference shifts the distances but not the sigmas, which are about the samples' own
    // mean. If all samples lie 3 m east and 4 m north of it, CEP50 is 5 m while 2DRMS is 0.
    Ecef const origin = reference ? to_ecef(*reference) : mean_of(points);
    f.reference = reference ? *reference : to_geodetic(origin);
    TangentPlane const plane(origin, f.reference);
    std::vector<double> east;
    std::vector<double> north;
    std::vector<double> up;
    std::vector<double> distance;
    east.reserve(points.size());
    north.reserve(points.size());
    up.reserve(points.size());
    distance.reserve(points.size());
    f.samples.reserve(points.size());
    std::int64_t first = points.front().ms;
    std::int64_t last = first;
    for (auto const& p : points) {
        Enu const enu = plane.enu(p.ecef);
        east.push_back(enu.east_m);
        north.push_back(enu.north_m);
        up.push_back(enu.up_m);
        distance.push_back(std::hypot(enu.east_m, enu.north_m));
        f.samples.push_back({ p.ms, enu });
        // Taking the minimum and maximum makes the span independent of the order of the points.
        first = std::min(first, p.ms);
        last = std::max(last, p.ms);
    }
    // percentile expects ascending values. Just this list is sorted; f.samples keeps the order of
    // the epochs.
    std::sort(distance.begin(), distance.end());
    f.count = points.size();
    f.span_ms = last - first;
    f.cep50_m = percentile(distance, 0.5);
    f.cep95_m = percentile(distance, 0.95);
    f.sigma_east_m = population_sigma(east);
    f.sigma_north_m = population_sigma(north);
    f.sigma_up_m = population_sigma(up);
    f.drms2_m = 2 * std::sqrt(f.sigma_east_m * f.sigma_east_m + f.sigma_north_m * f.sigma_north_m);
    return f;
}

}

std::optional<FixClass> fix_class_of(FixQuality quality)
{
    // PPS counts with DGNSS. A quality without a class gives none, and position_precision then
    // leaves the epoch out.
    switch (quality) {
    case FixQuality::Gnss: return FixClass::Gnss;
    case FixQuality::Dgnss:
    case FixQuality::Pps: return FixClass::Dgnss;
    case FixQuality::RtkFixed: return FixClass::RtkFixed;
    case FixQuality::RtkFloat: return FixClass::RtkFloat;
    default: return std::nullopt;
    }
}

std::string_view fix_class_name(FixClass fix_class)
{
    // Indexed by the enumerator's value, so the names must stay in the order of FixClass.
    static constexpr std::string_view NAMES[FIX_CLASS_COUNT] = { "rtk-fixed", "rtk-float", "dgnss", "gnss" };
    return NAMES[static_cast<std::size_t>(fix_class)];
}

double percentile(std::span<double const> sorted, double p)
{
    std::size_t const n = sorted.size();
    if (n == 0)
        return std::numeric_limits<double>::quiet_NaN();
    // With 5 values and p = 0.95 the position is 3.8: the result is sorted[3] plus 0.8 of the step
    // to sorted[4]. p must lie in [0, 1], or the index leaves the span.
    double const position = p * static_cast<double>(n - 1);
    auto const lo = static_cast<std::size_t>(std::floor(position));
    // At p = 1, or with a single value, lo is already the last index; the limit keeps hi from
    // going past it.
    std::size_t const hi = std::min(n - 1, lo + 1);
    return sorted[lo] + (position - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

std::optional<FixClass> PositionPrecision::best() const
{
    // The enumerators run from best to worst, so the first class with figures is the answer.
    for (std::size_t k = 0; k < FIX_CLASS_COUNT; ++k)
        if (by_class[k])
            return static_cast<FixClass>(k);
    return std::nullopt;
}

PositionPrecision position_precision(
    std::span<Epoch const> epochs, EpochWindow window, std::optional<Geodetic> reference)
{
    std::array<std::vector<Point>, FIX_CLASS_COUNT> points;
    for (auto const& e : epochs) {
        // These tests also guard the dereferences of the fix, latitude and longitude below.
        if (!window.contains(e.recording_ms) || !e.has_position() || !e.fix)
            continue;
        auto const fix_class = fix_class_of(*e.fix);
        if (!fix_class)
            continue;
        // Altitude above mean sea level plus the geoid's height gives the height above the
        // ellipsoid: 35 m and 47 m make 82 m.
        double const height = e.altitude_m.value_or(0) + e.geoid_separation_m.value_or(0);
        points[static_cast<std::size_t>(*fix_class)].push_back(
            { e.recording_ms, to_ecef({ *e.latitude_deg, *e.longitude_deg, height }) });
    }
    PositionPrecision precision;
    for (std::size_t k = 0; k < FIX_CLASS_COUNT; ++k)
        if (!points[k].empty())
            precision.by_class[k] = figures_of(static_cast<FixClass>(k), points[k], reference);
    return precision;
}

}
