/*
 * Builds the installation report as one JSON document and writes it out as JSON or PDF.
 * make_report reads the folder twice, once as timed lines for the session and once through the
 * analysis loader for the epochs, and fills one section from each group of figures. Corrections
 * need the finished position section and the verdicts need all the sections, so those two come
 * last. write_report picks the format from the file name, and the PDF is drawn from the same JSON.
 */
#include "report.h"

#include "figures.h"
#include "recording_files.h"
#include "recording_statistics.h"
#include "report_pdf.h"
#include "session_data.h"
#include "verdicts.h"

namespace report {

namespace {

// Turns the "key=value" words of a line into an object, after passing over skip_words leading
// words. With 2 to skip, "a b fw=1.2 mode=x" gives fw "1.2" and mode "x". No line gives null,
// while a line without pairs gives an empty object. Values stay strings, which the PDF code relies
// on when it prints them.
app::json pairs_of(std::optional<std::string> const& line, std::size_t skip_words)
{
    if (!line)
        return nullptr;
    app::json out = app::json::object();
    std::size_t pos = 0, word = 0;
    while (pos < line->size()) {
        auto const start = line->find_first_not_of(' ', pos);
        if (start == std::string::npos)
            break;
        auto end = line->find(' ', start);
        if (end == std::string::npos)
            end = line->size();
        std::string const token = line->substr(start, end - start);
        pos = end;
        // Runs of spaces are skipped above, so only real words count towards skip_words.
        if (word++ < skip_words)
            continue;
        // The first '=' splits the word, so a value may hold more of them. Words without one, or
        // starting with one, are dropped, and a repeated key keeps its last value.
        auto const eq = token.find('=');
        if (eq != std::string::npos && eq > 0)
            out[token.substr(0, eq)] = token.substr(eq + 1);
    }
    return out;
}

// A missing key and a value of another type both read as an empty string, so odd metadata does not
// throw here.
std::string string_at(app::json const& j, char const* key)
{
    auto const it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}

app::json identity_figures(SessionData const& data)
{
    auto const& meta = data.metadata;
    // The line found in the session wins; the metadata's copy only fills in when there is none.
    auto info = data.info_line;
    if (!info && meta.contains("antennaInfo") && meta["antennaInfo"].is_string())
        info = meta["antennaInfo"].get<std::string>();
    app::json installer = nullptr;
    // The presence of this object alone decides both the commissioning flag and whether there is
    // an installer block.
    bool const commissioning = meta.contains("commissioning") && meta["commissioning"].is_object();
    if (commissioning) {
        auto const& c = meta["commissioning"];
        installer = { { "vessel", string_at(c, "vessel") }, { "installer", string_at(c, "installer") },
            { "notes", string_at(c, "notes") } };
    }
    app::json caster = nullptr;
    if (meta.contains("caster") && meta["caster"].is_object()) {
        // Host, port and mountpoint only, whatever else the file holds.
        auto const& c = meta["caster"];
        caster = { { "host", string_at(c, "host") }, { "port", c.value("port", 0) },
            { "mountpoint", string_at(c, "mountpoint") } };
    }
    // A step without an interval keeps its place in the list with null seconds.
    app::json steps = app::json::array();
    for (auto const& s : data.steps)
        steps.push_back({ { "id", s.id }, { "skipped", s.skipped },
            { "seconds", s.interval ? app::json(rounded(s.interval->seconds(), 1)) : app::json(nullptr) } });
    return {
        { "application", string_at(meta, "application") },
        { "appVersion", string_at(meta, "version") },
        { "commissioning", commissioning },
        { "startedAt", string_at(meta, "startedAt") },
        { "durationS", rounded(static_cast<double>(data.last_ms - data.first_ms) / 1000.0, 1) },
        { "antenna", pairs_of(info, 2) },
        { "configuration", pairs_of(data.config_line, 2) },
        { "installer", installer },
        { "caster", caster },
        { "steps", steps },
    };
}

app::Result<app::json> make_report(std::string const& folder, Language language)
{
    auto recording = read_recording_folder(folder);
    if (!recording)
        return std::unexpected(recording.error());
    auto const data = read_session(*recording);
    auto const phases = phases_of(data);
    // The epochs as the analysis reads them, for the position and attitude.
    auto loaded = analysis::load_recording(folder);
    if (!loaded)
        return std::unexpected(loaded.error());
    app::json out {
        { "format", "corvel-stelo-installation-report" },
        { "formatVersion", 1 },
        { "language", language_code(language) },
        { "identity", identity_figures(data) },
        { "sky", sky_figures(data, phases) },
        { "fix", fix_figures(data, phases) },
        { "position", position_figures(loaded->epochs, phases) },
        { "attitude", attitude_figures(loaded->epochs, phases) },
        { "compass", compass_figures(data, phases) },
    };
    // Added after the initial list because it reads the position section from the same document.
    out["corrections"] = correction_figures(data, phases, out["position"]);
    // The verdicts judge the figures already in the document, so a section added below this line
    // would not reach them.
    out["verdicts"] = verdicts_of(out, language);
    return out;
}

app::Status write_report(std::string const& folder, std::string const& output, Language language)
{
    auto const report = make_report(folder, language);
    if (!report)
        return std::unexpected(report.error());
    // The match is on exact lower case: a name ending in ".PDF" falls through to the error at the
    // end.
    if (output.ends_with(".json")) {
        if (auto written = app::replace_file(output, report->dump(2) + "\n"); !written)
            return app::failure("Écriture du rapport impossible : " + written.error().reason);
        return {};
    }
    if (output.ends_with(".pdf"))
        return write_report_pdf(*report, output, language);
    return app::failure("Le rapport s'écrit dans un fichier .pdf ou .json : " + output);
}

}
