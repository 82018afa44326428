/*
 * Draws the report's JSON as an A4 PDF with cairo. ReportDocument lays out four sections in turn,
 * each starting on a new page: identity and verdict summary, sky and fix, position and attitude,
 * then compass and corrections. PdfPage keeps the vertical position, so the order of calls is the
 * layout; the pictures reserve a block from it and then draw into that block through the same
 * cairo context. Figures are taken as they stand in the JSON, and null ones print as a dash or as
 * not measured. write_report_pdf owns the cairo objects and the file, and puts the finished
 * document in place by renaming.
 */
#include "report_pdf.h"

#include <algorithm>
#include <cairo-pdf.h>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <pango/pangocairo.h>
#include <unistd.h>

#include "pdf_page.h"

namespace report {

namespace {

constexpr double PI = std::numbers::pi;

// Anything that is not a number, null above all, becomes a dash, so callers can pass figures
// without checking them first. 12.34 with one decimal and "s" gives "12.3 s". snprintf cuts a text
// too long for the buffer instead of writing past it.
std::string number_text(app::json const& value, int decimals, char const* unit = "")
{
    if (!value.is_number())
        return "—";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value.get<double>());
    std::string out = buffer;
    if (*unit)
        out += std::string(" ") + unit;
    return out;
}

// Takes a null or other non-object j as well, and returns an empty string for it.
std::string string_of(app::json const& j, char const* key)
{
    return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// Up to three decimals, without trailing zeros: 13.1, 0.012, 2.
std::string short_number(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    std::string out = buffer;
    // The decimal point stops the loop, so zeros of the whole part survive: "100.000" becomes
    // "100." and then "100".
    while (out.back() == '0')
        out.pop_back();
    if (out.back() == '.')
        out.pop_back();
    return out;
}

// Components run from 0 to 1, as cairo takes them.
struct Rgb {
    double r, g, b;
};

// Any other result is amber, matching verdict_name, which calls it "À surveiller".
Rgb verdict_colour(std::string const& result)
{
    if (result == "pass")
        return { 0.13, 0.55, 0.25 };
    if (result == "fail")
        return { 0.78, 0.15, 0.12 };
    return { 0.85, 0.55, 0.05 };
}

// C/N0 from 20 (red) through 35 (amber) to 50 dB-Hz (green).
Rgb cn0_colour(double cn0)
{
    // Values outside 20 to 50 take the end colours. At 35, t is 0.5 and red and green agree in
    // both branches (0.85 and 0.62), so the scale has no visible step there. At 50 red has fallen
    // to 0.15 and green has risen to 0.77.
    double const t = std::clamp((cn0 - 20.0) / 30.0, 0.0, 1.0);
    if (t < 0.5)
        return { 0.85, 0.2 + 1.2 * t * 0.7, 0.15 };
    return { 0.85 - (t - 0.5) * 1.4, 0.62 + (t - 0.5) * 0.3, 0.2 };
}

// Holds the page being filled and a reference to the report, which must outlive it. The report is
// const, and a const lookup in this JSON library adds no missing key, so the sections and keys
// that make_report writes have to be there, even if their values are null.
class ReportDocument {
public:
    ReportDocument(cairo_t* cr, app::json const& report, Language language)
        : m_page(cr, language)
        , m_r(report)
        , m_language(language)
    {
    }

    // finish() comes last, after all drawing, and while the cairo context is still alive.
    void draw()
    {
        title_page();
        m_page.next_page();
        sky_page();
        m_page.next_page();
        position_and_attitude_page();
        m_page.next_page();
        compass_page();
        m_page.finish();
    }

private:
    // Labels are written in French throughout the class and handed to text() with the report's
    // language.
    std::string t(char const* french) const { return std::string(text(m_language, french)); }

    std::string verdict_name(std::string const& result) const
    {
        return result == "pass" ? t("Conforme") : result == "fail" ? t("Non conforme") : t("À surveiller");
    }

    // Returns a pointer into the report, or null when no verdict has this item.
    app::json const* verdict(char const* item) const
    {
        for (auto const& v : m_r["verdicts"])
            if (v["item"] == item)
                return &v;
        return nullptr;
    }

    // Prints the badge, the threshold and, if there is one, the advice under a section. An item
    // without a verdict prints nothing, so sections can call this without a check.
    void verdict_line(char const* item)
    {
        auto const* v = verdict(item);
        if (!v)
            return;
        auto const result = (*v)["result"].get<std::string>();
        auto const c = verdict_colour(result);
        m_page.badge(t("Verdict") + " : " + verdict_name(result), c.r, c.g, c.b);
        m_page.paragraph(t("Seuil") + " : " + (*v)["threshold"].get<std::string>(), 8.5);
        if ((*v)["advice"].is_string())
            m_page.paragraph(t("Conseil") + " : " + (*v)["advice"].get<std::string>(), 8.5, true);
    }

    void title_page()
    {
        auto const& id = m_r["identity"];
        m_page.heading(t("Rapport d'installation"), 20);
        m_page.paragraph(t(id["commissioning"].get<bool>() ? "Séance de mise en service" : "Enregistrement ordinaire")
                + " · " + t("Calculé à partir de l'enregistrement"),
            9);
        m_page.gap(6);
        m_page.heading(t("Identité"), 13);
        // Rows are gathered first because most blocks are optional: a null antenna, configuration,
        // installer or caster leaves its rows out of the table.
        std::vector<std::pair<std::string, std::string>> rows;
        rows.emplace_back(t("Date"), string_of(id, "startedAt"));
        rows.emplace_back(t("Durée"), number_text(id["durationS"], 0, "s"));
        rows.emplace_back(
            t("Version de l'application"), string_of(id, "application") + " " + string_of(id, "appVersion"));
        auto const& antenna = id["antenna"];
        if (antenna.is_object()) {
            // Joins the pairs into one line, two spaces apart, without uptime_s. The get to string
            // relies on pairs_of storing each value as text.
            std::string line;
            for (auto const& [key, value] : antenna.items())
                if (key != "uptime_s")
                    line += (line.empty() ? "" : "  ") + key + "=" + value.get<std::string>();
            rows.emplace_back(t("Antenne"), line);
            rows.emplace_back(t("Micrologiciel"), string_of(antenna, "fw"));
        }
        if (id["configuration"].is_object()) {
            std::string line;
            for (auto const& [key, value] : id["configuration"].items())
                line += (line.empty() ? "" : "  ") + key + "=" + value.get<std::string>();
            rows.emplace_back(t("Configuration"), line);
        }
        if (id["installer"].is_object()) {
            rows.emplace_back(t("Bateau"), string_of(id["installer"], "vessel"));
            rows.emplace_back(t("Installateur"), string_of(id["installer"], "installer"));
            rows.emplace_back(t("Notes"), string_of(id["installer"], "notes"));
        }
        if (id["caster"].is_object()) {
            rows.emplace_back(
                t("Caster"), string_of(id["caster"], "host") + ":" + std::to_string(id["caster"].value("port", 0)));
            rows.emplace_back(t("Point de montage"), string_of(id["caster"], "mountpoint"));
        }
        if (!id["steps"].empty()) {
            std::string line;
            for (auto const& s : id["steps"]) {
                std::string const sid = s["id"];
                // Any id other than the four tested here is shown as the RTK period, so a new kind
                // of step needs its own case.
                char const* name = sid == "details" ? "Coordonnées"
                    : sid == "dock"                 ? "Ponton immobile"
                    : sid == "compass"              ? "Calibration du compas"
                    : sid == "turn"                 ? "Tour complet"
                                                    : "Période RTK";
                // A step that was not skipped but has null seconds shows a dash.
                line += (line.empty() ? "" : " · ") + t(name) + " "
                    + (s["skipped"].get<bool>() ? "(" + t("Étape sautée") + ")" : number_text(s["seconds"], 0, "s"));
            }
            rows.emplace_back(t("Étapes"), line);
        }
        // Column widths are shares that add up to 1, as in the other tables of this document.
        m_page.table({ 0.3, 0.7 }, {}, rows);
        m_page.gap(10);

        m_page.heading(t("Synthèse"), 13);
        for (auto const& v : m_r["verdicts"]) {
            auto const result = v["result"].get<std::string>();
            auto const c = verdict_colour(result);
            // Each verdict brings its own unit, so the number of decimals is not fixed here: 2
            // prints as "2" and 0.012 in full.
            std::string measured = v["measured"].is_number()
                ? short_number(v["measured"].get<double>()) + " " + v["unit"].get<std::string>()
                : t("non mesuré");
            m_page.verdict_row(v["title"].get<std::string>(), verdict_name(result), c.r, c.g, c.b,
                t("Mesuré") + " : " + measured + " · " + t("Seuil") + " : " + v["threshold"].get<std::string>(),
                v["advice"].is_string() ? v["advice"].get<std::string>() : std::string());
        }
    }

    void sky_page()
    {
        auto const& sky = m_r["sky"];
        m_page.heading(t("Ciel"), 15);
        m_page.paragraph(
            t("Part du ciel au-dessus de 10° masquée") + " : " + number_text(sky["obstructedSharePercent"], 1, "%"),
            10);
        std::string sectors;
        // A sector from 120 to 150 with a maximum of 25 reads "120°–150° jusqu'à 25°" in French.
        for (auto const& s : sky["obstructedSectors"])
            sectors += (sectors.empty() ? "" : ", ") + number_text(s["fromAzimuthDeg"], 0) + "°–"
                + number_text(s["toAzimuthDeg"], 0) + "° " + t("jusqu'à") + " " + number_text(s["maxElevationDeg"], 0)
                + "°";
        m_page.paragraph(t("Secteurs masqués") + " : " + (sectors.empty() ? t("aucun") : sectors), 10);
        m_page.caption(t("Carte de C/N0 (dB-Hz) par azimut et élévation") + " · " + t("Masque d'obstruction"));
        polar_map(sky);
        m_page.gap(6);
        std::vector<std::pair<std::string, std::string>> rows;
        std::vector<std::vector<std::string>> table;
        for (auto const& c : sky["constellations"])
            table.push_back({ c["name"].get<std::string>(), number_text(c["seen"], 0), number_text(c["tracked"], 0),
                number_text(c["meanCn0DbHz"], 1, "dB-Hz") });
        m_page.caption(t("Satellites par constellation"));
        m_page.grid({ 0.25, 0.2, 0.2, 0.35 }, { t("Constellation"), t("vus"), t("suivis"), t("C/N0 moyen") }, table);
        verdict_line("sky");
        m_page.gap(8);

        auto const& fix = m_r["fix"];
        m_page.heading(t("Fix"), 15);
        m_page.table({ 0.5, 0.5 }, {},
            {
                { t("Temps jusqu'au premier fix"), number_text(fix["timeToFirstFixS"], 1, "s") },
                { t("Temps jusqu'au RTK flottant"), number_text(fix["timeToRtkFloatS"], 1, "s") },
                { t("Temps jusqu'au RTK fixe"), number_text(fix["timeToRtkFixedS"], 1, "s") },
                { t("Plus longue période en RTK fixe"), number_text(fix["longestFixedS"], 1, "s") },
            });
        m_page.caption(t("Part du temps par type de fix"));
        share_bar(fix["sharePercent"]);
        // The fix section answers for two verdicts, one for the fix and one for RTK.
        verdict_line("fix");
        verdict_line("rtk");
    }

    // Draws the sky as seen from above the antenna's horizon circle: zenith in the centre, horizon
    // on the rim. The layers go from back to front, so the coloured cells come first, then the
    // mask, the rings and spokes, and the satellite tracks on top.
    void polar_map(app::json const& sky)
    {
        double const size = 250;
        // The 36 extra points leave 18 above and 18 below the circle for the azimuth labels, which
        // sit 10 points outside the rim.
        auto [x0, y0] = m_page.reserve(size + 36);
        double const cx = x0 + size / 2 + 20, cy = y0 + size / 2 + 18, radius = size / 2;
        cairo_t* cr = m_page.cairo();
        // Elevation maps linearly to distance from the centre: with a radius of 125, 90° gives 0,
        // 45° gives 62.5 and 0° gives 125.
        auto radius_of = [&](double el) { return radius * (90.0 - el) / 90.0; };
        // Screen angle of an azimuth: north up, east right.
        auto angle_of = [&](double az) { return (az - 90.0) * PI / 180.0; };
        // Indexed by azimuth step first, then by elevation step. A cell that holds no number is
        // left blank.
        auto const& grid = sky["cn0Grid"]["meanDbHz"];
        double const az_step = sky["cn0Grid"]["azimuthStepDeg"].get<double>();
        double const el_step = sky["cn0Grid"]["elevationStepDeg"].get<double>();
        for (std::size_t a = 0; a < grid.size(); ++a)
            for (std::size_t e = 0; e < grid[a].size(); ++e) {
                if (!grid[a][e].is_number())
                    continue;
                auto const c = cn0_colour(grid[a][e].get<double>());
                // The lower elevation is the outer edge of the cell. With a step of 5°, e = 2
                // covers 10° to 15°.
                double const el_low = static_cast<double>(e) * el_step, el_high = el_low + el_step;
                double const az_low = static_cast<double>(a) * az_step;
                // Without a fresh path, cairo would draw a line from the previous current point to
                // the start of the arc.
                cairo_new_path(cr);
                // One cell is a slice of a ring: along the outer arc, then back along the inner
                // arc in the opposite direction. cairo joins the two arcs with a straight side,
                // and closing the path adds the other.
                cairo_arc(cr, cx, cy, radius_of(el_low), angle_of(az_low), angle_of(az_low + az_step));
                cairo_arc_negative(cr, cx, cy, radius_of(el_high), angle_of(az_low + az_step), angle_of(az_low));
                cairo_close_path(cr);
                cairo_set_source_rgba(cr, c.r, c.g, c.b, 0.85);
                cairo_fill(cr);
            }
        // The obstruction mask: hatched from the horizon up to its elevation.
        auto const& mask = sky["maskByAzimuthDeg"];
        double const sector = sky["sectorDeg"].get<double>();
        for (std::size_t k = 0; k < mask.size(); ++k) {
            // A sector masked up to 10° or less is not drawn, in line with the 10° limit of the
            // obstructed share and the dashed ring.
            if (!mask[k].is_number() || mask[k].get<double>() <= 10)
                continue;
            double const az = static_cast<double>(k) * sector;
            cairo_new_path(cr);
            cairo_arc(cr, cx, cy, radius_of(0), angle_of(az), angle_of(az + sector));
            cairo_arc_negative(cr, cx, cy, radius_of(mask[k].get<double>()), angle_of(az + sector), angle_of(az));
            cairo_close_path(cr);
            // The fill is translucent, so the C/N0 cells stay visible under the mask.
            cairo_set_source_rgba(cr, 0.1, 0.1, 0.1, 0.35);
            // Keeps the path, since a plain fill would clear it and leave the stroke below without
            // an outline.
            cairo_fill_preserve(cr);
            cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
            cairo_set_line_width(cr, 1.2);
            cairo_stroke(cr);
        }
        // Rings every 30° of elevation, the 10° mask, spokes every 30°.
        cairo_set_line_width(cr, 0.5);
        cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
        for (double el : { 0.0, 30.0, 60.0 }) {
            cairo_new_path(cr);
            cairo_arc(cr, cx, cy, radius_of(el), 0, 2 * PI);
            cairo_stroke(cr);
        }
        double const dash[] = { 3, 2 };
        cairo_set_dash(cr, dash, 2, 0);
        cairo_new_path(cr);
        cairo_arc(cr, cx, cy, radius_of(10), 0, 2 * PI);
        cairo_stroke(cr);
        // The dash pattern stays in the context until changed; without this reset the spokes and
        // later pictures would be dashed too.
        cairo_set_dash(cr, nullptr, 0, 0);
        // cairo's y axis points down and its angles grow clockwise on the page, hence the 90°
        // taken off in angle_of: azimuth 0 becomes -90°, straight up, and azimuth 90 becomes 0°,
        // to the right.
        for (int az = 0; az < 360; az += 30) {
            cairo_move_to(cr, cx, cy);
            cairo_line_to(cr, cx + radius * std::cos(angle_of(az)), cy + radius * std::sin(angle_of(az)));
            cairo_stroke(cr);
            double const lx = cx + (radius + 10) * std::cos(angle_of(az));
            double const ly = cy + (radius + 10) * std::sin(angle_of(az));
            std::string const label = az == 0 ? "N"
                : az == 90                    ? "E"
                : az == 180                   ? "S"
                : az == 270                   ? "W"
                                              : std::to_string(az);
            m_page.text_centred(label, lx, ly, 7);
        }
        // Each satellite's track: a small dot, hollow when it had no signal.
        for (auto const& p : sky["plot"]) {
            // A point is azimuth, elevation and C/N0, in that order; the third is null when there
            // was no signal.
            double const r = radius_of(p[1].get<double>()), a = angle_of(p[0].get<double>());
            cairo_new_path(cr);
            cairo_arc(cr, cx + r * std::cos(a), cy + r * std::sin(a), 1.3, 0, 2 * PI);
            cairo_set_source_rgb(cr, 0.1, 0.1, 0.3);
            if (p[2].is_number())
                cairo_fill(cr);
            else {
                cairo_set_line_width(cr, 0.4);
                cairo_stroke(cr);
            }
        }
        // The colour scale.
        double const sx = cx + radius + 45, sy = cy - radius;
        // Thirty-one boxes, one for each dB-Hz from 50 at the top down to 20, each 6 points tall,
        // coloured by the same function as the map.
        for (int i = 0; i <= 30; ++i) {
            auto const c = cn0_colour(50.0 - i);
            cairo_rectangle(cr, sx, sy + i * 6, 12, 6);
            cairo_set_source_rgb(cr, c.r, c.g, c.b);
            cairo_fill(cr);
        }
        // The label 40 goes at sy + 56, 4 points above the top of its box at sy + 60, to bring the
        // text level with the colour.
        for (int v : { 50, 40, 30, 20 })
            m_page.text_left(std::to_string(v) + " dB-Hz", sx + 16, sy + (50 - v) * 6 - 4, 7);
    }

    // Draws one stacked bar of the time spent in each kind of fix, with a legend under it. The
    // order of KINDS is the order from left to right.
    void share_bar(app::json const& shares)
    {
        static constexpr std::pair<char const*, char const*> KINDS[] = {
            { "rtkFixed", "RTK fixe" },
            { "rtkFloat", "RTK flottant" },
            { "dgnss", "DGNSS" },
            { "gnss", "GNSS" },
            { "other", "Autre" },
            { "none", "Aucun fix" },
        };
        // Matched to KINDS by index, so an entry added to or moved in one list needs the same
        // change in the other.
        static constexpr Rgb COLOURS[] = { { 0.13, 0.55, 0.25 }, { 0.4, 0.7, 0.3 }, { 0.3, 0.5, 0.8 },
            { 0.55, 0.65, 0.85 }, { 0.6, 0.6, 0.6 }, { 0.78, 0.15, 0.12 } };
        // Room for the 14 point bar and the legend, which starts 17 points below the top.
        auto [x, y] = m_page.reserve(34);
        double const width = m_page.width();
        double at = x;
        cairo_t* cr = m_page.cairo();
        std::string legend;
        for (std::size_t i = 0; i < std::size(KINDS); ++i) {
            // A missing kind counts as 0, and a kind without a share gets neither a box nor a
            // legend entry.
            double const share = shares.value(KINDS[i].first, 0.0);
            if (share <= 0)
                continue;
            // Shares are percentages: 25 on a width of 480 takes 120 points, and the next box
            // starts where this one ends.
            cairo_rectangle(cr, at, y, width * share / 100, 14);
            cairo_set_source_rgb(cr, COLOURS[i].r, COLOURS[i].g, COLOURS[i].b);
            cairo_fill(cr);
            at += width * share / 100;
            legend += (legend.empty() ? "" : " · ") + t(KINDS[i].second) + " "
                + number_text(shares[KINDS[i].first], 1, "%");
        }
        m_page.text_left(legend, x, y + 17, 8);
    }

    void position_and_attitude_page()
    {
        auto const& pos = m_r["position"];
        m_page.heading(t("Position au ponton"), 15);
        std::vector<std::vector<std::string>> rows;
        // The dock and RTK fixed sets share one layout.
        for (auto const& [key, label] :
            { std::pair { "dock", "Au ponton" }, std::pair { "rtkFixed", "En RTK fixe" } }) {
            auto const& p = pos[key];
            if (!p.is_object()) {
                // Padded with empty texts to six cells, the number of columns in the grid below.
                rows.push_back({ t(label), t("non mesuré"), "", "", "", "" });
                continue;
            }
            rows.push_back({ t(label), number_text(p["epochs"], 0), number_text(p["cep50M"], 3, "m"),
                number_text(p["cep95M"], 3, "m"), number_text(p["drms2M"], 3, "m"),
                number_text(p["sigmaUpM"], 3, "m") });
        }
        m_page.grid({ 0.2, 0.14, 0.16, 0.16, 0.16, 0.18 },
            { "", t("Positions"), "CEP50", "CEP95", "2DRMS", t("σ vertical") }, rows);
        m_page.caption(t("Dispersion des positions (m)"));
        // The dock positions are preferred. Without them the RTK fixed ones are plotted, and if
        // those are null too the plot area stays empty.
        scatter(pos["dock"].is_object() ? pos["dock"] : pos["rtkFixed"]);
        verdict_line("position");
        m_page.gap(8);

        auto const& att = m_r["attitude"];
        m_page.heading(t("Cap et attitude"), 15);
        std::vector<std::vector<std::string>> headings;
        for (auto const& h : att["headings"]) {
            std::string const source = h["source"];
            // A source other than "gnss" or "attitude" is labelled as the compass heading.
            char const* name = source == "gnss" ? "Cap GNSS"
                : source == "attitude"          ? "Cap de la centrale d'attitude"
                                                : "Cap du compas";
            headings.push_back({ t(name), number_text(h["samples"], 0), number_text(h["sigmaDeg"], 3, "°") });
        }
        m_page.caption(t("Écart type du cap au repos"));
        m_page.grid({ 0.5, 0.2, 0.3 }, { t("Source"), t("Positions"), "σ" }, headings);
        verdict_line("heading");
        m_page.gap(4);
        m_page.heading(t("Montage"), 12);
        m_page.table({ 0.5, 0.5 }, {},
            { { t("Roulis moyen au repos"), number_text(att["meanRollDeg"], 2, "°") },
                { t("Tangage moyen au repos"), number_text(att["meanPitchDeg"], 2, "°") } });
        verdict_line("mounting");
    }

    void scatter(app::json const& p)
    {
        double const size = 200;
        // Reserved before the check, so the page keeps the same layout when there is nothing to
        // plot.
        auto [x0, y0] = m_page.reserve(size + 12);
        if (!p.is_object())
            return;
        cairo_t* cr = m_page.cairo();
        double const cx = x0 + size / 2 + 20, cy = y0 + size / 2;
        // Metres from the centre to the edge of the square. A CEP95 of 0.05 gives 0.08 and a scale
        // of 1250 points per metre, so the CEP95 circle has a radius of 62.5 out of 100, always
        // inside the square. Without a CEP95 the edge is at 1 m.
        double extent = p["cep95M"].is_number() ? p["cep95M"].get<double>() * 1.6 : 1.0;
        // Identical positions can give a CEP95 of 0, which would make the scale divide by zero.
        if (extent <= 0)
            extent = 0.01;
        double const scale = size / 2 / extent;
        cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
        cairo_rectangle(cr, cx - size / 2, cy - size / 2, size, size);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.1, 0.2, 0.5);
        for (auto const& q : p["plotEastNorthM"]) {
            double const e = q[0].get<double>(), n = q[1].get<double>();
            // Far outliers are left out instead of being drawn beyond the square.
            if (std::fabs(e) > extent || std::fabs(n) > extent)
                continue;
            // North is subtracted because y grows downwards; the 0.6 centres the 1.2 point mark on
            // the position.
            cairo_rectangle(cr, cx + e * scale - 0.6, cy - n * scale - 0.6, 1.2, 1.2);
            cairo_fill(cr);
        }
        cairo_set_line_width(cr, 0.8);
        for (auto const& [key, colour] :
            { std::pair { "cep50M", Rgb { 0.13, 0.55, 0.25 } }, std::pair { "cep95M", Rgb { 0.85, 0.55, 0.05 } } }) {
            if (!p[key].is_number())
                continue;
            cairo_new_path(cr);
            cairo_arc(cr, cx, cy, p[key].get<double>() * scale, 0, 2 * PI);
            cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
            cairo_stroke(cr);
        }
        // East and north axes through the centre. Both lines are collected in one path and stroked
        // together.
        cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
        cairo_set_line_width(cr, 0.4);
        cairo_move_to(cr, cx - size / 2, cy);
        cairo_line_to(cr, cx + size / 2, cy);
        cairo_move_to(cr, cx, cy - size / 2);
        cairo_line_to(cr, cx, cy + size / 2);
        cairo_stroke(cr);
        // Tells the reader the scale of the square. The two entries below repeat the circle
        // colours by value, so a colour changed above must be changed here as well.
        m_page.text_left("±" + number_text(app::json(extent), 3, "m"), cx + size / 2 + 10, cy - 20, 8);
        m_page.text_left("— CEP50", cx + size / 2 + 10, cy - 6, 8, 0.13, 0.55, 0.25);
        m_page.text_left("— CEP95", cx + size / 2 + 10, cy + 8, 8, 0.85, 0.55, 0.05);
    }

    void compass_page()
    {
        auto const& c = m_r["compass"];
        m_page.heading(t("Compas"), 15);
        auto const& q = c["quality"];
        // The dash stays when there is no calibration quality. Otherwise any grade except "good"
        // and "fair" reads as poor.
        std::string grade = "—";
        if (q.is_object() && q["grade"].is_string()) {
            std::string const g = q["grade"];
            grade = t(g == "good" ? "Bonne" : g == "fair" ? "Correcte" : "Faible");
        }
        // Each block is tested before it is indexed, because looking up a key in a null JSON value
        // throws.
        m_page.table({ 0.5, 0.5 }, {},
            {
                { t("Qualité de la calibration"), grade },
                { t("Champ"), q.is_object() ? number_text(q["fieldUt"], 1, "µT") : "—" },
                { t("Couverture"), q.is_object() ? number_text(q["coveragePercent"], 0, "%") : "—" },
                { t("Plus grande déviation") + " (" + t("avant calibration") + ")",
                    c["before"].is_object() ? number_text(c["before"]["largestDeviationDeg"], 1, "°") : "—" },
                { t("Plus grande déviation") + " (" + t("après calibration") + ")",
                    c["after"].is_object() ? number_text(c["after"]["largestDeviationDeg"], 1, "°") : "—" },
            });
        m_page.caption(t("Déviation par secteur de 30° (°)"));
        deviation_chart(c);
        verdict_line("compass");
        m_page.gap(8);

        // Read without an object test, unlike the compass blocks: the section itself must exist,
        // while null figures in it print as dashes.
        auto const& k = m_r["corrections"];
        m_page.heading(t("Corrections"), 15);
        m_page.table({ 0.5, 0.5 }, {},
            {
                { t("Trames envoyées"), number_text(k["framesSent"], 0) },
                { t("Âge des corrections") + " (" + t("moyen") + ")", number_text(k["meanAgeS"], 1, "s") },
                { t("Âge des corrections") + " (" + t("médian") + ")", number_text(k["medianAgeS"], 1, "s") },
                { t("Âge des corrections") + " (95 %)", number_text(k["p95AgeS"], 1, "s") },
                { t("Âge des corrections") + " (" + t("maximum") + ")", number_text(k["maxAgeS"], 1, "s") },
                { t("Station de référence"), number_text(k["stationId"], 0) },
                { t("Distance à la base"), number_text(k["baseDistanceKm"], 2, "km") },
            });
        verdict_line("corrections");
    }

    // Plots the compass deviation over twelve heading sectors, before and after calibration, on
    // one shared scale.
    void deviation_chart(app::json const& c)
    {
        double const height = 150;
        // The 44 extra points are 14 above the chart for the legend and 30 below for the degree
        // labels and the axis title.
        auto [x_top, y_top] = m_page.reserve(height + 44);
        double const x0 = x_top, y0 = y_top + 14;
        cairo_t* cr = m_page.cairo();
        // Leaves 30 points on the left for the scale values and 30 on the right.
        double const left = x0 + 30, width = m_page.width() - 60;
        // The scale is symmetric, at least ±5°, and grows to the next multiple of 5 over both
        // curves: a largest deviation of 12.3 gives 15. Starting from 5 also keeps the division in
        // y_of away from zero.
        double limit = 5;
        for (char const* which : { "before", "after" })
            if (c[which].is_object())
                for (auto const& d : c[which]["deviationDeg"])
                    if (d.is_number())
                        limit = std::max(limit, std::ceil(std::fabs(d.get<double>()) / 5) * 5);
        // The limit lands on the top edge, 0 in the middle and minus the limit on the bottom edge.
        auto y_of = [&](double v) { return y0 + height / 2 - v / limit * height / 2; };
        cairo_set_line_width(cr, 0.4);
        cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
        for (double v : { -limit, -limit / 2, 0.0, limit / 2, limit }) {
            cairo_move_to(cr, left, y_of(v));
            cairo_line_to(cr, left + width, y_of(v));
            cairo_stroke(cr);
            // One decimal is needed because half the limit may not be whole: 7.5 for a limit of
            // 15.
            m_page.text_left(number_text(app::json(v), 1), x0, y_of(v) - 5, 7);
        }
        // The pass band of the verdict: ±3°.
        cairo_set_source_rgba(cr, 0.13, 0.55, 0.25, 0.12);
        // y_of(3) is the upper edge, as y grows downwards, so the height comes out positive. With
        // a limit of 5 the band is 90 of the 150 points tall; the limit is never smaller, so the
        // band always fits.
        cairo_rectangle(cr, left, y_of(3), width, y_of(-3) - y_of(3));
        cairo_fill(cr);
        // Thirteen labels for twelve sectors, since both 0 and 360 are marked.
        for (int k = 0; k <= 12; ++k)
            m_page.text_centred(std::to_string(k * 30), left + width * k / 12.0, y0 + height + 8, 7);
        m_page.text_centred(t("Cap GNSS (°)"), left + width / 2, y0 + height + 20, 7.5);
        for (auto const& [which, colour] :
            { std::pair { "before", Rgb { 0.78, 0.15, 0.12 } }, std::pair { "after", Rgb { 0.13, 0.45, 0.75 } } }) {
            if (!c[which].is_object())
                continue;
            auto const& d = c[which]["deviationDeg"];
            cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
            cairo_set_line_width(cr, 1.4);
            // False until a sector with a value has been reached since the last gap. A sector
            // without a value ends the line, and the next value starts a new piece with move_to,
            // so no line bridges headings that were not measured.
            bool drawing = false;
            for (std::size_t k = 0; k < d.size(); ++k) {
                if (!d[k].is_number()) {
                    drawing = false;
                    continue;
                }
                // The value sits in the middle of its sector: the first one is plotted at 15°, not
                // at 0°.
                double const x = left + width * (static_cast<double>(k) + 0.5) / 12.0, y = y_of(d[k].get<double>());
                if (drawing)
                    cairo_line_to(cr, x, y);
                else
                    cairo_move_to(cr, x, y);
                drawing = true;
            }
            // Strokes all the pieces at once and clears the path before the dots are drawn.
            cairo_stroke(cr);
            // The dots also show a value with gaps on both sides, which has no neighbour to draw a
            // line to.
            for (std::size_t k = 0; k < d.size(); ++k)
                if (d[k].is_number()) {
                    cairo_new_path(cr);
                    cairo_arc(cr, left + width * (static_cast<double>(k) + 0.5) / 12.0, y_of(d[k].get<double>()), 2, 0,
                        2 * PI);
                    cairo_fill(cr);
                }
        }
        // The legend goes in the strip above the chart, in the same colours as the two curves.
        m_page.text_left("— " + t("avant calibration"), left + 5, y_top, 7.5, 0.78, 0.15, 0.12);
        m_page.text_left("— " + t("après calibration"), left + 160, y_top, 7.5, 0.13, 0.45, 0.75);
    }

    PdfPage m_page;
    // Not a copy: it refers to the caller's document.
    app::json const& m_r;
    Language m_language;
};

}

app::Status write_report_pdf(app::json const& report, std::string const& path, Language language)
{
    // Written beside the target and renamed over it: a reader never sees
    // half a document.
    std::string const partial = path + ".partial";
    // cairo returns a surface object even on failure, so the status has to be asked for, and the
    // object destroyed in both cases.
    cairo_surface_t* surface = cairo_pdf_surface_create(partial.c_str(), A4_WIDTH_PT, A4_HEIGHT_PT);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        // Copied out while the surface still exists.
        std::string const reason = cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
        return app::failure("Écriture du rapport impossible : " + reason);
    }
    // The same recording gives the same file: no creation date inside.
    cairo_pdf_surface_set_metadata(
        surface, CAIRO_PDF_METADATA_TITLE, std::string(text(language, "Rapport d'installation")).c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Corvel Stelo");
    cairo_t* cr = cairo_create(surface);
    {
        // The inner block ends the document before the context it draws with is destroyed.
        ReportDocument document(cr, report, language);
        document.draw();
    }
    cairo_destroy(cr);
    // Finishing writes out what is still pending, so the status is read after it: an error such as
    // a full disk may only show up here. The status is also taken before the surface is destroyed.
    cairo_surface_finish(surface);
    auto const status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        ::unlink(partial.c_str());
        return app::failure(std::string("Écriture du rapport impossible : ") + cairo_status_to_string(status));
    }
    // By now the surface is gone and the file complete. The error_code form reports a failed
    // rename as a value instead of throwing, so the partial file can be removed and the reason
    // returned.
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    if (error) {
        ::unlink(partial.c_str());
        return app::failure("Écriture du rapport impossible : " + error.message());
    }
    return {};
}

}
