#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include "figures.h"
#include "report_statistics.h"

namespace report {

namespace {

constexpr double MASK_ELEVATION_DEG = 10.0;
constexpr int SECTOR_DEG = 10;
constexpr int SECTORS = 360 / SECTOR_DEG;
constexpr int GRID_ELEVATION_DEG = 10;
constexpr int GRID_ROWS = 90 / GRID_ELEVATION_DEG;
// A signal this far under what the rest of the sky gives at the same
// elevation counts as weak.
constexpr double WEAK_BELOW_DB = 10.0;
// A sector is obstructed up to the highest elevation under which at least
// this share of its sightings is missing or weak, and at least this many.
constexpr double OBSTRUCTED_SHARE = 0.6;
constexpr int OBSTRUCTED_MIN_SIGHTINGS = 3;
// Sectors without a sighting between two obstructed ones join them.
constexpr int BRIDGED_UNKNOWN_SECTORS = 2;

double sin_deg(double d) { return std::sin(d * std::numbers::pi / 180.0); }

}

app::json sky_figures(SessionData const& data, SessionPhases const& phases)
{
    std::vector<SkySighting const*> sightings;
    for (auto const& s : data.sky)
        if (!phases.dock || phases.dock->contains(s.ms))
            sightings.push_back(&s);

    // The signal the sky gives at each elevation band, from every azimuth:
    // an obstruction covers a minority of them.
    std::array<std::vector<double>, GRID_ROWS> by_band;
    for (auto const* s : sightings)
        if (s->cn0_dbhz)
            by_band[std::min(GRID_ROWS - 1, static_cast<int>(s->elevation_deg) / GRID_ELEVATION_DEG)].push_back(
                *s->cn0_dbhz);
    std::array<std::optional<double>, GRID_ROWS> expected;
    for (int b = 0; b < GRID_ROWS; ++b)
        expected[b] = percentile_of(by_band[b], 0.5);

    auto bad = [&](SkySighting const& s) {
        if (!s.cn0_dbhz)
            return true;
        auto const e = expected[std::min(GRID_ROWS - 1, static_cast<int>(s.elevation_deg) / GRID_ELEVATION_DEG)];
        return e && *s.cn0_dbhz < *e - WEAK_BELOW_DB;
    };

    // The heat map: mean C/N0 by 10° of azimuth and of elevation.
    std::array<std::array<std::vector<double>, GRID_ROWS>, SECTORS> cells;
    std::array<std::vector<std::pair<double, bool>>, SECTORS> by_sector;
    for (auto const* s : sightings) {
        int const sector = std::min(SECTORS - 1, static_cast<int>(s->azimuth_deg) / SECTOR_DEG);
        if (s->cn0_dbhz)
            cells[sector][std::min(GRID_ROWS - 1, static_cast<int>(s->elevation_deg) / GRID_ELEVATION_DEG)].push_back(
                *s->cn0_dbhz);
        if (s->elevation_deg >= MASK_ELEVATION_DEG)
            by_sector[sector].emplace_back(s->elevation_deg, bad(*s));
    }
    app::json grid = app::json::array();
    for (auto const& column : cells) {
        app::json row = app::json::array();
        for (auto const& cell : column)
            row.push_back(rounded_or_null(mean_of(cell), 1));
        grid.push_back(row);
    }

    // The mask: per sector, the highest elevation with mostly bad
    // sightings under it.
    std::array<std::optional<double>, SECTORS> mask;
    for (int k = 0; k < SECTORS; ++k) {
        auto& list = by_sector[k];
        if (list.empty())
            continue;
        std::sort(list.begin(), list.end());
        double highest = MASK_ELEVATION_DEG;
        int bad_count = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!list[i].second)
                continue;
            ++bad_count;
            if (bad_count >= OBSTRUCTED_MIN_SIGHTINGS && bad_count >= OBSTRUCTED_SHARE * static_cast<double>(i + 1))
                highest = std::max(highest, std::ceil(list[i].first));
        }
        mask[k] = highest;
    }
    auto obstructed = [&](int k) { return mask[k] && *mask[k] > MASK_ELEVATION_DEG; };

    // Runs of obstructed sectors around north. A few sectors between two
    // obstructed ones join them unless they heard a satellite under the
    // obstruction's height: seen only above it, they say nothing of it.
    std::array<std::optional<double>, SECTORS> lowest_good;
    for (int k = 0; k < SECTORS; ++k)
        for (auto const& [elevation, is_bad] : by_sector[k])
            if (!is_bad && (!lowest_good[k] || elevation < *lowest_good[k]))
                lowest_good[k] = elevation;
    std::vector<bool> in_run(SECTORS, false);
    for (int k = 0; k < SECTORS; ++k)
        in_run[k] = obstructed(k);
    for (int k = 0; k < SECTORS; ++k) {
        if (!obstructed(k))
            continue;
        for (int gap = 1; gap <= BRIDGED_UNKNOWN_SECTORS + 1; ++gap) {
            int const j = (k + gap) % SECTORS;
            if (obstructed(j)) {
                double const height = std::min(*mask[k], *mask[j]);
                for (int g = 1; g < gap; ++g) {
                    int const bridged = (k + g) % SECTORS;
                    in_run[bridged] = true;
                    mask[bridged] = height;
                }
                break;
            }
            if (lowest_good[j] && *lowest_good[j] < *mask[k])
                break; // heard under the obstruction: clear
        }
    }
    app::json sectors = app::json::array();
    // Begin at a sector outside every run, so no run is cut at north.
    int start = 0;
    while (start < SECTORS && in_run[start])
        ++start;
    start %= SECTORS;
    for (int i = 0; i < SECTORS;) {
        int const k = (start + i) % SECTORS;
        if (!in_run[k]) {
            ++i;
            continue;
        }
        int length = 0;
        double top = MASK_ELEVATION_DEG;
        while (i < SECTORS && in_run[(start + i) % SECTORS]) {
            auto const m = mask[(start + i) % SECTORS];
            if (m)
                top = std::max(top, *m);
            ++length;
            ++i;
        }
        sectors.push_back({ { "fromAzimuthDeg", k * SECTOR_DEG },
            { "toAzimuthDeg", ((k + length) % SECTORS) * SECTOR_DEG }, { "maxElevationDeg", top } });
    }

    double share = 0;
    app::json mask_json = app::json::array();
    for (int k = 0; k < SECTORS; ++k) {
        mask_json.push_back(mask[k] ? app::json(*mask[k]) : app::json(nullptr));
        if (in_run[k] && mask[k])
            share += (sin_deg(*mask[k]) - sin_deg(MASK_ELEVATION_DEG)) / (1 - sin_deg(MASK_ELEVATION_DEG)) / SECTORS;
    }
    int const known
        = static_cast<int>(std::count_if(mask.begin(), mask.end(), [](auto const& m) { return m.has_value(); }));

    // Satellites by constellation: listed, and heard at least once.
    struct Count {
        std::set<int> seen;
        std::set<int> tracked;
        std::vector<double> cn0;
    };
    std::array<Count, CONSTELLATIONS> counts;
    for (auto const* s : sightings) {
        auto& c = counts[static_cast<std::size_t>(s->constellation)];
        c.seen.insert(s->prn);
        if (s->cn0_dbhz) {
            c.tracked.insert(s->prn);
            c.cn0.push_back(*s->cn0_dbhz);
        }
    }
    app::json constellations = app::json::array();
    for (std::size_t c = 0; c < CONSTELLATIONS; ++c) {
        if (counts[c].seen.empty())
            continue;
        constellations.push_back({ { "name", constellation_name(static_cast<Constellation>(c)) },
            { "seen", counts[c].seen.size() }, { "tracked", counts[c].tracked.size() },
            { "meanCn0DbHz", rounded_or_null(mean_of(counts[c].cn0), 1) } });
    }

    // A few sightings per satellite and minute for the plot's dots.
    app::json tracks = app::json::array();
    std::map<std::pair<int, std::int64_t>, bool> kept;
    for (auto const* s : sightings) {
        auto const key = std::make_pair(static_cast<int>(s->constellation) * 1000 + s->prn, s->ms / 15000);
        if (!kept.emplace(key, true).second)
            continue;
        tracks.push_back({ rounded(s->azimuth_deg, 0), rounded(s->elevation_deg, 0),
            s->cn0_dbhz ? app::json(rounded(*s->cn0_dbhz, 0)) : app::json(nullptr) });
    }

    return {
        { "sightings", sightings.size() },
        { "maskElevationDeg", MASK_ELEVATION_DEG },
        { "sectorDeg", SECTOR_DEG },
        { "sectorsObserved", known },
        { "maskByAzimuthDeg", mask_json },
        { "obstructedSectors", sectors },
        { "obstructedSharePercent", sightings.empty() ? app::json(nullptr) : app::json(rounded(100 * share, 1)) },
        { "cn0Grid",
            { { "azimuthStepDeg", SECTOR_DEG }, { "elevationStepDeg", GRID_ELEVATION_DEG }, { "meanDbHz", grid } } },
        { "constellations", constellations },
        { "plot", tracks },
    };
}

}
