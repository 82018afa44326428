/*
 * Grades the finished report: eight figures are each held against two limits, giving one JSON
 * entry apiece with a result, the figure, its limits and advice. A table pairs the limits and
 * texts of each figure with a function that finds it in the report, and a single loop grades them
 * all. A figure that cannot be found counts as "attention", neither passed nor failed. The French
 * strings double as lookup keys for text(), so rewording one here without its entry in the text
 * table leaves that text in French for every language.
 */
#include "verdicts.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace report {

namespace {

// A measured figure with two limits: up to `pass` is a pass, up to
// `attention` needs watching, beyond it fails.
struct Threshold {
    // Written to the output untranslated, and the loop compares it with "position" to choose
    // special advice.
    char const* item;
    char const* title; // the section's French title
    char const* unit;
    double pass;
    double attention;
    // Repeats both limits in words. It is not built from `pass` and `attention`, so the three have
    // to be changed together.
    char const* statement; // the threshold as the report states it
    char const* advice;
    // Returns nothing when the figure was not measured, which is different from a measured 0: that
    // one passes.
    std::function<std::optional<double>(app::json const&)> measure;
};

// Follows the keys down through nested objects by pointer, without copying. Each key is checked
// before it is read, and a missing key, a non-object on the way or a final null all give nothing.
// The share that sky_figures sets to null when it has no sightings therefore ends up as not
// measured.
std::optional<double> number_at(app::json const& j, std::initializer_list<char const*> path)
{
    app::json const* at = &j;
    for (char const* key : path) {
        if (!at->is_object() || !at->contains(key))
            return std::nullopt;
        at = &(*at)[key];
    }
    return at->is_number() ? std::optional(at->get<double>()) : std::nullopt;
}

constexpr char const* MISSING
    = "Cette mesure manque dans l'enregistrement : refaites l'étape correspondante de la mise en "
      "service.";

}

app::json verdicts_of(app::json const& report, Language language)
{
    Threshold const thresholds[] = {
        { "sky", "Ciel", "%", 25, 40, "au plus 25 % (attention jusqu'à 40 %)",
            "Un obstacle masque une partie du ciel : déplacez l'antenne plus haut ou loin du mât et de la "
            "superstructure.",
            [](app::json const& r) {
                return number_at(r, { "sky", "obstructedSharePercent" });
            } },
        { "fix", "Fix", "s", 60, 180, "premier fix en 60 s au plus (attention jusqu'à 180 s)",
            "Le fix tarde à venir : vérifiez la vue du ciel, le câble de l'antenne et le flux de corrections.",
            [](app::json const& r) {
                return number_at(r, { "fix", "timeToFirstFixS" });
            } },
        { "rtk", "RTK", "s", 120, 300,
            "RTK fixe en 120 s au plus après le début des corrections (attention jusqu'à 300 s)",
            "Le fix tarde à venir : vérifiez la vue du ciel, le câble de l'antenne et le flux de corrections.",
            [](app::json const& r) -> std::optional<double> {
                // Without corrections there was no chance of an RTK fix, so the figure counts as
                // missing and yields "attention" instead of a failure.
                if (!number_at(r, { "fix", "correctionsFromS" }))
                    return std::nullopt;
                // Corrections that never brought a fixed solution fail.
                auto const fixed = number_at(r, { "fix", "timeToRtkFixedS" });
                // 1e9 stands for "never fixed": it exceeds the limit of 300 and so fails. The loop
                // recognises the same value and writes null in its place, so both must stay equal.
                return fixed ? *fixed : 1e9;
            } },
        { "position", "Position au ponton", "m", 0.02, 0.05, "CEP95 au plus 2 cm en RTK fixe (attention jusqu'à 5 cm)",
            "Les positions en RTK fixe sont trop dispersées : cherchez des surfaces réfléchissantes près de l'antenne "
            "et "
            "vérifiez la distance à la base.",
            [](app::json const& r) {
                return number_at(r, { "position", "rtkFixed", "cep95M" });
            } },
        { "heading", "Cap et attitude", "°", 0.5, 1.0, "écart type du cap GNSS au plus 0,5° (attention jusqu'à 1°)",
            "Le cap bouge au repos : éloignez l'antenne des obstacles et des masses métalliques, et vérifiez qu'elle "
            "est "
            "bien fixée.",
            [](app::json const& r) -> std::optional<double> {
                if (!r.contains("attitude") || !r["attitude"]["headings"].is_array())
                    return std::nullopt;
                // The GNSS heading when there is one, else the first source.
                std::optional<double> out;
                // The first numeric sigma is taken, and after that only a "gnss" entry may replace
                // it. With 0.8 from another source and 0.3 from "gnss" the result is 0.3 in either
                // order.
                for (auto const& h : r["attitude"]["headings"])
                    if (h["sigmaDeg"].is_number() && (!out || h["source"] == "gnss"))
                        out = h["sigmaDeg"].get<double>();
                return out;
            } },
        { "mounting", "Montage", "°", 1.0, 3.0, "roulis et tangage moyens au plus 1° (attention jusqu'à 3°)",
            "L'antenne n'est pas de niveau sur son support : calez le support, ou saisissez le décalage de montage "
            "mesuré.",
            [](app::json const& r) -> std::optional<double> {
                auto const roll = number_at(r, { "attitude", "meanRollDeg" });
                auto const pitch = number_at(r, { "attitude", "meanPitchDeg" });
                // Both angles are needed, as judging one alone could pass an antenna that leans
                // the other way.
                if (!roll || !pitch)
                    return std::nullopt;
                // The worse axis decides, whichever side it leans to: a roll of -2.1 and a pitch
                // of 0.4 give 2.1, which is "attention".
                return std::max(std::fabs(*roll), std::fabs(*pitch));
            } },
        { "compass", "Compas", "°", 3.0, 6.0,
            "plus grande déviation après calibration au plus 3° (attention jusqu'à 6°)",
            "La déviation du compas reste forte : refaites la calibration en tournant lentement, loin des masses "
            "métalliques et des câbles.",
            [](app::json const& r) {
                return number_at(r, { "compass", "after", "largestDeviationDeg" });
            } },
        { "corrections", "Corrections", "s", 5, 30, "âge des corrections à 95 % au plus 5 s (attention jusqu'à 30 s)",
            "Les corrections arrivent en retard : vérifiez la connexion Internet du bord et choisissez un point de "
            "montage plus proche.",
            [](app::json const& r) {
                return number_at(r, { "corrections", "p95AgeS" });
            } },
    };

    app::json out = app::json::array();
    for (auto const& t : thresholds) {
        auto const measured = t.measure(report);
        // These two defaults are what an unmeasured figure keeps.
        char const* result = "attention";
        std::optional<std::string_view> advice = text(language, MISSING);
        if (measured) {
            // Both limits are inclusive. For the sky, 25 passes, 25.1 and 40 are "attention", and
            // 40.1 fails.
            result = *measured <= t.pass ? "pass" : *measured <= t.attention ? "attention" : "fail";
            // A pass carries no advice, so the entry gets null there.
            advice = *measured <= t.pass ? std::nullopt : std::optional(text(language, t.advice));
        } else if (std::string_view(t.item) == "position" && report["position"]["dock"].is_object()) {
            // The dock period was measured but gave no RTK fixed figure, so the advice names the
            // corrections instead of asking for the step to be repeated.
            advice = text(language,
                "Aucune période en RTK fixe n'a été mesurée : configurez les corrections et refaites la période RTK au "
                "ponton.");
        }
        // The figure is rounded to three decimals for display only, after grading. A CEP95 of
        // 0.0204 m is shown as 0.02, equal to the pass limit, yet its result is "attention".
        out.push_back({
            { "item", t.item },
            { "title", text(language, t.title) },
            { "result", result },
            { "measured",
                measured && *measured < 1e9 ? app::json(std::round(*measured * 1000) / 1000) : app::json(nullptr) },
            { "unit", t.unit },
            { "passAtMost", t.pass },
            { "attentionAtMost", t.attention },
            { "threshold", text(language, t.statement) },
            { "advice", advice ? app::json(std::string(*advice)) : app::json(nullptr) },
        });
    }
    return out;
}

}
