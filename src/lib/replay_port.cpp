/*
 * Plays a recording back as if it were a serial port. load_replay_stream turns the folder into a
 * list of files and rows, each row giving a time and the stream offset reached by then.
 * ReplayControl is the clock, shared under its own mutex between the thread reading the port and
 * whoever changes speed, pause or position. ReplayPort compares that clock with the rows to find
 * which bytes are due, reads them and tells the control how far it got. A seek moves the clock at
 * once, but the port's own offset follows only when it next reads or waits.
 */
#include "replay_port.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char const* END_OF_RECORDING = "Fin de l'enregistrement";
// How often a replay reports where it stands.
constexpr auto STATE_PERIOD = std::chrono::milliseconds(250);
// Waits for the next due bytes are sliced so that speed, pause and seek
// changes take effect promptly.
constexpr auto WAIT_SLICE = std::chrono::milliseconds(10);

}

// The clock's real-time anchor is set here, not at the first read.
ReplayControl::ReplayControl(std::int64_t duration_ms)
    : m_duration_ms(duration_ms)
    , m_anchor_real(Clock::now())
{
}

// Needs m_mutex held. Speed 0 means "as fast as it is read", so the position is then what was
// delivered, not what the clock says. Otherwise it is counted from the anchor: anchored at 2000
// ms, 500 ms later at speed 4, it is 2000 + 500 * 4 = 4000, capped at the duration.
std::int64_t ReplayControl::position_locked(Clock::time_point now) const
{
    if (m_speed == 0 && !m_paused)
        return m_delivered_ms;
    if (m_paused)
        return m_anchor_ms;
    auto const passed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_anchor_real).count();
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

void ReplayControl::set_speed(std::uint32_t speed)
{
    std::lock_guard guard(m_mutex);
    auto const now = Clock::now();
    // The position is fixed at the old speed before the new one is set. Otherwise the time since
    // the last anchor would be counted again at the new speed: 10 s played at speed 1 would jump
    // to 40 s on a change to 4.
    m_anchor_ms = position_locked(now);
    m_anchor_real = now;
    m_speed = speed;
}

void ReplayControl::set_paused(bool paused)
{
    std::lock_guard guard(m_mutex);
    auto const now = Clock::now();
    // On pausing, this freezes the position reached; on resuming, the fresh real-time anchor keeps
    // the pause itself from counting as playing time.
    m_anchor_ms = position_locked(now);
    m_anchor_real = now;
    m_paused = paused;
}

void ReplayControl::seek(std::int64_t position_ms)
{
    std::lock_guard guard(m_mutex);
    position_ms = std::clamp<std::int64_t>(position_ms, 0, m_duration_ms);
    m_anchor_ms = position_ms;
    m_anchor_real = Clock::now();
    // Set here as well so that at speed 0 the new position shows before the port has acted on the
    // seek. A second seek made before the port takes the first simply replaces it.
    m_delivered_ms = position_ms;
    m_seek = position_ms;
}

// Empties the request as it reads it, so the port acts on each seek once.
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
    // Calls position_locked rather than position_ms, which would lock the same mutex again.
    std::lock_guard guard(m_mutex);
    return json { { "positionMs", position_locked(Clock::now()) }, { "durationMs", m_duration_ms },
        { "speed", m_speed }, { "paused", m_paused } };
}

// Both the times and the end offsets of the rows must be in ascending order, because ReplayPort
// runs binary searches on each. Times may repeat, but every row has to add bytes.
Result<ReplayStream> load_replay_stream(std::string const& folder)
{
    namespace fs = std::filesystem;
    ReplayStream stream;
    std::vector<std::string> names;
    std::ifstream meta_in(folder + "/metadata.json");
    // Parsing without exceptions gives a discarded value when the file is missing or damaged, and
    // the defaults below then apply.
    json const meta = json::parse(meta_in, nullptr, false);
    if (!meta.is_discarded() && meta.is_object() && meta.contains("files") && meta["files"].is_object()
        && meta["files"].contains("antenna") && meta["files"]["antenna"].is_array()) {
        for (auto const& name : meta["files"]["antenna"])
            if (name.is_string() && name.get<std::string>().find('/') == std::string::npos)
                names.push_back(name.get<std::string>());
    }
    if (names.empty())
        names.push_back("antenna.nmea");
    std::error_code error;
    for (auto const& name : names) {
        std::string const path = folder + "/" + name;
        auto const size = fs::file_size(path, error);
        if (error)
            return failure("Enregistrement illisible: " + path + " (" + error.message() + ")");
        stream.files.push_back(path);
        stream.total_bytes += size;
    }

    std::ifstream index(folder + "/index.csv");
    std::string line;
    while (std::getline(index, line)) {
        auto const a = line.find(',');
        auto const b = line.rfind(',');
        // Skips lines with fewer than two commas and the rows of other streams; a header line
        // falls out here too, as its middle field is not "antenna".
        if (a == std::string::npos || a == b || line.compare(a + 1, b - a - 1, "antenna") != 0)
            continue;
        try {
            ReplayStream::Row row { std::stoll(line.substr(0, a)), std::stoull(line.substr(b + 1)) };
            // Rows out of order or past the files (a damaged index) are skipped.
            if (row.end > stream.total_bytes
                || (!stream.rows.empty() && (row.ms < stream.rows.back().ms || row.end <= stream.rows.back().end)))
                continue;
            stream.rows.push_back(row);
        } catch (...) {
        }
    }
    if (stream.rows.empty() && stream.total_bytes > 0) {
        // No usable index: pace the bytes like a serial line at the
        // recorded speed (ten bits a byte), in steps of 10 ms.
        std::uint64_t baud = 115200;
        if (!meta.is_discarded() && meta.is_object() && meta.contains("baud") && meta["baud"].is_number_unsigned()
            && meta["baud"].get<std::uint64_t>() > 0)
            baud = meta["baud"].get<std::uint64_t>();
        // At 115200 baud this is 115 bytes per 10 ms. Below 1000 baud the division gives 0, and
        // the minimum of 1 keeps the loop advancing.
        std::uint64_t const step = std::max<std::uint64_t>(1, baud / 10 / 100);
        // With 250 bytes and a step of 115 the rows are 10 ms to 115, 20 ms to 230 and 30 ms to
        // 250, the last one cut to the total.
        for (std::uint64_t end = step, k = 1;; end += step, ++k) {
            stream.rows.push_back({ static_cast<std::int64_t>(k * 10), std::min(end, stream.total_bytes) });
            if (end >= stream.total_bytes)
                break;
        }
    } else if (!stream.rows.empty() && stream.rows.back().end < stream.total_bytes) {
        // Bytes written after the last row (the program stopped between the
        // two writes) belong to the last moment.
        stream.rows.push_back({ stream.rows.back().ms, stream.total_bytes });
    }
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
        // Records the stream offset at which each file begins, which read_at uses to find the file
        // for a position.
        std::uint64_t start = 0;
        for (auto const& path : m_stream.files) {
            m_starts.push_back(start);
            std::error_code error;
            start += std::filesystem::file_size(path, error);
        }
    }

    Result<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer) override
    {
        // Comes before the end test, so a seek back from the end resumes the replay instead of
        // failing again.
        apply_seek();
        if (m_position >= m_stream.total_bytes) {
            report(true);
            return failure(END_OF_RECORDING);
        }
        // Nothing due within the timeout, for example while paused, gives an empty optional; the
        // end of the recording is a failure instead.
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
        // Keeps the control's delivered time current, since at speed 0 it is the only measure of
        // the position.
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
        // The cast is needed because waiting may apply a seek, which changes the read position.
        return const_cast<ReplayPort*>(this)->wait_due(std::chrono::milliseconds(timeout_ms));
    }

private:
    // The end of the bytes due by now on the replay's clock.
    std::uint64_t due_end() const
    {
        if (m_control->speed() == 0 && !m_control->paused())
            return m_stream.total_bytes;
        std::int64_t const now = m_control->position_ms();
        // Finds the last row whose time has come. With rows (100 ms, 50) and (200 ms, 80), 150 ms
        // gives 50, and before 100 ms nothing is due.
        auto const it = std::upper_bound(m_stream.rows.begin(), m_stream.rows.end(), now,
            [](std::int64_t ms, ReplayStream::Row const& row) { return ms < row.ms; });
        return it == m_stream.rows.begin() ? 0 : std::prev(it)->end;
    }

    // The time of the row that holds byte `offset`.
    std::int64_t time_of(std::uint64_t offset) const
    {
        // Finds the first row ending at or after the offset. With rows (100 ms, 50) and (200 ms,
        // 80), offset 50 belongs to 100 ms and 51 to 200 ms.
        auto const it = std::lower_bound(m_stream.rows.begin(), m_stream.rows.end(), offset,
            [](ReplayStream::Row const& row, std::uint64_t value) { return row.end < value; });
        return it == m_stream.rows.end() ? m_stream.duration_ms : it->ms;
    }

    void apply_seek()
    {
        auto const seek = m_control->take_seek();
        if (!seek)
            return;
        auto const it = std::upper_bound(m_stream.rows.begin(), m_stream.rows.end(), *seek,
            [](std::int64_t ms, ReplayStream::Row const& row) { return ms < row.ms; });
        // Rows at or before the target time count as already played, matching due_end, so reading
        // goes on with the first later row.
        m_position = it == m_stream.rows.begin() ? 0 : std::prev(it)->end;
        m_file.reset();
    }

    // True once bytes are due, the end is reached or a seek waits.
    bool wait_due(std::chrono::milliseconds limit)
    {
        auto const deadline = Clock::now() + limit;
        for (;;) {
            // Checked on every slice, so a seek made during the wait is judged at its new
            // position.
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
        // Picks the last file starting at or before the position. With starts 0 and 100, position
        // 100 is the first byte of the second file; an empty file shares its start with the next
        // one and is passed over.
        auto const next = std::upper_bound(m_starts.begin(), m_starts.end(), m_position);
        std::size_t const k = static_cast<std::size_t>(next - m_starts.begin()) - 1;
        std::uint64_t const file_end = k + 1 < m_starts.size() ? m_starts[k + 1] : m_stream.total_bytes;
        // Consecutive reads go on in the open stream; it is reopened only on a new file or a
        // position it has not reached by itself.
        if (!m_file || m_file_index != k || m_file_offset != m_position) {
            m_file = std::make_unique<std::ifstream>(m_stream.files[k], std::ios::binary);
            m_file->seekg(static_cast<std::streamoff>(m_position - m_starts[k]));
            m_file_index = k;
        }
        // A read stops at the end of its file, and the next call opens the following one.
        std::size_t const want
            = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), file_end - m_position));
        m_file->read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(want));
        auto const got = static_cast<std::size_t>(m_file->gcount());
        if (got == 0 && want > 0)
            return failure("Enregistrement illisible: " + m_stream.files[k]);
        m_file_offset = m_position + got;
        return got;
    }

    void report(bool ended)
    {
        auto const now = Clock::now();
        // The end is reported whatever the period; other reports are dropped when they come too
        // soon after the last.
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
    std::vector<std::uint64_t> m_starts;
    std::uint64_t m_position = 0;
    std::unique_ptr<std::ifstream> m_file;
    std::size_t m_file_index = 0;
    // The stream offset, not the offset within the file, at which m_file will read next.
    std::uint64_t m_file_offset = 0;
    Clock::time_point m_last_report {};
};

}

Result<std::unique_ptr<SerialPort>> open_replay_port(
    std::string const& folder, std::shared_ptr<ReplayControl>& control, AppHandle const& app)
{
    auto stream = load_replay_stream(folder);
    if (!stream)
        return failure(stream.error());
    // The control is created only once loading has given the duration, so a failure leaves the
    // caller's pointer as it was. Port and caller then share it.
    control = std::make_shared<ReplayControl>(stream->duration_ms);
    return std::unique_ptr<SerialPort>(std::make_unique<ReplayPort>(std::move(*stream), control, app));
}

}
