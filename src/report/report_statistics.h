#pragma once

// The few statistics the report's figures use. Empty inputs give none.

#include <optional>
#include <vector>

namespace report {

std::optional<double> mean_of(std::vector<double> const& values);
// Population standard deviation.
std::optional<double> sigma_of(std::vector<double> const& values);
// The value below which `fraction` of the values lie (linear between ranks).
std::optional<double> percentile_of(std::vector<double> values, double fraction);
// Of angles in degrees: the mean direction in [0, 360) and the circular
// standard deviation in degrees (small spreads read as the usual one).
std::optional<double> circular_mean_deg(std::vector<double> const& degrees);
std::optional<double> circular_sigma_deg(std::vector<double> const& degrees);
// The signed difference a − b in (−180, 180].
double angle_difference_deg(double a, double b);

}
