#pragma once

// Records a session to disk: the antenna's bytes as received, the lines
// sent to it and the caster's RTCM bytes, each with its time.
//
// A folder per recording holds ordinary files:
//   antenna.nmea    every byte received from the antenna, unchanged
//   sent.txt        every line written to the antenna, with its CR LF
//   caster.rtcm3    every byte received from the caster, unchanged
//   index.csv       "time_ms,stream,end": by time_ms after the start, the
//                   stream's bytes up to offset `end` had arrived
//   metadata.json   version, port, baud, times, antenna INFO reply, caster
// A stream that reaches the per-file limit goes on in "antenna-2.nmea",
// "antenna-3.nmea", ...; offsets in the index count the stream as if its
// files were one.
//
// The reader thread only appends a copy of its chunk to a bounded queue;
// a writer thread of the recorder's own creates the folder and its files,
// writes the chunks out, hands them to the disk at least every second and
// stops the recording (never the link) when the disk fails or fills. No
// other thread ever waits on the disk for a recording, except the one that
// asks to wait for its end.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_handle.h"
#include "result.h"

namespace app {

enum class RecordedStream : std::uint8_t { Antenna, Sent, Caster };

struct RecordingLimits {
    // Files stay under 2^31 bytes, which older tools still read.
    std::uint64_t file_bytes = 2'000'000'000;
    // The recording stops when the disk has less than this left.
    std::uint64_t min_free_bytes = 200'000'000;
    // Bytes waiting for the writer beyond this are dropped (and counted).
    std::size_t queue_bytes = 16u << 20;
    // How often waiting data is written, and handed to the disk.
    std::chrono::milliseconds write_period { 200 };
    std::chrono::milliseconds sync_period { 1000 };
    // How often the "recording-state" progress event goes out.
    std::chrono::milliseconds status_period { 1000 };
};

// What the recording's metadata says about the link.
struct RecordingSource {
    std::string port;
    std::uint32_t baud = 0;
    // The program that made the recording, when it is not this application
    // (the simulated antenna records what it sent under its own name).
    std::string application;
};

struct CasterDescription {
    std::string host;
    std::uint16_t port = 0;
    std::string mountpoint;
};

class Recorder {
public:
    // Starts the writer, which creates the recording's folder under `root`;
    // bytes appended meanwhile wait in the queue. Fails only when no thread
    // can be had: a folder that cannot be made ends the recording with its
    // message (see wait_started).
    static Result<std::shared_ptr<Recorder>> start(
        AppHandle app, std::string const& root, RecordingSource source, RecordingLimits limits = {});

    // Waits at most `limit` for the folder and its files to exist. Fails
    // with the user's text when they could not be made; a disk that takes
    // longer than `limit` leaves the recording starting.
    Status wait_started(std::chrono::milliseconds limit);

    ~Recorder();
    Recorder(Recorder const&) = delete;
    Recorder& operator=(Recorder const&) = delete;

    // Any thread; never blocks on the disk.
    void append(RecordedStream stream, std::span<std::uint8_t const> bytes);
    void set_caster(CasterDescription caster);
    // A commissioning session's own member of the metadata ("commissioning":
    // the installer's details and the steps with their times).
    void set_commissioning(json note);
    // Milliseconds since the recording started, on the index's clock.
    std::int64_t elapsed_now_ms() const;

    // Asks the writer to write what is waiting, close the files and end;
    // the final "recording-state" event follows. Returns at once.
    void request_stop();
    // Like request_stop, then waits for the writer to end. Safe to call more
    // than once.
    void stop();
    // Like request_stop, then waits at most `limit` for the files to be
    // closed and the metadata to say the recording ended; true when it did.
    bool stop_within(std::chrono::milliseconds limit);

    bool active() const { return m_accepting.load(); }
    // The writer has ended: its files are closed.
    bool finished() const;
    // The folder's name: known from the start, although the folder itself is
    // made by the writer (a name already taken gets a "-2", "-3" ...).
    std::string id() const;
    std::string folder() const;

    // The "recording-state" payload for this recording now.
    json state() const;

private:
    struct Chunk {
        RecordedStream stream;
        std::chrono::steady_clock::time_point at;
        std::string bytes;
    };
    struct StreamFile;

    Recorder(AppHandle app, std::string root, RecordingSource source, RecordingLimits limits);
    void run();
    void record();
    std::optional<std::string> create_files();
    bool write_batch(std::vector<Chunk>& batch);
    bool write_stream(StreamFile& file, std::string_view bytes);
    bool flush_index();
    bool sync_all();
    void look_for_info(std::string_view bytes);
    void write_metadata();
    void write_metadata_file();
    void finish(std::optional<std::string> failure);
    std::int64_t elapsed_ms(std::chrono::steady_clock::time_point at) const;

    AppHandle m_app;
    std::string const m_root;
    RecordingSource const m_source;
    RecordingLimits const m_limits;
    std::chrono::steady_clock::time_point const m_started;
    std::chrono::system_clock::time_point const m_started_wall;

    std::atomic<bool> m_accepting { true };
    std::atomic<std::uint64_t> m_written_bytes { 0 };
    std::atomic<std::uint64_t> m_dropped_bytes { 0 };
    std::atomic<std::int64_t> m_ended_ms { -1 };
    std::atomic<bool> m_created { false }; // the writer's files exist

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_progress; // started, or ended
    std::string m_id; // guarded by m_mutex
    std::string m_folder; // guarded by m_mutex
    bool m_start_settled = false; // guarded by m_mutex: the files exist or never will
    bool m_done = false; // guarded by m_mutex: the writer has ended
    std::vector<Chunk> m_queue; // guarded by m_mutex
    std::size_t m_queued_bytes = 0; // guarded by m_mutex
    bool m_stopping = false; // guarded by m_mutex
    std::optional<CasterDescription> m_caster; // guarded by m_mutex
    json m_commissioning; // guarded by m_mutex; null for an ordinary recording
    std::optional<std::string> m_failure; // guarded by m_mutex
    std::optional<std::string> m_info; // guarded by m_mutex
    bool m_info_dirty = false; // guarded by m_mutex: metadata to rewrite

    // The writer thread's own.
    std::vector<std::unique_ptr<StreamFile>> m_streams;
    std::unique_ptr<StreamFile> m_index;
    std::string m_index_rows;
    std::string m_info_line;

    std::mutex m_stop_mutex; // serialises stop()
    std::thread m_writer;
};

// The name of a recording's folder from its start: local date and time,
// "2026-12-16_10-42-05".
std::string recording_folder_name(std::chrono::system_clock::time_point start);

}
