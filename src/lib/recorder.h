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
// a writer thread of the recorder's own writes it out, hands it to the
// disk at least every second and stops the recording (never the link) when
// the disk fails or fills.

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
    // Creates the recording's folder under `root` and starts the writer.
    static Result<std::shared_ptr<Recorder>> start(
        AppHandle app, std::string const& root, RecordingSource source, RecordingLimits limits = {});

    ~Recorder();
    Recorder(Recorder const&) = delete;
    Recorder& operator=(Recorder const&) = delete;

    // Any thread; never blocks on the disk.
    void append(RecordedStream stream, std::span<std::uint8_t const> bytes);
    void set_caster(CasterDescription caster);

    // Writes what is waiting, closes the files and ends the writer; the
    // final "recording-state" event follows. Safe to call more than once.
    void stop();

    bool active() const { return m_accepting.load(); }
    std::string const& id() const { return m_id; }
    std::string const& folder() const { return m_folder; }

    // The "recording-state" payload for this recording now.
    json state() const;

private:
    struct Chunk {
        RecordedStream stream;
        std::chrono::steady_clock::time_point at;
        std::string bytes;
    };
    struct StreamFile;

    Recorder(AppHandle app, std::string id, std::string folder, RecordingSource source, RecordingLimits limits);
    void run();
    bool write_batch(std::vector<Chunk>& batch);
    bool write_stream(StreamFile& file, std::string_view bytes);
    bool flush_index();
    bool sync_all();
    void look_for_info(std::string_view bytes);
    void write_metadata();
    void finish(std::optional<std::string> failure);
    std::int64_t elapsed_ms(std::chrono::steady_clock::time_point at) const;

    AppHandle m_app;
    std::string const m_id;
    std::string const m_folder;
    RecordingSource const m_source;
    RecordingLimits const m_limits;
    std::chrono::steady_clock::time_point const m_started;
    std::chrono::system_clock::time_point const m_started_wall;

    std::atomic<bool> m_accepting { true };
    std::atomic<std::uint64_t> m_written_bytes { 0 };
    std::atomic<std::uint64_t> m_dropped_bytes { 0 };
    std::atomic<std::int64_t> m_ended_ms { -1 };

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Chunk> m_queue; // guarded by m_mutex
    std::size_t m_queued_bytes = 0; // guarded by m_mutex
    bool m_stopping = false; // guarded by m_mutex
    std::optional<CasterDescription> m_caster; // guarded by m_mutex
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
