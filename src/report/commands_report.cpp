/*
 * Runs an installer's session on top of the recording in progress. Begin ties a JSON note to the
 * running recording's id, step adds timed entries to it, finish stops the recording and writes the
 * two report files, and open hands a saved one to the desktop. The note lives in the shared
 * CommissioningNote state and goes to the recording tap after begin and after each accepted step.
 * Step and finish refuse a note whose id differs from the running recording's, so begin has to
 * come first.
 */
#include "commands_report.h"

#include <algorithm>

#include "link_opener.h"
#include "recording.h"
#include "report.h"
#include "serial_session.h"
#include "utf8_text.h"

namespace report {

namespace {

constexpr char const* NO_RECORDING = "Aucun enregistrement en cours";
constexpr char const* NO_SESSION = "Aucune mise en service en cours";
// The installer's texts are kept whole up to this length.
constexpr std::size_t MAX_DETAIL_CHARS = 2000;

// Gives null both when the session state is absent and when the session has no tap. The lambda
// returns a copy of the shared pointer, so the tap stays alive for the caller after with() has
// ended.
std::shared_ptr<app::RecordingTap> tap_of(app::AppHandle const& app)
{
    auto session = app.state<app::SerialSession>();
    if (!session)
        return nullptr;
    return session->with([](app::SerialSession& s) { return s.recording; }).value_or(nullptr);
}

// A missing or non-string member becomes an empty text, so the note holds strings for all three
// details whatever the page sent.
std::string detail(app::json const& details, char const* key)
{
    auto const it = details.find(key);
    if (it == details.end() || !it->is_string())
        return "";
    std::string text = it->get<std::string>();
    // The limit counts bytes, so the cut can fall inside a character: 1999 ASCII letters followed
    // by "é" make 2001 bytes, and the cut keeps half of the "é". The shortened text therefore goes
    // through valid_utf8.
    if (text.size() > MAX_DETAIL_CHARS)
        text = app::valid_utf8(text.substr(0, MAX_DETAIL_CHARS));
    return text;
}

}

app::CommandResult cmd_commissioning_begin(app::json const& args, app::AppHandle const& app)
{
    auto tap = tap_of(app);
    auto notes = app.state<CommissioningNote>();
    if (!tap || !notes)
        return app::failure(app::SERIAL_STATE_UNAVAILABLE);
    auto const running = tap->running();
    if (!running)
        return app::failure(NO_RECORDING);
    auto const& details = args.at("details");
    app::json note { { "vessel", detail(details, "vessel") }, { "installer", detail(details, "installer") },
        { "notes", detail(details, "notes") }, { "steps", app::json::array() } };
    // Replaces the whole note, so a second begin on the same recording starts again with an empty
    // step list.
    notes->with([&](CommissioningNote& n) {
        n.recording_id = running->id;
        n.note = note;
    });
    tap->set_commissioning(note);
    return app::json { { "id", running->id } };
}

app::CommandResult cmd_commissioning_step(app::json const& args, app::AppHandle const& app)
{
    auto tap = tap_of(app);
    auto notes = app.state<CommissioningNote>();
    if (!tap || !notes)
        return app::failure(app::SERIAL_STATE_UNAVAILABLE);
    std::string const step = args.at("step").get<std::string>();
    std::string const phase = args.at("phase").get<std::string>();
    static constexpr std::string_view STEPS[] = { "details", "dock", "compass", "turn", "rtk" };
    // Step and phase are both checked before the note is touched; a refused call leaves it as it
    // was.
    if (std::find(std::begin(STEPS), std::end(STEPS), step) == std::end(STEPS))
        return app::failure("commissioning_step: unknown step \"" + step + "\"");
    if (phase != "start" && phase != "end" && phase != "skip")
        return app::failure("commissioning_step: unknown phase \"" + phase + "\"");
    auto const running = tap->running();
    if (!running)
        return app::failure(NO_RECORDING);
    auto updated = notes->with([&](CommissioningNote& n) -> std::optional<app::json> {
        // The id turns away a note belonging to an earlier recording, and the object test turns
        // away the initial null, which has no "steps" to add to.
        if (n.recording_id != running->id || !n.note.is_object())
            return std::nullopt;
        auto& steps = n.note["steps"];
        // An end closes the latest entry of that step which has a start and no end. A turn started
        // at 10000, ended at 40000, then started at 60000 and ended at 90000 gives two entries. An
        // end without an open start changes nothing and still succeeds.
        if (phase == "start")
            steps.push_back({ { "id", step }, { "startMs", running->elapsed_ms }, { "skipped", false } });
        else if (phase == "skip")
            steps.push_back({ { "id", step }, { "skipped", true } });
        else
            for (auto it = steps.rbegin(); it != steps.rend(); ++it)
                if ((*it)["id"] == step && !(*it).contains("endMs") && (*it).contains("startMs")) {
                    (*it)["endMs"] = running->elapsed_ms;
                    break;
                }
        return n.note;
    });
    // Two layers of optional: the outer one is empty when with() gave nothing, the inner one when
    // the lambda refused the note.
    if (!updated || !*updated)
        return app::failure(NO_SESSION);
    tap->set_commissioning(**updated);
    return app::json { { "elapsedMs", running->elapsed_ms } };
}

app::CommandResult cmd_commissioning_finish(app::json const& args, app::AppHandle const& app)
{
    auto tap = tap_of(app);
    auto notes = app.state<CommissioningNote>();
    if (!tap || !notes)
        return app::failure(app::SERIAL_STATE_UNAVAILABLE);
    // Checked before the recording is stopped, so an unknown language leaves the session running
    // and finish can be called again.
    auto const language = language_of(args.at("language").get<std::string>());
    if (!language)
        return app::failure("commissioning_finish: unknown language \"" + args["language"].get<std::string>() + "\"");
    // Taken before stop(), because the id and folder are still needed once the recording is over.
    auto const running = tap->running();
    if (!running)
        return app::failure(NO_RECORDING);
    bool const ours = notes->with([&](CommissioningNote& n) { return n.recording_id == running->id; }).value_or(false);
    if (!ours)
        return app::failure(NO_SESSION);
    // The report reads the files as they are once closed.
    tap->stop();
    // The session is over from here on, even if making or writing the report fails below.
    notes->with([](CommissioningNote& n) { n = {}; });
    std::string const pdf = running->folder + "/" + REPORT_PDF;
    std::string const json_path = running->folder + "/" + REPORT_JSON;
    // Built here for the verdicts in the answer; a folder that yields no report also fails at this
    // point, before either file is written.
    auto made = make_report(running->folder, *language);
    if (!made)
        return app::failure(made.error());
    if (auto written = write_report(running->folder, json_path, *language); !written)
        return app::failure(written.error());
    if (auto written = write_report(running->folder, pdf, *language); !written)
        return app::failure(written.error());
    return app::json {
        { "id", running->id },
        { "folder", running->folder },
        { "pdf", pdf },
        { "json", json_path },
        { "verdicts", (*made)["verdicts"] },
    };
}

app::CommandResult cmd_report_open(app::json const& args, app::AppHandle const& app)
{
    auto tap = tap_of(app);
    if (!tap)
        return app::failure(app::SERIAL_STATE_UNAVAILABLE);
    auto folder = app::recording_folder(tap->root(), args.at("id").get_ref<std::string const&>());
    if (!folder)
        return app::failure("Enregistrement introuvable");
    std::string const kind = args.at("kind").get<std::string>();
    // Only these two words pass, and each maps to a fixed file name, so the caller's text does not
    // become part of the path.
    if (kind != "pdf" && kind != "json")
        return app::failure("report_open: unknown kind \"" + kind + "\"");
    std::string const path = *folder + "/" + (kind == "pdf" ? REPORT_PDF : REPORT_JSON);
    auto opened = app::open_file(
        path, args.at("chooser").get<bool>() ? app::OpenWith::Chooser : app::OpenWith::DefaultApplication);
    if (!opened)
        return app::failure("Ouverture du rapport impossible: " + opened.error());
    return app::json(nullptr);
}

}
