/*
 * Judges the compass by comparing its heading with the GNSS heading, before and after the
 * calibration sent during the session. Magnetometer samples are sorted by phase into the
 * calibration turn and the heading check, corrected with a calibration, turned into true headings
 * and averaged by heading sector. The same correction feeds a separate grade, based on how
 * constant the field strength is and how much of the circle was seen. compass_figures drives all
 * of this and puts the results in one JSON object.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "figures.h"
#include "report_statistics.h"

namespace report {

namespace {

constexpr double RAD = std::numbers::pi / 180.0;
constexpr double MILLI_UT_PER_COUNT = 6.103515625;
constexpr int SECTOR_DEG = 30;
constexpr int SECTORS = 360 / SECTOR_DEG;
constexpr int COVERAGE_BINS = 24;

// The hard iron offset is divided down to the unit of the centred samples before it is subtracted.
// An offset of 610.3515625 is 100 counts, so a centred value of 350 with a scale of 1.1 gives (350
// - 100) * 1.1 = 275. Without an enabled calibration the centred sample is returned unchanged.
std::array<double, 3> corrected(MagSample const& s, std::optional<MagCalibration> const& cal)
{
    if (!cal || !cal->enabled)
        return s.centred;
    std::array<double, 3> out {};
    for (std::size_t k = 0; k < 3; ++k)
        out[k] = (s.centred[k] - cal->hard_iron_milli_ut[k] / MILLI_UT_PER_COUNT) * cal->scale[k];
    return out;
}

// The compass's true heading from a corrected field in the sensor frame
// (x forward, y starboard, z down), levelled with the antenna's roll and
// pitch, plus the magnetic variation.
double true_heading(std::array<double, 3> const& b, MagSample const& s, double variation)
{
    // A missing roll or pitch counts as level.
    double const r = s.roll_deg.value_or(0) * RAD, p = s.pitch_deg.value_or(0) * RAD;
    double const xh = b[0] * std::cos(p) + b[1] * std::sin(r) * std::sin(p) + b[2] * std::cos(r) * std::sin(p);
    double const yh = b[1] * std::cos(r) - b[2] * std::sin(r);
    // The sign of yh is turned because y points to starboard: with the bow east, north lies to
    // port, yh is negative and the angle comes out as +90.
    double const h = std::atan2(-yh, xh) / RAD + variation;
    // Adding two turns keeps fmod's input positive, since fmod keeps the sign: -173 becomes 547,
    // then 187.
    return std::fmod(h + 720.0, 360.0);
}

// NOLINTNEXTLINE(bugprone-exception-escape): moving its JSON leaves a null behind, which allocates nothing
struct Curve {
    app::json json = nullptr;
    std::optional<double> largest;
};

Curve deviation_curve(
    std::vector<MagSample const*> const& samples, std::optional<MagCalibration> const& cal, double variation)
{
    std::array<std::vector<double>, SECTORS> by_sector;
    for (auto const* s : samples) {
        if (!s->gnss_heading_deg)
            continue;
        double const compass = true_heading(corrected(*s, cal), *s, variation);
        // Whole degrees are divided by the sector width, so 95 falls in sector 3. The min keeps a
        // heading of exactly 360 in the last sector instead of one past the array.
        int const sector = std::min(SECTORS - 1, static_cast<int>(*s->gnss_heading_deg) / SECTOR_DEG);
        by_sector[sector].push_back(angle_difference_deg(compass, *s->gnss_heading_deg));
    }
    Curve out;
    app::json sectors = app::json::array();
    for (int k = 0; k < SECTORS; ++k) {
        auto const mean = mean_of(by_sector[k]);
        sectors.push_back(rounded_or_null(mean, 2));
        // Compared by size but kept with its sign; the JSON shows the size alone. A sector without
        // samples stays null and takes no part.
        if (mean && (!out.largest || std::fabs(*mean) > std::fabs(*out.largest)))
            out.largest = *mean;
    }
    out.json = { { "sectorDeg", SECTOR_DEG }, { "deviationDeg", sectors },
        { "largestDeviationDeg",
            rounded_or_null(out.largest ? std::optional(std::fabs(*out.largest)) : std::nullopt, 2) } };
    return out;
}

// The calibration's own quality, as the console grades it: how round the
// corrected field is, and how much of the circle the turn covered.
app::json grade_of(std::vector<MagSample const*> const& samples, MagCalibration const& cal)
{
    // A calibration that leaves z untouched counts as two-dimensional, and the field strength is
    // then taken from x and y only.
    bool const flat = cal.scale[2] == 1.0 && cal.hard_iron_milli_ut[2] == 0.0;
    std::vector<double> norms;
    std::array<bool, COVERAGE_BINS> bins {};
    for (auto const* s : samples) {
        auto const b = corrected(*s, cal);
        norms.push_back(flat ? std::hypot(b[0], b[1]) : std::hypot(b[0], b[1], b[2]));
        double a = std::atan2(b[1], b[0]);
        if (a < 0)
            a += 2 * std::numbers::pi;
        // Bins are 15 degrees wide: an angle of -80 has become 280 and falls in bin 18. The min
        // catches an angle that rounds up to a full turn.
        bins[std::min(COVERAGE_BINS - 1, static_cast<int>(a / (2 * std::numbers::pi) * COVERAGE_BINS))] = true;
    }
    auto const mean = mean_of(norms);
    auto const sigma = sigma_of(norms);
    std::optional<double> cv;
    if (mean && sigma && *mean > 0)
        cv = 100 * *sigma / *mean;
    // Integer division drops the fraction: 18 bins give 75, 19 give 79 and 20 give 83. "good" thus
    // needs 20 of the 24 bins and "fair" needs 18.
    int const coverage = 100 * static_cast<int>(std::count(bins.begin(), bins.end(), true)) / COVERAGE_BINS;
    char const* grade = "weak";
    if (cv && *cv <= 3 && coverage >= 80)
        grade = "good";
    else if (cv && *cv <= 6 && coverage >= 75)
        grade = "fair";
    // Without samples the grade is null, not "weak", as there was nothing to judge.
    return { { "grade", samples.empty() ? app::json(nullptr) : app::json(grade) },
        { "variationAfterPercent", rounded_or_null(cv, 2) }, { "coveragePercent", coverage },
        { "fieldUt", cal.norm_milli_ut > 0 ? app::json(rounded(cal.norm_milli_ut / 1000, 2)) : app::json(nullptr) },
        { "mode2d", flat } };
}

app::json calibration_json(std::optional<MagCalibration> const& cal)
{
    if (!cal)
        return nullptr;
    return { { "enabled", cal->enabled },
        { "hardIronUt",
            { rounded(cal->hard_iron_milli_ut[0] / 1000, 3), rounded(cal->hard_iron_milli_ut[1] / 1000, 3),
                rounded(cal->hard_iron_milli_ut[2] / 1000, 3) } },
        { "scale", { rounded(cal->scale[0], 6), rounded(cal->scale[1], 6), rounded(cal->scale[2], 6) } } };
}

}

app::json compass_figures(SessionData const& data, SessionPhases const& phases)
{
    // These point into data.mag, which must stay unchanged while they are used. A sample inside
    // both periods goes to the calibration turn only.
    std::vector<MagSample const*> turn, check;
    for (auto const& s : data.mag) {
        if (phases.compass && phases.compass->contains(s.ms))
            turn.push_back(&s);
        else if (phases.turn && phases.turn->contains(s.ms))
            check.push_back(&s);
    }
    // An unknown variation counts as 0 in the headings, while "variationDeg" still reports it as
    // null.
    double const variation = data.variation_deg.value_or(0);
    // Before: what the calibration in force made of the calibration turn.
    // After: the calibration sent, on the heading check's own turn when
    // there was one (samples it was not fitted to), else on the same turn.
    auto const before = deviation_curve(turn, data.calibration_before, variation);
    bool const checked = !check.empty() && data.calibration_sent;
    auto const after = data.calibration_sent ? deviation_curve(checked ? check : turn, data.calibration_sent, variation)
                                             : Curve { nullptr, std::nullopt };
    app::json out {
        { "samples", turn.size() },
        { "variationDeg", rounded_or_null(data.variation_deg, 1) },
        { "calibrationBefore", calibration_json(data.calibration_before) },
        { "calibrationApplied", calibration_json(data.calibration_sent) },
        { "before", turn.empty() ? app::json(nullptr) : before.json },
        { "after", turn.empty() && !checked ? app::json(nullptr) : after.json },
        { "afterMeasuredOn", checked ? "headingCheck" : "calibrationTurn" },
    };
    // Graded on the calibration turn even when "after" comes from the heading check, since
    // coverage describes that turn.
    if (data.calibration_sent)
        out["quality"] = grade_of(turn, *data.calibration_sent);
    else
        out["quality"] = nullptr;
    return out;
}

}
