/*
 * Sums up how old the corrections were when used, which station they came from and how far away it
 * stands. Ages come from the session's fixes, and the distance runs from the base's ECEF position
 * to the antenna's mean position. That mean is read from the JSON made by position_figures, which
 * must therefore be computed first.
 */
#include "base_station.h"
#include "figures.h"
#include "report_statistics.h"

namespace report {

app::json correction_figures(SessionData const& data, SessionPhases const& phases, app::json const& position)
{
    std::vector<double> ages;
    std::optional<int> station;
    for (auto const& f : data.fixes) {
        if (phases.rtk && !phases.rtk->contains(f.ms))
            continue;
        // Qualities 0 and 1 are no fix and plain GNSS, where an age says nothing about corrections
        // in use. The last station seen among the remaining fixes wins.
        if (f.correction_age_s && f.quality != 1 && f.quality != 0) {
            ages.push_back(*f.correction_age_s);
            if (f.station)
                station = f.station;
        }
    }
    std::optional<double> distance;
    if (data.base_ecef_m) {
        app::json const* at = nullptr;
        // The RTK fixed mean is preferred; the dock's best solution serves only when that one is
        // null.
        for (char const* key : { "rtkFixed", "dock" })
            if (position.contains(key) && position[key].is_object()) {
                at = &position[key];
                break;
            }
        if (at && (*at)["meanHeightM"].is_number())
            distance = distance_m(*data.base_ecef_m,
                ecef_of((*at)["meanLatitudeDeg"].get<double>(), (*at)["meanLongitudeDeg"].get<double>(),
                    (*at)["meanHeightM"].get<double>()));
    }
    return {
        { "framesSent", data.corrections_sent },
        { "epochsWithCorrections", ages.size() },
        { "meanAgeS", rounded_or_null(mean_of(ages), 2) },
        { "medianAgeS", rounded_or_null(percentile_of(ages, 0.5), 2) },
        { "p95AgeS", rounded_or_null(percentile_of(ages, 0.95), 2) },
        { "maxAgeS", rounded_or_null(percentile_of(ages, 1.0), 2) },
        { "stationId",
            station                    ? app::json(*station)
                : data.base_station_id ? app::json(*data.base_station_id)
                                       : nullptr },
        { "baseDistanceKm", rounded_or_null(distance ? std::optional(*distance / 1000) : std::nullopt, 2) },
    };
}

}
