#include "figures.h"
#include "report_statistics.h"

namespace report {

app::json attitude_figures(SessionData const& data, SessionPhases const& phases)
{
    static constexpr std::pair<HeadingKind, char const*> SOURCES[] = {
        { HeadingKind::Gnss, "gnss" },
        { HeadingKind::Attitude, "attitude" },
        { HeadingKind::Compass, "compass" },
    };
    auto at_rest = [&](std::int64_t ms) { return !phases.dock || phases.dock->contains(ms); };
    app::json headings = app::json::array();
    for (auto const& [kind, name] : SOURCES) {
        std::vector<double> values;
        for (auto const& h : data.headings)
            if (h.kind == kind && at_rest(h.ms))
                values.push_back(h.deg);
        if (values.empty())
            continue;
        headings.push_back({ { "source", name }, { "samples", values.size() },
            { "meanDeg", rounded_or_null(circular_mean_deg(values), 2) },
            { "sigmaDeg", rounded_or_null(circular_sigma_deg(values), 3) } });
    }
    std::vector<double> rolls, pitches;
    for (auto const& a : data.attitude)
        if (at_rest(a.ms)) {
            rolls.push_back(a.roll_deg);
            pitches.push_back(a.pitch_deg);
        }
    return {
        { "restSeconds", phases.dock ? app::json(rounded(phases.dock->seconds(), 1)) : app::json(nullptr) },
        { "headings", headings },
        { "samples", rolls.size() },
        { "meanRollDeg", rounded_or_null(mean_of(rolls), 2) },
        { "meanPitchDeg", rounded_or_null(mean_of(pitches), 2) },
        { "sigmaRollDeg", rounded_or_null(sigma_of(rolls), 3) },
        { "sigmaPitchDeg", rounded_or_null(sigma_of(pitches), 3) },
    };
}

}
