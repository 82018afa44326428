/*
 * Plays a recording folder back through the serial port interface. Loading lists the stream's
 * files, opens them, sums their sizes and turns the index into rows of time and end offset. The
 * port then treats those files as one run of bytes and hands out only what the shared clock says
 * is due. Commands steer that clock under its mutex. A seek is left there as a request, which the
 * port picks up on its next wait or read, so the byte offset changes only inside the port.
 */
#include "replay_port.h"

#include <algorithm>
#include <thread>

#include "json_limits.h"

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

// Returned as a read failure, so the session's reader thread reports it and stops, as it does for
// a broken link.
constexpr char const* END_OF_RECORDING = "Fin de l'enregistrement";
// How often a replay reports where it stands.
constexpr auto STATE_PERIOD = std::chrono::milliseconds(250);
// Waits for the next due bytes are sliced so that speed, pause and seek
// changes take effect promptly.
constexpr auto WAIT_SLICE = std::chrono::milliseconds(10);

}

// The clock runs from construction at speed 1. Rows that fall due before the first read are
// therefore ready at once.
ReplayControl::ReplayControl(std::int64_t duration_ms)
    : m_duration_ms(duration_ms)
    , m_anchor_real(Clock::now())
{
}

// Callers must already hold m_mutex. It is not recursive, so locking it again here would deadlock.
std::int64_t ReplayControl::position_locked(Clock::time_point now) const
{
    if (m_speed == 0 && !m_paused)
        return m_delivered_ms;
    if (m_paused)
        return m_anchor_ms;
    auto const passed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_anchor_real).count();
    // Anchor 5000 at speed 4, 250 ms later, gives 5000 + 250 * 4 = 6000. The minimum stops the
    // clock at the end of the recording.
    return std::min(m_duration_ms, m_anchor_ms + passed * static_cast<std::int64_t>(m_speed));
}

std::int64_t ReplayControl::position_ms() const
{
    std::lock_guard guard(m_mutex);
    return position_locked(Clock::now());
}

std::uint32_t ReplayControl::speed() const
{
    std::lock_guard guard(m_mutex);
    return m_speed;
}

bool ReplayControl::paused() const
{
    std::lock_guard guard(m_mutex);
    return m_paused;
}

// The position is taken at the old speed and becomes the new anchor before the speed changes.
// After 10 s at speed 1, a switch to 4 goes on from 10000; without the new anchor it would jump to
// 40000.
void ReplayControl::set_speed(std::uint32_t speed)
{
    std::lock_guard guard(m_mutex);
    auto const now = Clock::now();
    m_anchor_ms = position_locked(now);
    m_anchor_real = now;
    m_speed = speed;
}

// Pausing freezes the position reached so far. Resuming restarts the real-time anchor, so the time
// spent paused is not counted.
void ReplayControl::set_paused(bool paused)
{
    std::lock_guard guard(m_mutex);
    auto const now = Clock::now();
    m_anchor_ms = position_locked(now);
    m_anchor_real = now;
    m_paused = paused;
}

// Moves the clock at once and leaves the request for the port. A second seek before the port looks
// replaces the first. The delivered time is set too, because at speed 0 that is the position
// reported.
void ReplayControl::seek(std::int64_t position_ms)
{
    std::lock_guard guard(m_mutex);
    position_ms = std::clamp<std::int64_t>(position_ms, 0, m_duration_ms);
    m_anchor_ms = position_ms;
    m_anchor_real = Clock::now();
    m_delivered_ms = position_ms;
    m_seek = position_ms;
}

std::optional<std::int64_t> ReplayControl::take_seek()
{
    std::lock_guard guard(m_mutex);
    return std::exchange(m_seek, std::nullopt);
}

void ReplayControl::delivered_up_to(std::int64_t position_ms)
{
    std::lock_guard guard(m_mutex);
    m_delivered_ms = position_ms;
}

json ReplayControl::state() const
{
    std::lock_guard guard(m_mutex);
    return json { { "positionMs", position_locked(Clock::now()) }, { "durationMs", m_duration_ms },
        { "speed", m_speed }, { "paused", m_paused } };
}

Result<ReplayStream> load_replay_stream(std::string const& folder)
{
    ReplayStream stream;
    // A metadata file that cannot be read leaves the recording playable from
    // its first file at the default speed.
    json meta = json::object();
    if (auto text = read_small_file(folder + "/metadata.json", MAX_DOCUMENT_BYTES))
        if (auto parsed = parse_recording_metadata(*text))
            meta = std::move(*parsed);
    // With no usable list this yields one default name, so it fails only when the list is too
    // long.
    auto names = antenna_file_names(meta);
    if (!names)
        return failure("Enregistrement illisible: " + folder + "/metadata.json (" + names.error() + ")");
    for (auto const& name : *names) {
        std::string const path = folder + "/" + name;
        auto file = open_readable_file(path);
        if (!file)
            return failure("Enregistrement illisible: " + path + " (" + file.error() + ")");
        stream.total_bytes += (*file)->size();
        stream.files.push_back(path);
        stream.handles.push_back(std::move(*file));
    }

    // Built only now because the total must be final: rows ending past it are rejected.
    TimingIndex index(stream.total_bytes);
    if (auto file = open_readable_file(folder + "/index.csv")) {
        std::string chunk(64 * 1024, '\0');
        for (std::uint64_t offset = 0;;) {
            auto got = (*file)->read_at(offset, { reinterpret_cast<std::uint8_t*>(chunk.data()), chunk.size() });
            // A read error ends the index like its end does. The rows gathered so far are kept,
            // and finish() assigns the remaining bytes to the last one.
            if (!got || *got == 0)
                break;
            index.feed(std::string_view(chunk).substr(0, *got));
            offset += *got;
        }
    }
    stream.rows = index.finish(recorded_baud(meta));
    // There are no rows only when the stream holds no bytes.
    stream.duration_ms = stream.rows.empty() ? 0 : stream.rows.back().ms;
    return stream;
}

namespace {

class ReplayPort final : public SerialPort {
public:
    ReplayPort(ReplayStream stream, std::shared_ptr<ReplayControl> control, AppHandle app)
        : m_stream(std::move(stream))
        , m_control(std::move(control))
        , m_app(app.events_only())
    {
        std::uint64_t start = 0;
        for (auto const& file : m_stream.handles) {
            m_starts.push_back(start);
            start += file->size();
        }
    }

    Result<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer) override
    {
        // Comes before the end check, so a waiting seek backwards goes on playing instead of
        // ending the replay.
        apply_seek();
        if (m_position >= m_stream.total_bytes) {
            report(true);
            return failure(END_OF_RECORDING);
        }
        if (!wait_due(std::chrono::milliseconds(PORT_TIMEOUT_MS))) {
            report(false);
            return std::optional<std::size_t>();
        }
        std::uint64_t const due = due_end();
        std::size_t const want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), due - m_position));
        auto got = read_at(buffer.first(want));
        if (!got)
            return failure(got.error());
        m_position += *got;
        // At speed 0 this is what moves the reported position.
        m_control->delivered_up_to(time_of(m_position));
        report(false);
        return std::optional<std::size_t>(*got);
    }

    // Nothing reaches an antenna: a replay takes every line and sends none.
    Status write_all(std::span<std::uint8_t const>) override { return {}; }
    Status drain() override { return {}; }

    // Nothing to release: a recording is read, never held exclusively.
    void release_exclusive() const override { }

    bool wait_readable(int timeout_ms) const override
    {
        return const_cast<ReplayPort*>(this)->wait_due(std::chrono::milliseconds(timeout_ms));
    }

private:
    // The end of the bytes due by now on the replay's clock.
    std::uint64_t due_end() const
    {
        if (m_control->speed() == 0 && !m_control->paused())
            return m_stream.total_bytes;
        std::int64_t const now = m_control->position_ms();
        // Finds the last row at or before now. With rows (100 ms, end 50) and (200 ms, end 80),
        // 150 ms gives 50 and 99 ms gives 0.
        auto const it = std::upper_bound(m_stream.rows.begin(), m_stream.rows.end(), now,
            [](std::int64_t ms, ReplayStream::Row const& row) { return ms < row.ms; });
        return it == m_stream.rows.begin() ? 0 : std::prev(it)->end;
    }

    // The time of the row that holds byte `offset`.
    std::int64_t time_of(std::uint64_t offset) const
    {
        // The first row whose end reaches the offset. With ends 50 and 80, offset 50 belongs to
        // the first row and 51 to the second.
        auto const it = std::lower_bound(m_stream.rows.begin(), m_stream.rows.end(), offset,
            [](ReplayStream::Row const& row, std::uint64_t value) { return row.end < value; });
        return it == m_stream.rows.end() ? m_stream.duration_ms : it->ms;
    }

    void apply_seek()
    {
        auto const seek = m_control->take_seek();
        if (!seek)
            return;
        // The same search as in due_end(), so after a seek the bytes up to the new time are
        // skipped and the next row waits for its moment.
        auto const it = std::upper_bound(m_stream.rows.begin(), m_stream.rows.end(), *seek,
            [](std::int64_t ms, ReplayStream::Row const& row) { return ms < row.ms; });
        m_position = it == m_stream.rows.begin() ? 0 : std::prev(it)->end;
    }

    // True once bytes are due, the end is reached or a seek waits.
    bool wait_due(std::chrono::milliseconds limit)
    {
        auto const deadline = Clock::now() + limit;
        for (;;) {
            apply_seek();
            if (m_position >= m_stream.total_bytes || due_end() > m_position)
                return true;
            auto const now = Clock::now();
            if (now >= deadline)
                return false;
            std::this_thread::sleep_for(std::min<Clock::duration>(WAIT_SLICE, deadline - now));
        }
    }

    Result<std::size_t> read_at(std::span<std::uint8_t> buffer)
    {
        // Picks the last file starting at or before the position. With starts 0, 100 and 250,
        // position 100 gives k = 1. An empty file shares its start with the next one and is passed
        // over. The first start is 0, so k cannot go below zero.
        auto const next = std::upper_bound(m_starts.begin(), m_starts.end(), m_position);
        std::size_t const k = static_cast<std::size_t>(next - m_starts.begin()) - 1;
        std::uint64_t const file_end = k + 1 < m_starts.size() ? m_starts[k + 1] : m_stream.total_bytes;
        // One read stays within one file; the next call carries on in the following one.
        std::size_t const want
            = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), file_end - m_position));
        auto got = m_stream.handles[k]->read_at(m_position - m_starts[k], buffer.first(want));
        if (!got)
            return failure("Enregistrement illisible: " + m_stream.files[k] + " (" + got.error() + ")");
        // The file ended before its measured size. Passing on 0 would make the session's reader
        // retry without end. A want of 0 is legitimate, after a seek to the very end for instance.
        if (*got == 0 && want > 0)
            return failure("Enregistrement illisible: " + m_stream.files[k]);
        return *got;
    }

    // Limited to one event per STATE_PERIOD, except the final one, which is always sent and
    // carries the full duration as its position.
    void report(bool ended)
    {
        auto const now = Clock::now();
        if (!ended && now - m_last_report < STATE_PERIOD)
            return;
        m_last_report = now;
        json state = m_control->state();
        if (ended)
            state["positionMs"] = m_stream.duration_ms;
        m_app.emit("replay-state", state);
    }

    ReplayStream const m_stream;
    std::shared_ptr<ReplayControl> m_control;
    AppHandle m_app;
    // Offset of each file's first byte in the joined stream, in the order of the handles.
    std::vector<std::uint64_t> m_starts;
    std::uint64_t m_position = 0;
    Clock::time_point m_last_report {};
};

}

// `control` is replaced only on success; after a failure the caller's pointer is unchanged. The
// port and the caller then share the same clock.
Result<std::unique_ptr<SerialPort>> open_replay_port(
    std::string const& folder, std::shared_ptr<ReplayControl>& control, AppHandle const& app)
{
    auto stream = load_replay_stream(folder);
    if (!stream)
        return failure(stream.error());
    control = std::make_shared<ReplayControl>(stream->duration_ms);
    return std::unique_ptr<SerialPort>(std::make_unique<ReplayPort>(std::move(*stream), control, app));
}

}
