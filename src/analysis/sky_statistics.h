#pragma once

// The sky the antenna sees, from the satellites in view (GSV) of a period.
//
// Definitions:
//   observation   one satellite of one complete GSV group with an elevation
//                 and an azimuth (each signal of a satellite counts apart);
//   C/N0 grid     the mean C/N0 of the tracked observations (those with a
//                 C/N0) in cells of SKY_AZIMUTH_STEP_DEG of azimuth (from
//                 north, clockwise) by SKY_ELEVATION_STEP_DEG of elevation;
//   mask sectors  SKY_SECTOR_COUNT sectors of SKY_AZIMUTH_STEP_DEG, from
//                 the observations above MASK_ELEVATION_DEG: an observation
//                 is weak below WEAK_CN0_DBHZ and untracked without a C/N0;
//                 a sector is obstructed when at least half of its
//                 observations are weak or untracked, unseen when it has
//                 none;
//   obstructed share  the obstructed sectors among the sectors seen;
//   constellations    per constellation, the distinct satellites (PRNs) in
//                 view and used over the period, and the mean count in view
//                 and used per epoch that had complete groups of it.

#include <array>
#include <optional>
#include <span>

#include "epoch.h"
#include "position_precision.h"

namespace analysis {

inline constexpr double SKY_AZIMUTH_STEP_DEG = 10;
inline constexpr double SKY_ELEVATION_STEP_DEG = 10;
inline constexpr std::size_t SKY_SECTOR_COUNT = 36;
inline constexpr std::size_t SKY_ELEVATION_BANDS = 9;
inline constexpr double MASK_ELEVATION_DEG = 10;
inline constexpr double WEAK_CN0_DBHZ = 30;

struct SkyCell {
    std::size_t tracked = 0;
    // NaN without a tracked observation.
    double mean_cn0_dbhz = 0;
};

struct SkySector {
    enum class State : std::uint8_t { Unseen, Clear, Obstructed };
    // Sector k covers azimuths [k·10°, (k+1)·10°).
    std::size_t observations = 0;
    std::size_t weak = 0;
    std::size_t untracked = 0;
    // Of the tracked observations above the mask; NaN without any.
    double mean_cn0_dbhz = 0;
    // The lowest elevation at which a satellite was received well (none
    // without one): the sector's horizon as the antenna sees it.
    std::optional<double> lowest_good_elevation_deg;
    State state = State::Unseen;
};

struct ConstellationCount {
    std::size_t distinct_in_view = 0;
    std::size_t distinct_used = 0;
    double mean_in_view = 0;
    double mean_used = 0;
};

struct SkyStatistics {
    std::size_t observations = 0;
    // [azimuth sector][elevation band].
    std::array<std::array<SkyCell, SKY_ELEVATION_BANDS>, SKY_SECTOR_COUNT> cells {};
    std::array<SkySector, SKY_SECTOR_COUNT> sectors {};
    std::size_t sectors_seen = 0;
    std::size_t sectors_obstructed = 0;
    // sectors_obstructed / sectors_seen; 0 when none was seen.
    double obstructed_share = 0;
    std::array<ConstellationCount, CONSTELLATION_COUNT> constellations {};
};

SkyStatistics sky_statistics(std::span<Epoch const> epochs, EpochWindow window = {});

}
