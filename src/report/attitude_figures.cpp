/*
 * Turns the attitude measured at rest into the report's JSON figures. The dock phase, when there
 * is one, sets the time window handed to attitude_at_rest(), and its spreads are then rounded and
 * laid out. Headings without samples are left out of their array, while a missing roll or pitch
 * stays as a null field.
 */
#include "figures.h"
#include "heading_statistics.h"

namespace report {

app::json attitude_figures(std::span<analysis::Epoch const> epochs, SessionPhases const& phases)
{
    analysis::EpochWindow window;
    if (phases.dock) {
        window.from_ms = phases.dock->start_ms;
        window.to_ms = phases.dock->end_ms;
    }
    auto const rest = analysis::attitude_at_rest(epochs, window);
    // Sets both the label and the order of the headings in the output; the enum value also serves
    // as the index into `rest.heading`.
    static constexpr std::pair<analysis::HeadingSource, char const*> SOURCES[] = {
        { analysis::HeadingSource::Gnss, "gnss" },
        { analysis::HeadingSource::Attitude, "attitude" },
        { analysis::HeadingSource::CompassTrue, "compass" },
        { analysis::HeadingSource::CompassMagnetic, "compassMagnetic" },
    };
    app::json headings = app::json::array();
    for (auto const& [source, name] : SOURCES) {
        auto const& spread = rest.heading[static_cast<std::size_t>(source)];
        if (!spread || spread->count == 0)
            continue;
        headings.push_back({ { "source", name }, { "samples", spread->count },
            { "meanDeg", rounded(spread->mean_deg, 2) }, { "sigmaDeg", rounded(spread->sigma_deg, 3) } });
    }
    // Null keeps "not measured" apart from a true mean of 0 degrees.
    auto mean = [](std::optional<analysis::AngleSpread> const& a, int decimals) {
        return a ? app::json(rounded(a->mean_deg, decimals)) : app::json(nullptr);
    };
    auto sigma = [](std::optional<analysis::AngleSpread> const& a) {
        return a ? app::json(rounded(a->sigma_deg, 3)) : app::json(nullptr);
    };
    return {
        { "restSeconds", phases.dock ? app::json(rounded(phases.dock->seconds(), 1)) : app::json(nullptr) },
        { "headings", headings },
        { "samples", rest.roll ? rest.roll->count : 0 },
        { "meanRollDeg", mean(rest.roll, 2) },
        { "meanPitchDeg", mean(rest.pitch, 2) },
        { "sigmaRollDeg", sigma(rest.roll) },
        { "sigmaPitchDeg", sigma(rest.pitch) },
    };
}

}
