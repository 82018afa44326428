/*
 * Replays a recording folder into epochs. The files of the stream are read in blocks and cut into
 * lines, each line takes its time from the index row that covers its last byte, and the assembler
 * hands finished epochs to the caller's sink. Byte offsets, the current row and an unfinished line
 * carry on from one file to the next, as if the files were one stream. A long silence between two
 * lines starts a new session. A read error or a progress callback returning false ends the work
 * with a failure, after epochs may already have reached the sink.
 */
#include "recording_epochs.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "json_limits.h"
#include "recording_files.h"
#include "recording_loader.h"
#include "replay_port.h"

namespace analysis {

namespace {

constexpr std::size_t BLOCK_BYTES = 1u << 20;
// Progress is told about this often (in bytes read).
constexpr std::uint64_t PROGRESS_STEP_BYTES = 4u << 20;

// All `count` characters must be read: from_chars alone would accept "2x" as 2, so `end` is
// compared too.
std::optional<int> digits(std::string const& text, std::size_t at, std::size_t count)
{
    if (at + count > text.size())
        return std::nullopt;
    int value = 0;
    auto const [end, error] = std::from_chars(text.data() + at, text.data() + at + count, value);
    if (error != std::errc() || end != text.data() + at + count)
        return std::nullopt;
    return value;
}

}

std::optional<std::int64_t> utc_day_of(std::string const& iso)
{
    auto const y = digits(iso, 0, 4);
    auto const m = digits(iso, 5, 2);
    auto const d = digits(iso, 8, 2);
    // The text is at least ten characters long once the day has been read, so the indexes 4 and 7
    // are valid here.
    if (!y || !m || !d || iso[4] != '-' || iso[7] != '-' || *m < 1 || *m > 12 || *d < 1 || *d > 31)
        return std::nullopt;
    std::int64_t day = days_from_civil(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d));
    // An offset east of UTC after a time early in the day is the day before.
    auto const h = digits(iso, 11, 2);
    // Starting at 19, just after the seconds, skips the hyphens of the date. A shorter text finds
    // nothing and keeps its day as written.
    auto const zone = iso.find_first_of("+-Z", 19);
    if (h && zone != std::string::npos && iso[zone] != 'Z') {
        auto const oh = digits(iso, zone + 1, 2);
        if (oh) {
            // 00:30+02:00 gives 0 - 2 = -2, the day before; 23:30-05:00 gives 23 + 5 = 28, the day
            // after.
            int const utc_hour = *h - (iso[zone] == '+' ? *oh : -*oh);
            if (utc_hour < 0)
                --day;
            else if (utc_hour >= 24)
                ++day;
        }
    }
    return day;
}

app::Result<RecordingRead> read_recording_epochs(
    std::string const& folder, EpochAssembler::Sink const& sink, ProgressSink const& progress)
{
    auto stream = app::load_replay_stream(folder);
    if (!stream)
        return app::failure(stream.error());

    RecordingRead read;
    read.duration_ms = stream->duration_ms;
    // The metadata is optional: if it is missing or unreadable, started_at stays empty, utc_day_of
    // gives none and the epochs are still read.
    if (auto const text = app::read_small_file(folder + "/metadata.json", app::MAX_DOCUMENT_BYTES))
        if (auto const meta = app::parse_recording_metadata(*text))
            if (auto const started = meta->find("startedAt"); started != meta->end() && started->is_string())
                read.started_at = started->get<std::string>();

    std::size_t epochs = 0;
    std::size_t last_session = 0;
    EpochAssembler assembler(
        [&](Epoch&& epoch) {
            ++epochs;
            // Read before the move below, after which the epoch's contents can't be relied on.
            last_session = epoch.session;
            sink(std::move(epoch));
        },
        utc_day_of(read.started_at));

    auto const& rows = stream->rows;
    std::size_t row = 0;
    std::uint64_t offset = 0;
    std::optional<std::int64_t> last_ms;
    std::string line;
    std::vector<char> block(BLOCK_BYTES);
    std::uint64_t next_progress = PROGRESS_STEP_BYTES;
    // Asked once before any reading, so a caller can cancel at the outset.
    if (progress && !progress(0.0))
        return app::failure("Export annulé");
    for (std::size_t file = 0; file < stream->files.size(); ++file) {
        // The handle opened when the files were measured: the same file,
        // read no further than the size the index was checked against.
        auto const& path = stream->files[file];
        auto& handle = *stream->handles[file];
        for (std::uint64_t at_file = 0; at_file < handle.size();) {
            std::size_t const want
                = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), handle.size() - at_file));
            auto const read_bytes = handle.read_at(at_file, { reinterpret_cast<std::uint8_t*>(block.data()), want });
            if (!read_bytes)
                return app::failure("Enregistrement illisible: " + path + " (" + read_bytes.error() + ")");
            auto const got = *read_bytes;
            // The file ended sooner than its measured size; reading goes on with the next one.
            if (got == 0)
                break;
            at_file += got;
            std::size_t from = 0;
            for (std::size_t i = 0; i < got; ++i) {
                if (block[i] != '\n')
                    continue;
                // `offset` counts the bytes of all earlier blocks and files, so this is the line
                // break's place in the whole stream.
                std::uint64_t const at = offset + i;
                // A row's end is exclusive: with ends 100 and 250, a break at byte 99 belongs to
                // the first row and one at 100 to the second. Since `at` only grows, the row never
                // has to go back.
                while (row < rows.size() && rows[row].end <= at)
                    ++row;
                // Lines beyond the last row have no time of their own and take the recording's
                // duration.
                std::int64_t const ms = row < rows.size() ? rows[row].ms : stream->duration_ms;
                // Has to come before the line is pushed, or the first line after the gap would
                // join the old session. The very first line needs no call, but its time is still
                // listed as a session start below.
                if (last_ms && ms - *last_ms > SESSION_GAP_MS)
                    assembler.begin_session();
                if (!last_ms || ms - *last_ms > SESSION_GAP_MS)
                    read.session_starts_ms.push_back(ms);
                last_ms = ms;
                // A line lying wholly in the block is passed as a view without copying; otherwise
                // its start was kept from an earlier block and is completed first.
                if (line.empty()) {
                    assembler.push_line(std::string_view(block.data() + from, i - from), ms);
                } else {
                    line.append(block.data() + from, i - from);
                    assembler.push_line(line, ms);
                    line.clear();
                }
                from = i + 1;
            }
            // A line longer than any sentence is noise (binary data): cut.
            if (line.size() < 4096)
                line.append(block.data() + from, got - from);
            offset += got;
            if (progress && offset >= next_progress) {
                next_progress = offset + PROGRESS_STEP_BYTES;
                // The total may be 0, which would divide by zero.
                if (!progress(stream->total_bytes ? static_cast<double>(offset) / stream->total_bytes : 1.0))
                    return app::failure("Export annulé");
            }
        }
    }
    // A last line without a break matches no row here, so it takes the time of the line before it.
    if (!line.empty())
        assembler.push_line(line, last_ms.value_or(stream->duration_ms));
    // Comes before the counts are stored, so that an epoch handed to the sink here is counted too.
    assembler.finish();
    read.bytes = offset;
    read.epochs = epochs;
    // Session numbers start at 0, so a last epoch in session 2 means three sessions.
    read.sessions = epochs == 0 ? 0 : last_session + 1;
    return read;
}

}
