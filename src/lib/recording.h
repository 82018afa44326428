#pragma once

// The recording of the serial link: the tap the serial layer and the
// correction stream feed, which hands their bytes to the running recorder,
// and the recordings kept on disk.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle.h"
#include "link_observers.h"
#include "recorder.h"
#include "replay_port.h"
#include "result.h"

namespace app {

// Two locks, so that the link's own path never waits on a disk: the
// state lock guards only which recorder is current and what the next one
// will record, and is never held over a file operation; the control lock
// orders starts, stops and link changes, which wait for recorders to end,
// and is never taken by the reader, the correction stream or the window.
class RecordingTap {
public:
    explicit RecordingTap(std::string root);
    RecordingTap();

    // Any thread, on the link's own path: cheap, and never waits on a disk.
    void received(std::span<std::uint8_t const> bytes);
    void sent(std::string_view wire);
    void caster(std::span<std::uint8_t const> bytes);
    void set_caster(CasterDescription caster);

    // A port was opened (before its reader starts): remembered for the next
    // recording, and a recording starts when every connection is recorded.
    // Waits neither for a recording of another port to close its files nor
    // for a new one's files to be made.
    void link_opened(AppHandle const& app, RecordingSource source);

    // Starts a recording of the open link (one at a time: a running one is
    // kept) and waits at most `limit` for its files to exist. The
    // "recording-state" payload.
    Result<json> start(AppHandle const& app, std::chrono::milliseconds limit = std::chrono::seconds(2));
    // Stops the running recording, if any, waiting for its files to close
    // (under no lock of the tap).
    json stop();
    // Asks the running recording to stop and returns at once; its final
    // state follows as an event.
    void request_stop();
    // Stops the running recording, waiting at most `limit` for it and for
    // those still closing their files; false when one was still writing
    // when the limit ran out.
    bool stop_within(std::chrono::milliseconds limit);
    json state() const;
    // The running recording's id, if any.
    std::optional<std::string> active_id() const;

    void set_record_every_connection(bool enabled);
    bool record_every_connection() const;

    // Opens "replay:<id>" from this tap's folder as a port, and keeps its
    // control for the replay commands.
    Result<std::unique_ptr<SerialPort>> open_replay(AppHandle const& app, std::string const& port_name);
    // The control of the replay opened last, if any.
    std::shared_ptr<ReplayControl> replay() const;

    std::string root() const;

    // The running recording: its id, its folder and its clock; none when
    // no recording runs.
    struct Running {
        std::string id;
        std::string folder;
        std::int64_t elapsed_ms;
    };
    std::optional<Running> running() const;
    // Marks the running recording as a commissioning session (its metadata's
    // "commissioning" member); false when no recording runs.
    bool set_commissioning(json note);

    // The link's other users, fed from the same point as the recorder.
    LinkObservers& observers() { return m_observers; }

    // For tests: another folder and smaller limits.
    void configure(std::string root, RecordingLimits limits);

private:
    // Under the control lock.
    Result<std::shared_ptr<Recorder>> start_controlled(AppHandle const& app);
    std::shared_ptr<Recorder> current() const;
    // Under the state lock: asks `recorder` to stop and keeps it until its
    // writer has closed its files, so nobody waits for that.
    void retire_locked(std::shared_ptr<Recorder> recorder);

    LinkObservers m_observers; // its own lock: the recorder's never waits on it

    std::mutex m_control_mutex; // orders start, stop and link_opened

    mutable std::mutex m_mutex; // the state lock
    std::shared_ptr<Recorder> m_recorder; // guarded by m_mutex; the latest, maybe ended
    std::optional<RecordingSource> m_source; // guarded by m_mutex
    std::optional<CasterDescription> m_caster; // guarded by m_mutex
    bool m_every_connection = false; // guarded by m_mutex
    std::string m_root; // guarded by m_mutex
    RecordingLimits m_limits; // guarded by m_mutex
    std::shared_ptr<ReplayControl> m_replay; // guarded by m_mutex
    // Recordings asked to stop whose writers may still be closing files.
    std::vector<std::shared_ptr<Recorder>> m_ending; // guarded by m_mutex
};

// The "recording-state" payload when nothing was recorded yet.
json idle_recording_state();

// One recording on disk, as the list shows it.
struct RecordingSummary {
    std::string id;
    std::string folder;
    json metadata; // metadata.json as written
    std::int64_t duration_ms; // from the metadata, or the index when it ended abruptly
    std::uint64_t bytes; // all its files
    // Why the metadata could not be used (too long, too deep, not JSON, not
    // a regular file...); the rest is then empty.
    std::optional<std::string> damaged;
};

// The recordings under `root`, newest first. A folder without a metadata
// file is not a recording and is left out; one whose metadata cannot be
// used is listed as damaged, without hiding the others.
std::vector<RecordingSummary> list_recordings(std::string const& root);

// The summary of the recording in `folder`.
RecordingSummary read_recording_summary(std::string const& id, std::string const& folder);

// The folder of recording `id` under `root`, if `id` names one (a plain
// folder name holding a metadata entry, never a path).
std::optional<std::string> recording_folder(std::string const& root, std::string_view id);

json to_json(RecordingSummary const& summary, bool active);

}
