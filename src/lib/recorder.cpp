/*
 * Records the antenna, sent and caster byte streams into a folder of their own, with an index of
 * times and a metadata file. Callers hand bytes to append, which just queues them under m_mutex;
 * one writer thread, started by start, does the disk work of the recording. It runs create_files,
 * then loops in record: take the queue, write the data, write the index rows, and from time to
 * time sync, refresh the metadata and report the state. An ending goes through finish, whether by
 * request or by failure, and stop joins the thread.
 */
#include "recorder.h"

#include <array>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "app_identity.h"
#include "recording_files.h"
#include "utf8_text.h"

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

// Rows of one stream closer together than this are merged into one.
constexpr std::int64_t INDEX_STEP_MS = 10;
// Longer antenna lines are not looked at for the INFO reply.
constexpr std::size_t MAX_INFO_LINE = 512;
// The trailing space belongs to the match, so a longer word starting with INFO is not taken for
// the reply.
constexpr std::string_view INFO_PREFIX = "SL INFO ";

// A stream's position here is its index in STREAM_EXTENSIONS and m_streams, and the value of
// RecordedStream that write_batch casts. The orders must stay the same.
constexpr std::array<char const*, 3> STREAM_NAMES = { "antenna", "sent", "caster" };
constexpr std::array<char const*, 3> STREAM_EXTENSIONS = { ".nmea", ".txt", ".rtcm3" };

// UTC with milliseconds: 1500 ms after the epoch gives "1970-01-01T00:00:01.500Z". strftime has no
// milliseconds, so they are appended where its text ends.
std::string iso_utc(std::chrono::system_clock::time_point at)
{
    auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    std::time_t const seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts {};
    ::gmtime_r(&seconds, &parts);
    char text[40];
    std::size_t const n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
    return text;
}

std::string failure_text(FileFailure const& failed, std::string const& folder)
{
    if (failed.disk_full)
        return "Enregistrement arrêté: disque plein (" + failed.reason + ")";
    return "Enregistrement arrêté: écriture impossible dans " + folder + " (" + failed.reason + ")";
}

}

// One recorded stream: its files in order and where it stands.
struct Recorder::StreamFile {
    std::string base;
    std::string extension;
    // Its size also gives the number of the next file.
    std::vector<std::string> names;
    std::unique_ptr<RecordingFile> file;
    std::uint64_t in_file = 0; // bytes in the current file
    // Runs on across files; the index's `end` column holds this value, not a position within one
    // file.
    std::uint64_t total = 0; // bytes of the stream
    // The index row not written yet, and when the last one was.
    std::optional<std::int64_t> pending_ms;
    std::uint64_t pending_end = 0;
    // Time of the first chunk merged into the pending row. It does not move as chunks join,
    // otherwise a steady flow would never close its row.
    std::int64_t group_start_ms = 0;
    bool dirty = false; // written since the last sync
};

// Local time to the second, unlike the UTC times of the metadata. Two recordings started in the
// same second get the same name; create_files tells them apart.
std::string recording_folder_name(std::chrono::system_clock::time_point start)
{
    std::time_t const seconds = std::chrono::system_clock::to_time_t(start);
    std::tm parts {};
    ::localtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &parts);
    return text;
}

// The id and folder are provisional until create_files settles them. Durations come from the
// steady clock, so a change of the system time does not disturb them. m_id is built from
// m_started_wall, and m_folder from m_root and m_id, so the class must declare them in that order.
Recorder::Recorder(AppHandle app, std::string root, RecordingSource source, RecordingLimits limits)
    : m_app(app.events_only())
    , m_root(std::move(root))
    , m_source(std::move(source))
    , m_limits(limits)
    , m_started(Clock::now())
    , m_started_wall(std::chrono::system_clock::now())
    , m_id(recording_folder_name(m_started_wall))
    , m_folder(m_root + "/" + m_id)
{
    for (std::size_t k = 0; k < STREAM_NAMES.size(); ++k) {
        auto stream = std::make_unique<StreamFile>();
        stream->base = STREAM_NAMES[k];
        stream->extension = STREAM_EXTENSIONS[k];
        m_streams.push_back(std::move(stream));
    }
}

// Returns once the thread runs, before the folder exists; wait_started tells whether the files
// could be made.
Result<std::shared_ptr<Recorder>> Recorder::start(
    AppHandle app, std::string const& root, RecordingSource source, RecordingLimits limits)
{
    std::shared_ptr<Recorder> recorder(new Recorder(std::move(app), root, std::move(source), limits));
    try {
        // A bare pointer on purpose: a shared_ptr held by the thread would keep the recorder
        // alive, and its last release could make the writer join itself. The destructor joins, so
        // the pointer stays valid.
        recorder->m_writer = std::thread([raw = recorder.get()] { raw->run(); });
    } catch (std::system_error const& e) {
        return failure(std::string("Enregistrement impossible: ") + e.what());
    }
    return recorder;
}

// On the writer: the folder, the antenna file and the index, which exist
// from the start even if empty, and the first metadata. The failure text
// when they cannot be made.
std::optional<std::string> Recorder::create_files()
{
    std::error_code error;
    std::filesystem::create_directories(m_root, error);
    if (error)
        return "Enregistrement impossible: " + m_root + " (" + error.message() + ")";
    // An unknown amount of free space does not prevent the recording.
    if (auto free = free_disk_bytes(m_root); free && *free < m_limits.min_free_bytes)
        return "Enregistrement impossible: moins de " + std::to_string(m_limits.min_free_bytes / 1'000'000)
            + " Mo libres sur le disque";

    std::string const name = recording_folder_name(m_started_wall);
    std::string id = name;
    // A taken name gets "-2", then "-3", and so on.
    for (int suffix = 2; std::filesystem::exists(m_root + "/" + id, error); ++suffix)
        id = name + "-" + std::to_string(suffix);
    std::string const folder = m_root + "/" + id;
    {
        // id(), folder() and state() may read these from other threads meanwhile.
        std::lock_guard guard(m_mutex);
        m_id = id;
        m_folder = folder;
    }
    // False without an error means the folder appeared since the test above. It is refused, so two
    // recordings never share one.
    if (!std::filesystem::create_directory(folder, error) || error)
        return "Enregistrement impossible: " + folder + " (" + (error ? error.message() : "existe déjà") + ")";

    auto antenna = create_recording_file(folder + "/antenna.nmea");
    // The antenna file's failure is copied, not moved: its reason is read below.
    auto index
        = antenna ? create_recording_file(folder + "/index.csv") : decltype(antenna)(std::unexpected(antenna.error()));
    if (!antenna || !index) {
        std::string reason = (!antenna ? antenna.error() : index.error()).reason;
        // The folder was created just above by this call, so removing it touches no earlier
        // recording.
        std::filesystem::remove_all(folder, error);
        return "Enregistrement impossible: " + folder + " (" + reason + ")";
    }
    auto& first = *m_streams[0];
    first.file = std::move(*antenna);
    first.names.push_back("antenna.nmea");
    // Uses just the file and dirty flag of a StreamFile, which lets sync_all treat it like the
    // others. It is not part of m_streams.
    m_index = std::make_unique<StreamFile>();
    m_index->file = std::move(*index);
    // The header waits here for the first flush_index, which follows the first batch even if that
    // is empty.
    m_index_rows = "time_ms,stream,end\n";
    // Must come before write_metadata, which does nothing until this is set.
    m_created.store(true);
    write_metadata();
    return std::nullopt;
}

// Fails just when the files could not be made. Running out of time counts as success: the start is
// still under way, and a later refusal shows in state().
Status Recorder::wait_started(std::chrono::milliseconds limit)
{
    std::unique_lock guard(m_mutex);
    m_progress.wait_for(guard, limit, [this] { return m_start_settled; });
    if (m_start_settled && !m_created.load() && m_failure)
        return failure(*m_failure);
    return {};
}

bool Recorder::finished() const
{
    std::lock_guard guard(m_mutex);
    return m_done;
}

std::string Recorder::id() const
{
    std::lock_guard guard(m_mutex);
    return m_id;
}

std::string Recorder::folder() const
{
    std::lock_guard guard(m_mutex);
    return m_folder;
}

// The writer works on this object through a bare pointer, so it must have ended before the members
// go.
Recorder::~Recorder() { stop(); }

void Recorder::append(RecordedStream stream, std::span<std::uint8_t const> bytes)
{
    // A cheap early exit without the lock; the test under the lock is the one that decides.
    if (bytes.empty() || !m_accepting.load(std::memory_order_relaxed))
        return;
    bool wake = false;
    {
        std::lock_guard guard(m_mutex);
        if (m_stopping || m_failure)
            return;
        // A chunk that does not fit is dropped whole and counted, so the caller never waits for
        // the disk. One larger than queue_bytes is dropped even when the queue is empty.
        if (m_queued_bytes + bytes.size() > m_limits.queue_bytes) {
            m_dropped_bytes.fetch_add(bytes.size(), std::memory_order_relaxed);
            return;
        }
        // The time is taken under the lock so that each stream's chunks
        // are queued in the order of their times.
        m_queue.push_back(
            { stream, Clock::now(), std::string(reinterpret_cast<char const*>(bytes.data()), bytes.size()) });
        m_queued_bytes += bytes.size();
        // The same threshold as in the writer's wait: with a limit of 4000 bytes it is woken at
        // 1000, well before chunks are dropped.
        wake = m_queued_bytes >= m_limits.queue_bytes / 4;
    }
    if (wake)
        m_wake.notify_one();
}

// Safe to call from another thread than the writer: it just marks the metadata as stale, and the
// writer rewrites the file on its next pass.
void Recorder::set_caster(CasterDescription caster)
{
    std::lock_guard guard(m_mutex);
    m_caster = std::move(caster);
    m_info_dirty = true;
}

void Recorder::set_commissioning(json note)
{
    std::lock_guard guard(m_mutex);
    m_commissioning = std::move(note);
    m_info_dirty = true;
}

// On the same scale as the index's time_ms, so a moment noted by a caller can be matched with the
// rows.
std::int64_t Recorder::elapsed_now_ms() const { return elapsed_ms(Clock::now()); }

// Returns at once; the writer still writes what is queued and closes the files.
void Recorder::request_stop()
{
    m_accepting.store(false);
    {
        std::lock_guard guard(m_mutex);
        // Set under the lock so that the writer cannot miss the wake-up between testing its
        // condition and going to sleep, and so that append queues nothing more once it is set.
        m_stopping = true;
    }
    m_wake.notify_one();
}

void Recorder::stop()
{
    // Lets one caller at a time join; a second one waits, then finds nothing to join. m_mutex
    // would not do here: the writer needs it to finish, so the join would never return.
    std::lock_guard serial(m_stop_mutex);
    request_stop();
    if (m_writer.joinable())
        m_writer.join();
}

// True once the writer is done. False means it is still closing the files; it goes on, and stop or
// the destructor joins it later.
bool Recorder::stop_within(std::chrono::milliseconds limit)
{
    request_stop();
    std::unique_lock guard(m_mutex);
    return m_progress.wait_for(guard, limit, [this] { return m_done; });
}

std::int64_t Recorder::elapsed_ms(Clock::time_point at) const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(at - m_started).count();
}

json Recorder::state() const
{
    // Negative while the recording runs. Read once, so that "active" and "elapsedMs" agree within
    // one report.
    std::int64_t const ended = m_ended_ms.load();
    std::optional<std::string> message;
    std::string id;
    std::string folder;
    {
        std::lock_guard guard(m_mutex);
        message = m_failure;
        id = m_id;
        folder = m_folder;
    }
    return json {
        // A recording asked to stop is no longer active while its writer
        // closes the files.
        { "active", ended < 0 && m_accepting.load() },
        { "id", id },
        { "folder", folder },
        { "startedAt", iso_utc(m_started_wall) },
        { "elapsedMs", ended < 0 ? elapsed_ms(Clock::now()) : ended },
        { "bytes", m_written_bytes.load() },
        { "droppedBytes", m_dropped_bytes.load() },
        { "message", message ? json(*message) : json(nullptr) },
    };
}

void Recorder::run()
{
    // Nothing may leave the writer: an exception here would end the program
    // and lose what the queue holds.
    try {
        record();
    } catch (std::exception const& e) {
        finish(std::string("Enregistrement arrêté: ") + e.what());
    } catch (...) {
        finish("Enregistrement arrêté: erreur interne");
    }
    // After finish, so whoever sees m_done also finds the failure text and the end time in place.
    // m_start_settled is set again here for a start that was refused or threw, which releases
    // wait_started.
    std::lock_guard guard(m_mutex);
    m_start_settled = true;
    m_done = true;
    m_progress.notify_all();
}

void Recorder::record()
{
    if (auto refused = create_files()) {
        finish(std::move(refused));
        return;
    }
    {
        std::lock_guard guard(m_mutex);
        m_start_settled = true;
    }
    m_progress.notify_all();
    m_app.emit("recording-state", state());
    {
        auto last_sync = Clock::now();
        auto last_status = last_sync;
        for (;;) {
            std::vector<Chunk> batch;
            bool stopping = false;
            {
                std::unique_lock guard(m_mutex);
                // Wakes on a stop, on a quarter-full queue or after write_period. A pass with
                // nothing queued still matters: the syncs, the disk check and the state reports
                // below depend on it.
                m_wake.wait_for(guard, m_limits.write_period,
                    [&] { return m_stopping || m_queued_bytes >= m_limits.queue_bytes / 4; });
                // Taking the whole queue by a swap keeps the lock short: append is not held up
                // while the disk is written.
                batch.swap(m_queue);
                m_queued_bytes = 0;
                // Read under the same lock as the swap. Since append refuses once m_stopping is
                // set, a batch taken with it set is the last one and nothing accepted is left
                // behind.
                stopping = m_stopping;
            }
            // write_batch has already called finish.
            if (!write_batch(batch))
                return;
            auto const now = Clock::now();
            if (stopping) {
                // m_failure is set on this thread, by the functions called here, so it can be read
                // without the lock.
                finish(sync_all() ? std::nullopt : m_failure);
                return;
            }
            // Bounds what a power cut can cost to about one sync_period of data.
            if (now - last_sync >= m_limits.sync_period) {
                last_sync = now;
                if (!sync_all()) {
                    finish(m_failure);
                    return;
                }
                if (auto free = free_disk_bytes(m_folder); free && *free < m_limits.min_free_bytes) {
                    finish("Enregistrement arrêté: moins de " + std::to_string(m_limits.min_free_bytes / 1'000'000)
                        + " Mo libres sur le disque");
                    return;
                }
            }
            bool metadata_due = false;
            {
                std::lock_guard guard(m_mutex);
                // Cleared before the write: a change that arrives while the file is being written
                // sets it again and leads to another write.
                std::swap(metadata_due, m_info_dirty);
            }
            if (metadata_due)
                write_metadata();
            if (now - last_status >= m_limits.status_period) {
                last_status = now;
                m_app.emit("recording-state", state());
            }
        }
    }
}

// Writes the chunks in queue order and gathers their index rows. On failure it calls finish itself
// and returns false, so the caller has just to return.
bool Recorder::write_batch(std::vector<Chunk>& batch)
{
    for (auto const& chunk : batch) {
        auto& stream = *m_streams[static_cast<std::size_t>(chunk.stream)];
        if (chunk.stream == RecordedStream::Antenna)
            look_for_info(chunk.bytes);
        if (!write_stream(stream, chunk.bytes)) {
            finish(m_failure);
            return false;
        }
        std::int64_t const ms = elapsed_ms(chunk.at);
        // Chunks at 100, 104 and 109 ms share one row, which carries the last time, 109, and the
        // total reached then. A chunk at 112 is 12 ms after the group's start, so it closes that
        // row and starts a new group.
        if (stream.pending_ms && ms - stream.group_start_ms < INDEX_STEP_MS) {
            stream.pending_ms = ms;
            stream.pending_end = stream.total;
            continue;
        }
        // Writes every stream's pending row.
        if (stream.pending_ms && !flush_index()) {
            finish(m_failure);
            return false;
        }
        stream.pending_ms = ms;
        stream.pending_end = stream.total;
        stream.group_start_ms = ms;
    }
    // Each batch leaves the index covering every byte written.
    if (!flush_index()) {
        finish(m_failure);
        return false;
    }
    return true;
}

// Splits a chunk where a file fills up: with file_bytes at 1000 and 900 in the file, 250 bytes
// become 100 there and 150 in the next. file_bytes must be above zero, or no byte would ever fit.
bool Recorder::write_stream(StreamFile& stream, std::string_view bytes)
{
    while (!bytes.empty()) {
        // A file is made when there are bytes for it, so a silent stream leaves no file, apart
        // from the antenna's, and a full one no empty successor.
        if (!stream.file || stream.in_file >= m_limits.file_bytes) {
            // The first file is "sent.txt", the second "sent-2.txt".
            std::string const name = stream.names.empty()
                ? stream.base + stream.extension
                : stream.base + "-" + std::to_string(stream.names.size() + 1) + stream.extension;
            auto created = create_recording_file(m_folder + "/" + name);
            if (!created) {
                std::lock_guard guard(m_mutex);
                m_failure = failure_text(created.error(), m_folder);
                return false;
            }
            // sync_all sees just the current file, so this is the last chance to force the old one
            // to disk. A failure here does not stop the recording.
            if (stream.file && stream.dirty)
                (void)stream.file->sync();
            stream.file = std::move(*created);
            stream.in_file = 0;
            stream.names.push_back(name);
            std::lock_guard guard(m_mutex);
            m_info_dirty = true; // the file list changed
        }
        std::size_t const room
            = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), m_limits.file_bytes - stream.in_file));
        auto const part = bytes.substr(0, room);
        auto written = stream.file->write({ reinterpret_cast<std::uint8_t const*>(part.data()), part.size() });
        if (!written) {
            std::lock_guard guard(m_mutex);
            m_failure = failure_text(written.error(), m_folder);
            return false;
        }
        stream.in_file += part.size();
        stream.total += part.size();
        stream.dirty = true;
        m_written_bytes.fetch_add(part.size(), std::memory_order_relaxed);
        bytes.remove_prefix(part.size());
    }
    return true;
}

// Called after the data it describes is written, so a row does not point past bytes already handed
// to the file.
bool Recorder::flush_index()
{
    // Rows come out in stream order, not time order: antenna at 109 ms precedes caster at 105.
    // Within one stream the times do not go back.
    for (std::size_t k = 0; k < m_streams.size(); ++k) {
        auto& stream = *m_streams[k];
        if (!stream.pending_ms)
            continue;
        m_index_rows += std::to_string(*stream.pending_ms);
        m_index_rows += ',';
        m_index_rows += STREAM_NAMES[k];
        m_index_rows += ',';
        m_index_rows += std::to_string(stream.pending_end);
        m_index_rows += '\n';
        stream.pending_ms.reset();
    }
    if (m_index_rows.empty())
        return true;
    auto written
        = m_index->file->write({ reinterpret_cast<std::uint8_t const*>(m_index_rows.data()), m_index_rows.size() });
    // Cleared whatever the outcome: a failed write ends the recording, so the rows are not tried
    // again.
    m_index_rows.clear();
    if (!written) {
        std::lock_guard guard(m_mutex);
        m_failure = failure_text(written.error(), m_folder);
        return false;
    }
    m_index->dirty = true;
    return true;
}

bool Recorder::sync_all()
{
    // The index comes last, so the data its rows refer to is synced before them. A stream added to
    // STREAM_NAMES must be added here as well.
    for (auto* stream : { m_streams[0].get(), m_streams[1].get(), m_streams[2].get(), m_index.get() }) {
        if (!stream->file || !stream->dirty)
            continue;
        auto synced = stream->file->sync();
        if (!synced) {
            std::lock_guard guard(m_mutex);
            m_failure = failure_text(synced.error(), m_folder);
            return false;
        }
        stream->dirty = false;
    }
    return true;
}

// Collects the antenna's bytes into lines to catch the INFO reply. m_info_line carries an
// unfinished line over to the next chunk, since a chunk can end anywhere.
void Recorder::look_for_info(std::string_view bytes)
{
    while (!bytes.empty()) {
        auto const newline = bytes.find('\n');
        auto const piece = bytes.substr(0, newline);
        if (m_info_line.size() <= MAX_INFO_LINE)
            m_info_line.append(piece.substr(0, MAX_INFO_LINE + 1 - m_info_line.size()));
        if (newline == std::string_view::npos)
            return;
        bytes.remove_prefix(newline + 1);
        std::string_view line = m_info_line;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() <= MAX_INFO_LINE && line.starts_with(INFO_PREFIX)) {
            std::lock_guard guard(m_mutex);
            // A later reply replaces an earlier one.
            m_info = std::string(line);
            m_info_dirty = true;
        }
        m_info_line.clear();
    }
}

void Recorder::write_metadata()
{
    // After a refused start the folder is missing or not ours, so nothing may be written there.
    if (!m_created.load())
        return;
    try {
        write_metadata_file();
    } catch (...) {
        // Like a metadata file that cannot be written: the previous one stays.
    }
}

void Recorder::write_metadata_file()
{
    std::optional<CasterDescription> caster;
    std::optional<std::string> info;
    std::optional<std::string> stop_reason;
    json commissioning;
    {
        // Copies under the lock, then builds and writes the file without it, so append does not
        // wait for the disk.
        std::lock_guard guard(m_mutex);
        commissioning = m_commissioning;
        caster = m_caster;
        info = m_info;
        stop_reason = m_failure;
    }
    std::int64_t const ended = m_ended_ms.load();
    json files = json::object();
    json bytes = json::object();
    for (std::size_t k = 0; k < m_streams.size(); ++k) {
        // Names and totals belong to the writer and are read without the lock, so this must run on
        // the writer's thread.
        files[STREAM_NAMES[k]] = m_streams[k]->names;
        bytes[STREAM_NAMES[k]] = m_streams[k]->total;
    }
    // The end time is the start plus the measured duration, so the three values agree even if the
    // system clock was changed meanwhile. An end of null means the recording was running when the
    // file was written.
    json meta {
        { "format", "corvel-stelo-recording" },
        { "formatVersion", 1 },
        { "application", valid_utf8(m_source.application.empty() ? PRODUCT_NAME : m_source.application) },
        { "version", std::string(product_version()) },
        { "port", valid_utf8(m_source.port) },
        { "baud", m_source.baud },
        { "startedAt", iso_utc(m_started_wall) },
        { "endedAt", ended < 0 ? json(nullptr) : json(iso_utc(m_started_wall + std::chrono::milliseconds(ended))) },
        { "durationMs", ended < 0 ? json(nullptr) : json(ended) },
        // Texts from the antenna, the user and the system are made valid
        // UTF-8: one flipped bit on the line must not cost the metadata.
        { "antennaInfo", info ? json(valid_utf8(*info)) : json(nullptr) },
        // Host, port and mountpoint only: never the caster's user or password.
        { "caster",
            caster ? json { { "host", valid_utf8(caster->host) }, { "port", caster->port },
                { "mountpoint", valid_utf8(caster->mountpoint) } }
                   : json(nullptr) },
        { "files", files },
        { "bytes", bytes },
        { "droppedBytes", m_dropped_bytes.load() },
        { "stopReason", stop_reason ? json(valid_utf8(*stop_reason)) : json(nullptr) },
    };
    // The key is left out, not set to null, when no note was given.
    if (!commissioning.is_null())
        meta["commissioning"] = commissioning;
    // A metadata file that cannot be written leaves the previous one; the
    // data files are what matters and report their own failures.
    (void)replace_file(m_folder + "/metadata.json", meta.dump(2) + "\n");
}

// Ends the recording on the writer's thread, with a reason or, after a requested stop, without
// one. The order counts: refuse new bytes, set the end time, close the files, and then write the
// metadata and report the state, which both read that end time.
void Recorder::finish(std::optional<std::string> failure)
{
    m_accepting.store(false);
    {
        std::lock_guard guard(m_mutex);
        // Without a new reason an earlier one is kept.
        if (failure)
            m_failure = std::move(failure);
        // Empty after a normal stop; after a failure, chunks still waiting are given up here.
        m_queue.clear();
        m_queued_bytes = 0;
    }
    // Kept at zero or above because a negative value means the recording is still running.
    m_ended_ms.store(std::max<std::int64_t>(0, elapsed_ms(Clock::now())));
    for (auto& stream : m_streams)
        stream->file.reset();
    // Null when create_files gave up before opening the index.
    if (m_index)
        m_index->file.reset();
    write_metadata();
    try {
        m_app.emit("recording-state", state());
    } catch (...) {
        // The files are complete; only the page's copy of the state is late.
    }
}

}
