/*
 * Reduces samples to a mean, a spread or a percentile, with versions for angles that respect the
 * wrap at 360°. The circular spread builds on the linear one: angles become signed offsets from
 * their mean direction, and those go to sigma_of. The optional results are empty when there is
 * nothing to divide by or index.
 */
#include "report_statistics.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace report {

namespace {
constexpr double RAD = std::numbers::pi / 180.0;
}

std::optional<double> mean_of(std::vector<double> const& values)
{
    if (values.empty())
        return std::nullopt;
    double sum = 0;
    for (double v : values)
        sum += v;
    return sum / static_cast<double>(values.size());
}

std::optional<double> sigma_of(std::vector<double> const& values)
{
    auto const mean = mean_of(values);
    if (!mean)
        return std::nullopt;
    double sum = 0;
    for (double v : values)
        sum += (v - *mean) * (v - *mean);
    return std::sqrt(sum / static_cast<double>(values.size()));
}

std::optional<double> percentile_of(std::vector<double> values, double fraction)
{
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    // Four values and fraction 0.95 give rank 2.85: 85 % of the way from the third value to the
    // fourth.
    double const rank = std::clamp(fraction, 0.0, 1.0) * static_cast<double>(values.size() - 1);
    auto const low = static_cast<std::size_t>(std::floor(rank));
    auto const high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (rank - static_cast<double>(low));
}

std::optional<double> circular_mean_deg(std::vector<double> const& degrees)
{
    if (degrees.empty())
        return std::nullopt;
    double s = 0, c = 0;
    for (double d : degrees) {
        s += std::sin(d * RAD);
        c += std::cos(d * RAD);
    }
    // The angle of the summed unit vectors, so 350 and 10 average to north, not 180.
    double const m = std::atan2(s, c) / RAD;
    return m < 0 ? m + 360.0 : m;
}

std::optional<double> circular_sigma_deg(std::vector<double> const& degrees)
{
    auto const mean = circular_mean_deg(degrees);
    if (!mean)
        return std::nullopt;
    // About the mean direction, so a heading near north is not split in two.
    std::vector<double> offsets;
    offsets.reserve(degrees.size());
    for (double d : degrees)
        offsets.push_back(angle_difference_deg(d, *mean));
    return sigma_of(offsets);
}

double angle_difference_deg(double a, double b)
{
    // fmod keeps d strictly within ±360, so one turn is enough: 350 - 10 = 340 becomes -20.
    double d = std::fmod(a - b, 360.0);
    if (d <= -180)
        d += 360;
    if (d > 180)
        d -= 360;
    return d;
}

}
