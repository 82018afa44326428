#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "figures.h"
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
    for (auto const& f : fixes)
        if (f.quality >= 1 && f.quality != 6 && f.lat_deg) {
            first_fix = f.ms - data.first_ms;
            break;
        }

    // RTK from the moment corrections began to flow.
    std::optional<std::int64_t> rtk_from = data.first_correction_ms;
    if (phases.rtk && (!rtk_from || phases.rtk->start_ms > *rtk_from))
        rtk_from = rtk_from ? std::max(*rtk_from, phases.rtk->start_ms) : phases.rtk->start_ms;
    std::optional<std::int64_t> to_float, to_fixed;
    if (rtk_from)
        for (auto const& f : fixes) {
            if (f.ms < *rtk_from)
                continue;
            if (!to_float && (f.quality == 5 || f.quality == 4))
                to_float = f.ms - *rtk_from;
            if (!to_fixed && f.quality == 4)
                to_fixed = f.ms - *rtk_from;
        }

    std::map<std::string, double> shares { { "none", 0 }, { "gnss", 0 }, { "dgnss", 0 }, { "rtkFloat", 0 },
        { "rtkFixed", 0 }, { "other", 0 } };
    double total = 0;
    std::int64_t longest = 0, stretch_start = -1;
    for (std::size_t i = 0; i < fixes.size(); ++i) {
        std::int64_t const next = i + 1 < fixes.size() ? fixes[i + 1].ms : fixes[i].ms + 200;
        double const dt = static_cast<double>(std::clamp<std::int64_t>(next - fixes[i].ms, 0, LONGEST_EPOCH_MS));
        shares[fix_name(fixes[i].quality)] += dt;
        total += dt;
        bool const fixed = fixes[i].quality == 4;
        if (fixed && stretch_start < 0)
            stretch_start = fixes[i].ms;
        bool const ends = !fixed || i + 1 == fixes.size() || fixes[i + 1].quality != 4
            || fixes[i + 1].ms - fixes[i].ms > LONGEST_EPOCH_MS;
        if (fixed && ends) {
            longest = std::max(longest, fixes[i].ms + static_cast<std::int64_t>(dt) - stretch_start);
            stretch_start = -1;
        }
    }
    app::json share_json = app::json::object();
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

constexpr double METRES_PER_DEGREE = 111320.0;

app::json scatter_of(std::vector<FixSample const*> const& fixes, bool with_points)
{
    if (fixes.size() < 2)
        return nullptr;
    std::vector<double> lats, lons, alts;
    for (auto const* f : fixes) {
        lats.push_back(*f->lat_deg);
        lons.push_back(*f->lon_deg);
        if (f->alt_m)
            alts.push_back(*f->alt_m);
    }
    double const lat0 = *mean_of(lats), lon0 = *mean_of(lons);
    double const east_per_deg = METRES_PER_DEGREE * std::cos(lat0 * std::numbers::pi / 180);
    std::vector<double> radius, squares;
    std::map<int, std::size_t> by_quality;
    app::json points = app::json::array();
    std::size_t const step = std::max<std::size_t>(1, fixes.size() / 1500);
    for (std::size_t i = 0; i < fixes.size(); ++i) {
        double const n = (*fixes[i]->lat_deg - lat0) * METRES_PER_DEGREE;
        double const e = (*fixes[i]->lon_deg - lon0) * east_per_deg;
        radius.push_back(std::hypot(e, n));
        squares.push_back(e * e + n * n);
        ++by_quality[fixes[i]->quality];
        if (with_points && i % step == 0)
            points.push_back({ rounded(e, 4), rounded(n, 4) });
    }
    int dominant = by_quality.begin()->first;
    for (auto const& [q, n] : by_quality)
        if (n > by_quality[dominant])
            dominant = q;
    app::json out {
        { "epochs", fixes.size() },
        { "fix", fix_name(dominant) },
        { "meanLatitudeDeg", rounded(lat0, 8) },
        { "meanLongitudeDeg", rounded(lon0, 8) },
        { "meanAltitudeM", rounded_or_null(mean_of(alts), 3) },
        { "cep50M", rounded_or_null(percentile_of(radius, 0.5), 4) },
        { "cep95M", rounded_or_null(percentile_of(radius, 0.95), 4) },
        { "drms2M", rounded(2 * std::sqrt(*mean_of(squares)), 4) },
        { "sigmaUpM", rounded_or_null(sigma_of(alts), 4) },
    };
    if (with_points)
        out["plotEastNorthM"] = points;
    return out;
}

}

app::json position_figures(SessionData const& data, SessionPhases const& phases)
{
    std::vector<FixSample const*> dock, fixed;
    for (auto const& f : data.fixes) {
        if (!f.lat_deg || !f.lon_deg || f.quality < 1 || f.quality == 6)
            continue;
        bool const at_dock = !phases.dock || phases.dock->contains(f.ms);
        // The RTK step of a session is made at the dock too.
        bool const still = at_dock || (phases.from_steps && phases.rtk && phases.rtk->contains(f.ms));
        if (at_dock)
            dock.push_back(&f);
        if (still && f.quality == 4)
            fixed.push_back(&f);
    }
    return { { "dock", scatter_of(dock, true) }, { "rtkFixed", scatter_of(fixed, true) } };
}

}
