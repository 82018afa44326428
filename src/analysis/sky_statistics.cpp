/*
 * Condenses the satellites of the epochs in a window into a sky map by azimuth and elevation, an
 * obstruction state per sector and counts per constellation. The pass over the epochs gathers
 * sums, counts and sets; the loops after it turn them into means, states and shares. The map
 * counts every satellite entry that has a direction, while the constellation counts take each PRN
 * once per epoch.
 */
#include "sky_statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "nmea_fields.h"

namespace analysis {

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// The cap keeps the index valid should rounding bring the quotient up to the sector count.
std::size_t sector_of(double azimuth_deg)
{
    double const a = normalize_degrees(azimuth_deg);
    return std::min(SKY_SECTOR_COUNT - 1, static_cast<std::size_t>(a / SKY_AZIMUTH_STEP_DEG));
}

// The zenith belongs to the top band: with a step of 10, 90 gives index 9, which the cap lowers to
// 8.
std::size_t band_of(double elevation_deg)
{
    double const e = std::clamp(elevation_deg, 0.0, 90.0);
    return std::min(SKY_ELEVATION_BANDS - 1, static_cast<std::size_t>(e / SKY_ELEVATION_STEP_DEG));
}

}

SkyStatistics sky_statistics(std::span<Epoch const> epochs, EpochWindow window)
{
    SkyStatistics sky;
    std::array<std::array<double, SKY_ELEVATION_BANDS>, SKY_SECTOR_COUNT> cell_sums {};
    std::array<double, SKY_SECTOR_COUNT> sector_sums {};
    std::array<std::size_t, SKY_SECTOR_COUNT> sector_tracked {};
    std::array<std::set<int>, CONSTELLATION_COUNT> in_view;
    std::array<std::set<int>, CONSTELLATION_COUNT> used;
    std::array<std::size_t, CONSTELLATION_COUNT> epochs_with {};
    std::array<double, CONSTELLATION_COUNT> sum_in_view {};
    std::array<double, CONSTELLATION_COUNT> sum_used {};

    for (auto const& e : epochs) {
        if (!window.contains(e.recording_ms) || e.satellites.empty())
            continue;
        // Sets, because the same PRN may be listed once per signal and must count as one
        // satellite.
        std::array<std::set<int>, CONSTELLATION_COUNT> epoch_view;
        std::array<std::set<int>, CONSTELLATION_COUNT> epoch_used;
        for (auto const& s : e.satellites) {
            auto const c = static_cast<std::size_t>(s.constellation);
            epoch_view[c].insert(s.prn);
            if (s.used)
                epoch_used[c].insert(s.prn);
            // A satellite without a direction still counts for its constellation but has no place
            // in the map.
            if (!s.elevation_deg || !s.azimuth_deg)
                continue;
            ++sky.observations;
            std::size_t const k = sector_of(*s.azimuth_deg);
            bool const tracked = s.cn0_dbhz && *s.cn0_dbhz > 0;
            if (tracked) {
                auto& cell = sky.cells[k][band_of(*s.elevation_deg)];
                ++cell.tracked;
                cell_sums[k][band_of(*s.elevation_deg)] += *s.cn0_dbhz;
            }
            // Satellites at or below the mask elevation fill the cells but don't weigh on the
            // sector's state.
            if (*s.elevation_deg <= MASK_ELEVATION_DEG)
                continue;
            auto& sector = sky.sectors[k];
            ++sector.observations;
            if (!tracked) {
                ++sector.untracked;
                continue;
            }
            ++sector_tracked[k];
            sector_sums[k] += *s.cn0_dbhz;
            if (*s.cn0_dbhz < WEAK_CN0_DBHZ)
                ++sector.weak;
            else if (!sector.lowest_good_elevation_deg || *s.elevation_deg < *sector.lowest_good_elevation_deg)
                sector.lowest_good_elevation_deg = *s.elevation_deg;
        }
        for (std::size_t c = 0; c < CONSTELLATION_COUNT; ++c) {
            if (epoch_view[c].empty())
                continue;
            // Only epochs that saw the constellation count: 8 and 6 in view, then an epoch with
            // none, average 7.
            ++epochs_with[c];
            sum_in_view[c] += static_cast<double>(epoch_view[c].size());
            sum_used[c] += static_cast<double>(epoch_used[c].size());
            in_view[c].insert(epoch_view[c].begin(), epoch_view[c].end());
            used[c].insert(epoch_used[c].begin(), epoch_used[c].end());
        }
    }

    for (std::size_t k = 0; k < SKY_SECTOR_COUNT; ++k) {
        for (std::size_t b = 0; b < SKY_ELEVATION_BANDS; ++b) {
            auto& cell = sky.cells[k][b];
            cell.mean_cn0_dbhz = cell.tracked ? cell_sums[k][b] / static_cast<double>(cell.tracked) : NOT_A_NUMBER;
        }
        auto& sector = sky.sectors[k];
        sector.mean_cn0_dbhz
            = sector_tracked[k] ? sector_sums[k] / static_cast<double>(sector_tracked[k]) : NOT_A_NUMBER;
        // An unobserved sector keeps its initial state and stays out of the obstructed share.
        if (sector.observations == 0)
            continue;
        ++sky.sectors_seen;
        // Half is enough, tested without a division: one weak and one untracked out of 4 is
        // obstructed, out of 5 clear.
        if (2 * (sector.weak + sector.untracked) >= sector.observations) {
            sector.state = SkySector::State::Obstructed;
            ++sky.sectors_obstructed;
        } else {
            sector.state = SkySector::State::Clear;
        }
    }
    sky.obstructed_share
        = sky.sectors_seen ? static_cast<double>(sky.sectors_obstructed) / static_cast<double>(sky.sectors_seen) : 0;
    for (std::size_t c = 0; c < CONSTELLATION_COUNT; ++c) {
        auto& count = sky.constellations[c];
        count.distinct_in_view = in_view[c].size();
        count.distinct_used = used[c].size();
        if (epochs_with[c]) {
            count.mean_in_view = sum_in_view[c] / static_cast<double>(epochs_with[c]);
            count.mean_used = sum_used[c] / static_cast<double>(epochs_with[c]);
        }
    }
    return sky;
}

}
