/*
 * Hands the link's bytes to the current recorder, decides when a recording starts, ends or gives
 * way to the next, and reads finished recordings back from their folders. The byte calls take the
 * state lock just long enough to queue a copy. Starts take the control lock first and then the
 * state lock in short spans, so the two are always nested in that order. Calls that wait for a
 * recorder first copy its shared pointer and then wait with the state lock released. The listing
 * functions share nothing with the tap and work from paths alone; recording_folder is where an id
 * becomes a path.
 */
#include "recording.h"

#include <algorithm>
#include <filesystem>

#include "json_limits.h"
#include "recording_files.h"
#include "recording_loader.h"
#include "utf8_text.h"

namespace app {

namespace {

constexpr char const* NO_LINK = "Aucun port connecte";

// The result points into `text` without copying, so it is valid only as long as the text behind
// it; that is enough here because append queues its own copy.
std::span<std::uint8_t const> as_bytes(std::string_view text)
{
    return { reinterpret_cast<std::uint8_t const*>(text.data()), text.size() };
}

// How much of the index's end is read for its last row.
constexpr std::size_t INDEX_TAIL_BYTES = 4096;

// The time of the index's last complete row, 0 when there is none.
std::int64_t index_duration(std::string const& path)
{
    auto file = open_readable_file(path);
    if (!file)
        return 0;
    std::uint64_t const size = (*file)->size();
    std::uint64_t const take = std::min<std::uint64_t>(size, INDEX_TAIL_BYTES);
    std::string tail(static_cast<std::size_t>(take), '\0');
    // An index of 10,000 bytes is read from offset 5,904, one of 300 bytes from 0. On a long index
    // the tail may therefore begin in the middle of a row.
    auto got = (*file)->read_at(size - take, { reinterpret_cast<std::uint8_t*>(tail.data()), tail.size() });
    if (!got)
        return 0;
    // A short read would otherwise leave zero bytes after the last row.
    tail.resize(*got);
    return last_index_time(tail);
}

// A summary for a folder whose metadata cannot be used: listed as damaged,
// so it can still be seen, deleted or played from its first file.
RecordingSummary damaged_summary(std::string id, std::string folder, std::string reason)
{
    // The empty object lets to_json look up its fields as usual and find none. The size stays 0
    // here, and list_recordings still adds up the folder's files.
    RecordingSummary summary { std::move(id), std::move(folder), json::object(), 0, 0, {} };
    summary.damaged = "Métadonnées illisibles: " + std::move(reason);
    return summary;
}

}

json idle_recording_state()
{
    return json { { "active", false }, { "id", nullptr }, { "folder", nullptr }, { "startedAt", nullptr },
        { "elapsedMs", 0 }, { "bytes", 0 }, { "droppedBytes", 0 }, { "message", nullptr } };
}

RecordingTap::RecordingTap(std::string root)
    : m_root(std::move(root))
{
}

RecordingTap::RecordingTap()
    : RecordingTap(default_recordings_root())
{
}

void RecordingTap::received(std::span<std::uint8_t const> bytes)
{
    // Fed before the state lock is taken, so a slow observer does not hold up those who need that
    // lock, and fed whether or not a recording runs.
    m_observers.received(bytes);
    std::lock_guard guard(m_mutex);
    // The lock is held across append so that the recorder cannot be replaced between the test and
    // the call.
    if (m_recorder)
        m_recorder->append(RecordedStream::Antenna, bytes);
}

void RecordingTap::sent(std::string_view wire)
{
    std::lock_guard guard(m_mutex);
    if (m_recorder)
        m_recorder->append(RecordedStream::Sent, as_bytes(wire));
}

void RecordingTap::caster(std::span<std::uint8_t const> bytes)
{
    std::lock_guard guard(m_mutex);
    if (m_recorder)
        m_recorder->append(RecordedStream::Caster, bytes);
}

void RecordingTap::set_caster(CasterDescription caster)
{
    std::lock_guard guard(m_mutex);
    // Copied first, moved afterwards: the tap keeps its own description for recordings started
    // later, which start_controlled passes on.
    m_caster = caster;
    if (m_recorder)
        m_recorder->set_caster(std::move(caster));
}

std::shared_ptr<Recorder> RecordingTap::current() const
{
    // The copy keeps the recorder alive after the lock is released, even if another one takes its
    // place while the caller still uses it.
    std::lock_guard guard(m_mutex);
    return m_recorder;
}

void RecordingTap::retire_locked(std::shared_ptr<Recorder> recorder)
{
    recorder->request_stop();
    // Those done already go; a finished writer is joined at once.
    std::erase_if(m_ending, [](auto const& ending) { return ending->finished(); });
    // Added after the sweep, and the sweep runs only here, so a finished recorder may stay in the
    // list until the next one is retired.
    m_ending.push_back(std::move(recorder));
}

void RecordingTap::link_opened(AppHandle const& app, RecordingSource source)
{
    std::lock_guard control(m_control_mutex);
    bool every_connection = false;
    bool replaying = false;
    {
        std::lock_guard guard(m_mutex);
        // Compared before m_source is overwritten below. The first link ever opened has nothing to
        // compare with and does not count as another port.
        bool const other_port = m_source && m_source->port != source.port;
        replaying = is_replay_port(source.port);
        m_source = std::move(source);
        // A replay link keeps the control that open_replay stored; opening a real port drops it,
        // and replay() then returns null.
        if (!replaying)
            m_replay.reset();
        bool const running = m_recorder && m_recorder->active();
        if (running && !other_port)
            return; // a reconnection goes on in the same recording
        // The recording belongs to the port it started on: it ends, closing
        // its files on its own time.
        if (running)
            m_recorder->request_stop();
        every_connection = m_every_connection;
    }
    // The state lock has been released by now, which start_controlled needs because it takes that
    // lock itself. The control lock stays held for it.
    if (!every_connection || replaying)
        return;
    // The new recording's files are made by its writer while the link goes
    // on; a folder that cannot be made reports through the recording's state.
    if (auto started = start_controlled(app); !started) {
        json payload = idle_recording_state();
        payload["message"] = started.error();
        app.emit("recording-state", payload);
    }
}

Result<json> RecordingTap::start(AppHandle const& app, std::chrono::milliseconds limit)
{
    std::shared_ptr<Recorder> recorder;
    {
        // Held only for the start itself: waiting for the files below may take the whole limit,
        // and a link opened meanwhile must not wait for that.
        std::lock_guard control(m_control_mutex);
        auto started = start_controlled(app);
        if (!started)
            return failure(started.error());
        recorder = std::move(*started);
    }
    if (auto made = recorder->wait_started(limit); !made)
        return failure(made.error());
    return recorder->state();
}

Result<std::shared_ptr<Recorder>> RecordingTap::start_controlled(AppHandle const& app)
{
    RecordingSource source;
    std::string root;
    RecordingLimits limits;
    {
        std::lock_guard guard(m_mutex);
        // Starting twice is harmless: the second call gets the running recorder, and no new folder
        // is made.
        if (m_recorder && m_recorder->active())
            return m_recorder;
        if (!m_source)
            return failure(NO_LINK);
        if (is_replay_port(m_source->port))
            return failure("Lecture d'un enregistrement: il n'y a rien à enregistrer");
        // Copied out so that Recorder::start runs without the state lock. The control lock, still
        // held, keeps a second start from slipping in between.
        source = *m_source;
        root = m_root;
        limits = m_limits;
    }
    auto started = Recorder::start(app, root, std::move(source), limits);
    if (!started)
        return failure(started.error());
    std::lock_guard guard(m_mutex);
    // An ended recording's writer may still be closing its files.
    if (m_recorder)
        retire_locked(std::move(m_recorder));
    // Until this assignment, arriving bytes still go to the previous recorder, if there is one.
    m_recorder = *started;
    // Done under the same lock as the swap: a set_caster call that came earlier is picked up here,
    // and a later one reaches the new recorder directly.
    if (m_caster)
        m_recorder->set_caster(*m_caster);
    return m_recorder;
}

json RecordingTap::stop()
{
    auto recorder = current();
    if (!recorder)
        return idle_recording_state();
    // Under no lock of the tap: a start or a new link goes on meanwhile.
    recorder->stop();
    // The stopped recorder stays current, so later calls to state() keep reporting this recording
    // rather than the idle payload.
    return recorder->state();
}

void RecordingTap::request_stop()
{
    if (auto recorder = current())
        recorder->request_stop();
}

bool RecordingTap::stop_within(std::chrono::milliseconds limit)
{
    std::vector<std::shared_ptr<Recorder>> writing;
    {
        std::lock_guard guard(m_mutex);
        writing = m_ending;
        if (m_recorder)
            writing.push_back(m_recorder);
    }
    // One deadline serves all the recorders. With a limit of 1000 ms, if the first takes 700 ms
    // the second gets about 300 ms; once the time is used up the rest get 0 ms.
    auto const deadline = std::chrono::steady_clock::now() + limit;
    bool all = true;
    for (auto const& recorder : writing) {
        auto const left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The call stands before `&& all` on purpose: the other way round, one recorder that ran
        // out of time would keep the following ones from being asked to stop.
        all = recorder->stop_within(std::max(left, std::chrono::milliseconds(0))) && all;
    }
    return all;
}

json RecordingTap::state() const
{
    auto recorder = current();
    return recorder ? recorder->state() : idle_recording_state();
}

std::optional<RecordingTap::Running> RecordingTap::running() const
{
    auto recorder = current();
    if (!recorder || !recorder->active())
        return std::nullopt;
    // The recording may end between the check and these reads; the shared pointer keeps the
    // recorder valid, so the values then describe one that has just stopped.
    return Running { recorder->id(), recorder->folder(), recorder->elapsed_now_ms() };
}

bool RecordingTap::set_commissioning(json note)
{
    auto recorder = current();
    if (!recorder || !recorder->active())
        return false;
    recorder->set_commissioning(std::move(note));
    return true;
}

std::optional<std::string> RecordingTap::active_id() const
{
    auto recorder = current();
    if (recorder && recorder->active())
        return recorder->id();
    return std::nullopt;
}

void RecordingTap::set_record_every_connection(bool enabled)
{
    std::lock_guard guard(m_mutex);
    // Takes effect at the next link_opened; a link already open does not start recording because
    // of it.
    m_every_connection = enabled;
}

bool RecordingTap::record_every_connection() const
{
    std::lock_guard guard(m_mutex);
    return m_every_connection;
}

Result<std::unique_ptr<SerialPort>> RecordingTap::open_replay(AppHandle const& app, std::string const& port_name)
{
    std::string const root = this->root();
    // The name must begin with the prefix, which is cut off by length without being compared. A
    // name that is the prefix alone leaves an empty id, which recording_folder refuses.
    auto folder = recording_folder(root, std::string_view(port_name).substr(REPLAY_PREFIX.size()));
    if (!folder)
        return failure("Enregistrement introuvable");
    std::shared_ptr<ReplayControl> control;
    auto port = open_replay_port(*folder, control, app);
    if (!port)
        return failure(port.error());
    std::lock_guard guard(m_mutex);
    // Stored only once the port is open, so a failed open leaves the previous control in place.
    m_replay = std::move(control);
    return port;
}

std::shared_ptr<ReplayControl> RecordingTap::replay() const
{
    std::lock_guard guard(m_mutex);
    return m_replay;
}

std::string RecordingTap::root() const
{
    std::lock_guard guard(m_mutex);
    return m_root;
}

void RecordingTap::configure(std::string root, RecordingLimits limits)
{
    // Both change under one lock, so start_controlled copies a matching pair. A running recorder
    // keeps the root and limits it was started with.
    std::lock_guard guard(m_mutex);
    m_root = std::move(root);
    m_limits = limits;
}

std::optional<std::string> recording_folder(std::string const& root, std::string_view id)
{
    // Keeps the result directly under `root`: "..", "a/b" and the like would name another place,
    // and a NUL would cut the path short in system calls.
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos
        || id.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string folder = root + "/" + std::string(id);
    std::error_code error;
    // A metadata entry of any kind makes the folder a recording; whether it
    // can be read is for the reader to find out (without following it).
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, error))
        || !std::filesystem::exists(std::filesystem::symlink_status(folder + "/metadata.json", error)))
        return std::nullopt;
    return folder;
}

RecordingSummary read_recording_summary(std::string const& id, std::string const& folder)
{
    auto text = read_small_file(folder + "/metadata.json", MAX_DOCUMENT_BYTES);
    if (!text)
        return damaged_summary(id, folder, text.error());
    auto metadata = parse_recording_metadata(*text);
    if (!metadata)
        return damaged_summary(id, folder, metadata.error());
    RecordingSummary summary { id, folder, std::move(*metadata), 0, 0, {} };
    // A missing, null or fractional duration falls back to the index: if its last complete row has
    // the time 61250, the duration is 61250 ms. `bytes` stays 0 here and is filled in by
    // list_recordings.
    if (auto const duration = summary.metadata.find("durationMs");
        duration != summary.metadata.end() && duration->is_number_integer())
        summary.duration_ms = duration->get<std::int64_t>();
    else
        summary.duration_ms = index_duration(folder + "/index.csv");
    return summary;
}

std::vector<RecordingSummary> list_recordings(std::string const& root)
{
    std::vector<RecordingSummary> out;
    std::error_code error;
    // With the error code, a root that does not exist gives an empty list instead of an exception,
    // and an error part-way ends the loop with what was found so far.
    for (auto it = std::filesystem::directory_iterator(root, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::string const id = it->path().filename().string();
        auto folder = recording_folder(root, id);
        if (!folder)
            continue;
        RecordingSummary summary = read_recording_summary(id, *folder);
        std::error_code size_error;
        for (auto const& file : std::filesystem::directory_iterator(*folder, size_error)) {
            // Links are not followed: only the folder's own files count.
            if (file.symlink_status(size_error).type() == std::filesystem::file_type::regular)
                summary.bytes += file.file_size(size_error);
        }
        out.push_back(std::move(summary));
    }
    // Folder names start with date and time from the largest unit down, so text order is time
    // order: "2026-12-16_10-42-05" comes before "2026-12-15_23-00-00" in this descending sort.
    std::sort(out.begin(), out.end(), [](auto const& a, auto const& b) { return a.id > b.id; });
    return out;
}

json to_json(RecordingSummary const& summary, bool active)
{
    // A member missing from the metadata becomes null, so the keys are the same for damaged and
    // readable recordings.
    auto field = [&](char const* key) {
        auto const it = summary.metadata.find(key);
        return it == summary.metadata.end() ? json(nullptr) : *it;
    };
    return json {
        { "id", summary.id },
        { "folder", summary.folder },
        { "startedAt", field("startedAt") },
        { "durationMs", summary.duration_ms },
        { "bytes", summary.bytes },
        { "port", field("port") },
        { "baud", field("baud") },
        { "antennaInfo", field("antennaInfo") },
        { "stopReason", field("stopReason") },
        { "damaged", summary.damaged ? json(valid_utf8(*summary.damaged)) : json(nullptr) },
        { "active", active },
    };
}

}
