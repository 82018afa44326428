/*
 * Measures how fast and how steadily the receiver reached each fix quality, and how tightly its
 * positions cluster. fix_figures walks the session's fixes in order for the delays, the time
 * shares and the longest RTK fixed stretch. position_figures takes the analysis layer's epochs
 * instead and turns their precision figures into JSON with a thinned scatter plot. The rounding
 * helpers here also serve the other figure sections.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "figures.h"
#include "position_precision.h"
#include "report_statistics.h"

namespace report {

namespace {

// A gap between two fixes longer than this counts for this much: the link
// was silent, not the fix.
constexpr std::int64_t LONGEST_EPOCH_MS = 2000;

char const* fix_name(int quality)
{
    switch (quality) {
    case 0: return "none";
    case 1: return "gnss";
    case 2: return "dgnss";
    case 4: return "rtkFixed";
    case 5: return "rtkFloat";
    default: return "other";
    }
}

app::json seconds_or_null(std::optional<std::int64_t> ms)
{
    return ms ? app::json(rounded(static_cast<double>(*ms) / 1000.0, 1)) : app::json(nullptr);
}

}

// Does not test for infinity or NaN; rounded_or_null does, and writes null for them. A value of
// -0.04 at one decimal rounds to -0, which the last line turns into 0.
double rounded(double value, int decimals)
{
    double const scale = std::pow(10.0, decimals);
    double const r = std::round(value * scale) / scale;
    return r == 0 ? 0.0 : r; // never "-0"
}

app::json rounded_or_null(std::optional<double> value, int decimals)
{
    return value && std::isfinite(*value) ? app::json(rounded(*value, decimals)) : app::json(nullptr);
}

app::json fix_figures(SessionData const& data, SessionPhases const& phases)
{
    auto const& fixes = data.fixes;
    std::optional<std::int64_t> first_fix;
    // The first fix needs a latitude as well as a quality. Quality 6 is left out because NMEA
    // defines it as an estimated position, not a satellite fix.
    for (auto const& f : fixes)
        if (f.quality >= 1 && f.quality != 6 && f.lat_deg) {
            first_fix = f.ms - data.first_ms;
            break;
        }

    // RTK from the moment corrections began to flow.
    std::optional<std::int64_t> rtk_from = data.first_correction_ms;
    // The clock starts at the later of the first correction and the RTK step. Corrections from
    // 40000 with a step from 65000 start it at 65000. If only one of the two exists, that one is
    // used; with neither, both delays stay null.
    if (phases.rtk && (!rtk_from || phases.rtk->start_ms > *rtk_from))
        rtk_from = rtk_from ? std::max(*rtk_from, phases.rtk->start_ms) : phases.rtk->start_ms;
    std::optional<std::int64_t> to_float, to_fixed;
    if (rtk_from)
        for (auto const& f : fixes) {
            if (f.ms < *rtk_from)
                continue;
            // A fixed solution also counts as reaching float, so a direct jump to fixed gives two
            // equal delays and float is never reported later than fixed.
            if (!to_float && (f.quality == 5 || f.quality == 4))
                to_float = f.ms - *rtk_from;
            if (!to_fixed && f.quality == 4)
                to_fixed = f.ms - *rtk_from;
        }

    // Filled in beforehand so that each class appears in the JSON, at 0 when it did not occur.
    std::map<std::string, double> shares { { "none", 0 }, { "gnss", 0 }, { "dgnss", 0 }, { "rtkFloat", 0 },
        { "rtkFixed", 0 }, { "other", 0 } };
    double total = 0;
    std::int64_t longest = 0, stretch_start = -1;
    for (std::size_t i = 0; i < fixes.size(); ++i) {
        // Each fix holds until the next one, and the last is given 200 ms. Fixes at 0, 1000 and
        // 9000 count for 1000, 2000 and 200, since the 8000 gap is capped. A time that steps
        // backwards counts for 0.
        std::int64_t const next = i + 1 < fixes.size() ? fixes[i + 1].ms : fixes[i].ms + 200;
        double const dt = static_cast<double>(std::clamp<std::int64_t>(next - fixes[i].ms, 0, LONGEST_EPOCH_MS));
        shares[fix_name(fixes[i].quality)] += dt;
        total += dt;
        bool const fixed = fixes[i].quality == 4;
        if (fixed && stretch_start < 0)
            stretch_start = fixes[i].ms;
        // A stretch ends at the last fix, before another quality, or before a gap beyond the cap,
        // so silence does not join two stretches.
        bool const ends = !fixed || i + 1 == fixes.size() || fixes[i + 1].quality != 4
            || fixes[i + 1].ms - fixes[i].ms > LONGEST_EPOCH_MS;
        if (fixed && ends) {
            // The last epoch's own time is included: fixed at 1000, 2000 and 3000 with nothing
            // after gives 3000 + 200 - 1000 = 2200 ms.
            longest = std::max(longest, fixes[i].ms + static_cast<std::int64_t>(dt) - stretch_start);
            stretch_start = -1;
        }
    }
    app::json share_json = app::json::object();
    // Without any counted time the shares are 0, which avoids dividing by zero. Each is rounded on
    // its own, so they may not add up to exactly 100.
    for (auto const& [name, ms] : shares)
        share_json[name] = total > 0 ? rounded(100 * ms / total, 1) : 0.0;

    return {
        { "epochs", fixes.size() },
        { "timeToFirstFixS", seconds_or_null(first_fix) },
        { "correctionsFromS",
            rtk_from ? app::json(rounded(static_cast<double>(*rtk_from - data.first_ms) / 1000, 1))
                     : app::json(nullptr) },
        { "timeToRtkFloatS", seconds_or_null(to_float) },
        { "timeToRtkFixedS", seconds_or_null(to_fixed) },
        { "sharePercent", share_json },
        { "longestFixedS", rounded(static_cast<double>(longest) / 1000.0, 1) },
    };
}

namespace {

analysis::EpochWindow window_of(std::optional<Interval> const& interval)
{
    analysis::EpochWindow window;
    if (interval) {
        window.from_ms = interval->start_ms;
        window.to_ms = interval->end_ms;
    }
    return window;
}

app::json scatter_of(analysis::PrecisionFigures const& p)
{
    app::json points = app::json::array();
    // Thins the plot evenly to keep the document small: 4000 samples give a step of 2 and 2000
    // points. Below 3000 samples the step is 1 and all are kept. The other figures are not
    // affected.
    std::size_t const step = std::max<std::size_t>(1, p.samples.size() / 1500);
    for (std::size_t i = 0; i < p.samples.size(); i += step)
        points.push_back({ rounded(p.samples[i].enu.east_m, 4), rounded(p.samples[i].enu.north_m, 4) });
    return {
        { "epochs", p.count },
        { "fix", analysis::fix_class_name(p.fix_class) },
        { "meanLatitudeDeg", rounded(p.reference.latitude_deg, 8) },
        { "meanLongitudeDeg", rounded(p.reference.longitude_deg, 8) },
        { "meanHeightM", rounded(p.reference.height_m, 3) },
        { "cep50M", rounded(p.cep50_m, 4) },
        { "cep95M", rounded(p.cep95_m, 4) },
        { "drms2M", rounded(p.drms2_m, 4) },
        { "sigmaUpM", rounded(p.sigma_up_m, 4) },
        { "plotEastNorthM", points },
    };
}

}

app::json position_figures(std::span<analysis::Epoch const> epochs, SessionPhases const& phases)
{
    // At the dock: the best solution the antenna held there. RTK fixed: in
    // the session's RTK step (made at the dock), else at the dock.
    auto const dock = analysis::position_precision(epochs, window_of(phases.dock));
    // Without an RTK period taken from recorded steps, the dock's figures are reused.
    auto const rtk
        = phases.from_steps && phases.rtk ? analysis::position_precision(epochs, window_of(phases.rtk)) : dock;
    auto const best = dock.best();
    auto const& fixed = rtk.by_class[static_cast<std::size_t>(analysis::FixClass::RtkFixed)];
    // A single fixed epoch has no scatter to show, so at least two are required.
    return { { "dock", best ? scatter_of(*dock.by_class[static_cast<std::size_t>(*best)]) : app::json(nullptr) },
        { "rtkFixed", fixed && fixed->count >= 2 ? scatter_of(*fixed) : app::json(nullptr) } };
}

}
