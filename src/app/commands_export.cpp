/*
 * Turns an export request into a save dialog, then into a detached thread that writes the track.
 * The command checks its arguments and answers null; what happens next reaches the page as
 * EXPORT_STATE events, all built on state(). The dialog's callback emits either "cancelled", or
 * "running" at 0 before it calls run_export, whose thread ends with one "done" or "failed" event.
 */
#include "commands_export.h"

#include <chrono>
#include <thread>

#include "recording.h"
#include "save_chooser.h"
#include "serial_session.h"
#include "track_export.h"

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char const* EXPORT_STATE = "recording-export-state";
// Progress goes to the page at most this often.
constexpr auto PROGRESS_PERIOD = std::chrono::milliseconds(100);

// The tap is needed here only for the root folder of the recordings; a null one makes the command
// fail before a dialog opens.
std::shared_ptr<RecordingTap> tap_of(AppHandle const& app)
{
    auto session = app.state<SerialSession>();
    if (!session)
        return nullptr;
    return session->with([](SerialSession& s) { return s.recording; }).value_or(nullptr);
}

std::shared_ptr<SaveChooser> chooser_of(AppHandle const& app)
{
    auto slot = app.state<SaveChooserSlot>();
    if (!slot)
        return nullptr;
    return slot->with([](SaveChooserSlot& s) { return s.chooser; }).value_or(nullptr);
}

// The fields common to every event; callers add path, progress, points or message as the state
// calls for.
json state(std::string const& id, std::string_view format, std::string_view what)
{
    return { { "id", id }, { "format", format }, { "state", what } };
}

// Writes the track on its own thread: an hour of recording takes a second.
void run_export(AppHandle events, std::string id, std::string root, analysis::TrackFormat format, std::string path)
{
    // Everything is captured by value, because the detached thread outlives this call and its
    // parameters.
    std::thread([events, id, root, format, path] {
        auto const name = analysis::track_format_extension(format);
        auto const folder = recording_folder(root, id);
        if (!folder) {
            json failed = state(id, name, "failed");
            failed["path"] = path;
            failed["message"] = "Enregistrement introuvable";
            events.emit(EXPORT_STATE, failed);
            return;
        }
        // Set one period back, so that the first progress report is sent without a wait.
        auto last = Clock::now() - PROGRESS_PERIOD;
        auto const progress = [&](double fraction) {
            auto const now = Clock::now();
            // Reports at 0, 40 and 120 ms send the first and the third. A fraction of 1 is
            // skipped: the "done" event carries it, once the export has returned without an error.
            if (now - last >= PROGRESS_PERIOD && fraction < 1) {
                last = now;
                json running = state(id, name, "running");
                running["progress"] = fraction;
                running["path"] = path;
                events.emit(EXPORT_STATE, running);
            }
            return true;
        };
        auto done = analysis::export_recording(*folder, format, path, progress);
        json end = state(id, name, done ? "done" : "failed");
        end["path"] = path;
        if (done) {
            end["progress"] = 1.0;
            end["points"] = done->points;
        } else {
            end["message"] = done.error();
        }
        events.emit(EXPORT_STATE, end);
    }).detach();
}

}

CommandResult cmd_recording_export(json const& args, AppHandle const& app)
{
    auto const& id = args.at("id").get_ref<std::string const&>();
    auto const format = analysis::track_format_named(args.at("format").get_ref<std::string const&>());
    if (!format)
        return failure("Format d'export inconnu");
    auto tap = tap_of(app);
    if (!tap)
        return failure(SERIAL_STATE_UNAVAILABLE);
    // A plain folder name, never a path; whether it is a recording is seen
    // off the window's thread.
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos)
        return failure("Enregistrement introuvable");
    auto chooser = chooser_of(app);
    if (!chooser)
        return failure("Choix du fichier impossible sans fenêtre");
    std::string const extension(analysis::track_format_extension(*format));
    std::string upper = extension;
    // Holds for a to z only, which covers the three extensions: "gpx" becomes "GPX".
    for (auto& c : upper)
        c = static_cast<char>(c - 'a' + 'A');
    // The dialog's title in the page's language when it gives one.
    std::string title = "Exporter le tracé";
    // A title that is absent, not a string or empty keeps the French default.
    if (auto const it = args.find("title");
        it != args.end() && it->is_string() && !it->get_ref<std::string const&>().empty())
        title = it->get<std::string>();
    // For the id "r1" in GPX, the request carries "r1.gpx", "GPX" and "*.gpx".
    SaveRequest request { title, id + "." + extension, upper, "*." + extension };
    AppHandle const events = app.events_only();
    // The captures are copies, as the answer may come after args is gone: id is a reference into
    // args, but its capture copies the string. The root is read now, so the callback needs no
    // session.
    chooser->choose(
        request, [events, id, root = tap->root(), format = *format, extension](std::optional<std::string> path) {
            if (!path) {
                events.emit(EXPORT_STATE, state(id, extension, "cancelled"));
                return;
            }
            // Emitted before the thread starts, so the page sees "running" at 0 ahead of the
            // thread's own events.
            json running = state(id, extension, "running");
            running["progress"] = 0.0;
            running["path"] = *path;
            events.emit(EXPORT_STATE, running);
            run_export(events, id, root, format, *path);
        });
    return json(nullptr);
}

}
