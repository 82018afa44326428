/*
 * Starts, stops, lists, deletes and shows recordings, and steers the replay of one. The handlers
 * reach the recording tap through the serial session: its shared pointer is copied out under the
 * session's lock and used after that lock is released. The replay commands that change something
 * first make sure the open port is a replay port, then send the new state both as an event and as
 * their reply.
 */
#include <cctype>
#include <filesystem>

#include "commands.h"
#include "link_opener.h"
#include "recording.h"
#include "serial_session.h"

namespace app {

namespace {

constexpr char const* NOT_FOUND = "Enregistrement introuvable";

// Null stands for three cases: no session is registered, its lock is in the failed state, or it
// holds no tap. Callers answer all three with the same failure.
std::shared_ptr<RecordingTap> tap_of(AppHandle const& app)
{
    auto session = app.state<SerialSession>();
    if (!session)
        return nullptr;
    // Only the pointer is copied under the lock. Slow work on the tap, such as walking the
    // recordings folder, then does not hold up other users of the session.
    return session->with([](SerialSession& s) { return s.recording; }).value_or(nullptr);
}

// A failed lock counts as no port. The answer is a snapshot: the port may close as soon as the
// lock is released.
bool has_port(AppHandle const& app)
{
    auto session = app.state<SerialSession>();
    return session && session->with([](SerialSession& s) { return s.port != nullptr; }).value_or(false);
}

// "file:///path" with every byte outside the unreserved set and "/" escaped.
std::string file_uri(std::string const& path)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // The byte must be unsigned: a negative char would be undefined for isalnum and would give a
    // negative index into HEX.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            // The high half of the byte comes first, then the low half. A space is 0x20, so 2 and
            // 0 give "%20"; an "é" in UTF-8 is two bytes and becomes "%C3%A9".
            uri += '%';
            uri += HEX[c >> 4];
            uri += HEX[c & 15];
        }
    }
    return uri;
}

}

CommandResult cmd_recording_start(json const&, AppHandle const& app)
{
    auto tap = tap_of(app);
    if (!tap)
        return failure(SERIAL_STATE_UNAVAILABLE);
    // Asked after the tap, so an unusable session is reported as such and not as a missing port.
    if (!has_port(app))
        return failure("Aucun port connecte");
    auto started = tap->start(app);
    if (!started)
        return failure(started.error());
    return *started;
}

CommandResult cmd_recording_stop(json const&, AppHandle const& app)
{
    auto tap = tap_of(app);
    if (!tap)
        return failure(SERIAL_STATE_UNAVAILABLE);
    return tap->stop();
}

CommandResult cmd_recording_status(json const&, AppHandle const& app)
{
    auto tap = tap_of(app);
    if (!tap)
        return failure(SERIAL_STATE_UNAVAILABLE);
    json state = tap->state();
    // The setting is added to this copy of the state, so one reply carries both.
    state["recordEveryConnection"] = tap->record_every_connection();
    return state;
}

CommandResult cmd_recording_auto(json const& args, AppHandle const& app)
{
    auto tap = tap_of(app);
    if (!tap)
        return failure(SERIAL_STATE_UNAVAILABLE);
    tap->set_record_every_connection(args.at("enabled").get<bool>());
    return json(nullptr);
}

CommandResult cmd_recording_list(json const&, AppHandle const& app)
{
    auto tap = tap_of(app);
    if (!tap)
        return failure(SERIAL_STATE_UNAVAILABLE);
    // Read once before the loop, so each entry is compared with the same id even if a recording
    // starts or stops meanwhile.
    auto const active = tap->active_id();
    json list = json::array();
    for (auto const& summary : list_recordings(tap->root()))
        list.push_back(to_json(summary, active == summary.id));
    return list;
}

CommandResult cmd_recording_delete(json const& args, AppHandle const& app)
{
    auto tap = tap_of(app);
    if (!tap)
        return failure(SERIAL_STATE_UNAVAILABLE);
    auto const& id = args.at("id").get_ref<std::string const&>();
    // The id has to resolve to a folder before anything else happens, because remove_all below
    // deletes whatever path it is given, with all its contents.
    auto folder = recording_folder(tap->root(), id);
    if (!folder)
        return failure(NOT_FOUND);
    // Deleting the running recording would take away the folder it belongs to, so it has to be
    // stopped first.
    if (tap->active_id() == id)
        return failure("Enregistrement en cours: arrêtez-le avant de le supprimer");
    std::error_code error;
    // This overload reports file system errors through the error code instead of throwing. A
    // folder that is already gone is no error, and after a failure part of the contents may have
    // been removed.
    std::filesystem::remove_all(*folder, error);
    if (error)
        return failure("Suppression impossible: " + error.message());
    return json(nullptr);
}

CommandResult cmd_recording_show(json const& args, AppHandle const& app)
{
    auto tap = tap_of(app);
    if (!tap)
        return failure(SERIAL_STATE_UNAVAILABLE);
    auto folder = recording_folder(tap->root(), args.at("id").get_ref<std::string const&>());
    if (!folder)
        return failure(NOT_FOUND);
    if (auto launched = system_link_launcher().launch(file_uri(*folder)); !launched)
        return failure("Ouverture du dossier impossible: " + launched.error());
    return json(nullptr);
}

namespace {

constexpr char const* NO_REPLAY = "Aucune lecture d'enregistrement en cours";

// The replay of the open link, if the link is one.
std::shared_ptr<ReplayControl> replay_of(AppHandle const& app)
{
    auto session = app.state<SerialSession>();
    if (!session)
        return nullptr;
    // The result has two layers: an empty optional means the lock has failed, false means the open
    // link is no replay. The name is tested before it is dereferenced.
    auto open = session->with([](SerialSession& s) { return s.port && s.port_name && is_replay_port(*s.port_name); });
    if (!open || !*open)
        return nullptr;
    // Must stay outside the lambda above: tap_of takes the same session lock, and a std::mutex
    // cannot be locked twice by one thread.
    auto tap = tap_of(app);
    return tap ? tap->replay() : nullptr;
}

// Call it after the change. The state is read once, so the event and the reply carry the same
// values.
CommandResult replay_reply(AppHandle const& app, std::shared_ptr<ReplayControl> const& replay)
{
    json state = replay->state();
    app.emit("replay-state", state);
    return state;
}

}

CommandResult cmd_replay_status(json const&, AppHandle const& app)
{
    auto replay = replay_of(app);
    // Having no replay is a normal answer here, sent as null; the commands that change a replay
    // treat it as a failure.
    return replay ? replay->state() : json(nullptr);
}

CommandResult cmd_replay_speed(json const& args, AppHandle const& app)
{
    auto replay = replay_of(app);
    if (!replay)
        return failure(NO_REPLAY);
    replay->set_speed(args.at("speed").get<std::uint32_t>());
    return replay_reply(app, replay);
}

CommandResult cmd_replay_pause(json const& args, AppHandle const& app)
{
    auto replay = replay_of(app);
    if (!replay)
        return failure(NO_REPLAY);
    replay->set_paused(args.at("paused").get<bool>());
    return replay_reply(app, replay);
}

CommandResult cmd_replay_seek(json const& args, AppHandle const& app)
{
    auto replay = replay_of(app);
    if (!replay)
        return failure(NO_REPLAY);
    // Milliseconds in 32 unsigned bits reach about 49.7 days.
    replay->seek(args.at("positionMs").get<std::uint32_t>());
    return replay_reply(app, replay);
}

}
