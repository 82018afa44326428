#pragma once

// A recording played back as if it were the antenna: the serial session
// opens it like a port, so its bytes take exactly the live link's path
// (reader thread, "serial-data" events, decoder, store). The timing index
// paces them; nothing written to it is transmitted anywhere.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle.h"
#include "recording_files.h"
#include "recording_loader.h"
#include "result.h"
#include "serial_port.h"

namespace app {

// Port names that open a recording: "replay:<recording id>".
inline constexpr std::string_view REPLAY_PREFIX = "replay:";

inline bool is_replay_port(std::string_view name) { return name.starts_with(REPLAY_PREFIX); }

// The replay's clock, shared by the port and the commands that steer it.
// Speed 0 plays as fast as the reader takes the bytes.
class ReplayControl {
public:
    explicit ReplayControl(std::int64_t duration_ms);

    std::int64_t duration_ms() const { return m_duration_ms; }
    // Where the replay stands on the recording's time line.
    std::int64_t position_ms() const;
    std::uint32_t speed() const;
    bool paused() const;

    void set_speed(std::uint32_t speed);
    void set_paused(bool paused);
    void seek(std::int64_t position_ms);
    // A seek not yet applied by the port, once.
    std::optional<std::int64_t> take_seek();
    // The port tells how far it has delivered (as-fast-as-possible play has
    // no clock of its own).
    void delivered_up_to(std::int64_t position_ms);

    json state() const;

private:
    using Clock = std::chrono::steady_clock;
    std::int64_t position_locked(Clock::time_point now) const;

    std::int64_t const m_duration_ms;
    mutable std::mutex m_mutex;
    Clock::time_point m_anchor_real; // guarded by m_mutex
    std::int64_t m_anchor_ms = 0; // guarded by m_mutex
    std::uint32_t m_speed = 1; // guarded by m_mutex
    bool m_paused = false; // guarded by m_mutex
    std::optional<std::int64_t> m_seek; // guarded by m_mutex
    std::int64_t m_delivered_ms = 0; // guarded by m_mutex
};

// The antenna stream of one recording, with its index.
struct ReplayStream {
    std::vector<std::string> files; // full paths, in order
    // The files, open since they were measured.
    std::vector<std::shared_ptr<ReadableFile>> handles;
    using Row = TimingRow;
    std::vector<Row> rows; // rising in time and offset
    std::uint64_t total_bytes = 0;
    std::int64_t duration_ms = 0;
};

// Reads a recording folder's metadata and index. Failure texts are the
// user's.
Result<ReplayStream> load_replay_stream(std::string const& folder);

// Opens recording folder `folder` as a port. `app` receives "replay-state"
// progress events.
Result<std::unique_ptr<SerialPort>> open_replay_port(
    std::string const& folder, std::shared_ptr<ReplayControl>& control, AppHandle const& app);

}
