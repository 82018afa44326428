#pragma once

// Heading and attitude over a period at rest, and the compass's deviation
// against the GNSS heading.
//
// Definitions:
//   heading σ     per source, from that source's own readings in the epochs
//                 of the period (GNSS: HDT; attitude: the attitude unit's
//                 heading; compass, true: HDG corrected by its variation;
//                 compass, magnetic: HDG or HDM as measured): the circular
//                 mean (atan2 of the mean sine and cosine) and σ =
//                 √(mean of d²), d each reading's difference from that
//                 mean wrapped into [-180°, 180°);
//   roll, pitch   the mean and population standard deviation of the shown
//                 values (the mean at rest is the mounting offset);
//   deviation     for each epoch with a magnetic heading and a GNSS heading
//                 (HDT; else the course over ground while the speed is at
//                 least DEVIATION_MIN_COG_SPEED_KN): the magnetic heading
//                 plus the variation (HDG's, else RMC's, else the caller's,
//                 else none), minus the GNSS heading, wrapped into
//                 [-180°, 180°). Grouped by the GNSS heading in sectors of
//                 DEVIATION_SECTOR_DEG from north: per sector the circular
//                 mean deviation (signed) and its σ as above; the largest
//                 is the sector mean farthest from zero.

#include <array>
#include <optional>
#include <span>

#include "epoch.h"
#include "position_precision.h"

namespace analysis {

inline constexpr double DEVIATION_SECTOR_DEG = 30;
inline constexpr std::size_t DEVIATION_SECTOR_COUNT = 12;
inline constexpr double DEVIATION_MIN_COG_SPEED_KN = 3;

// A signed angle folded into [-180, 180).
double wrap_signed_degrees(double degrees);

struct AngleSpread {
    std::size_t count = 0;
    // In [0, 360) for a heading, signed for roll and pitch.
    double mean_deg = 0;
    double sigma_deg = 0;
};

struct AttitudeAtRest {
    // By HeadingSource (None: the shown heading, whatever its source).
    std::array<std::optional<AngleSpread>, HEADING_SOURCE_COUNT> heading;
    std::optional<AngleSpread> roll;
    std::optional<AngleSpread> pitch;
};

AttitudeAtRest attitude_at_rest(std::span<Epoch const> epochs, EpochWindow window = {});

struct DeviationSector {
    // Sector k holds GNSS headings in [k·30°, (k+1)·30°).
    std::size_t count = 0;
    double mean_deg = 0; // signed
    double sigma_deg = 0;
};

struct CompassDeviation {
    std::size_t count = 0;
    std::array<DeviationSector, DEVIATION_SECTOR_COUNT> sectors {};
    std::size_t sectors_covered = 0;
    // The sector mean farthest from zero (signed), and its sector; none
    // without any.
    std::optional<double> largest_deg;
    std::optional<std::size_t> largest_sector;
    // Whether every deviation had a variation to correct the magnetic
    // heading with (else those without count the variation in).
    bool variation_known = true;
};

CompassDeviation compass_deviation(
    std::span<Epoch const> epochs, EpochWindow window = {}, std::optional<double> variation_deg = std::nullopt);

}
