#pragma once

// Reading a recording back: its metadata, and the timing of the antenna's
// bytes from its index. The files are input like any other: whatever they
// say, what is kept of them in memory is bounded.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle.h"
#include "result.h"

namespace app {

// By time `ms` after the start, the antenna's bytes up to offset `end` had
// arrived.
struct TimingRow {
    std::int64_t ms;
    std::uint64_t end;
};

// Rows kept of an index, whatever its length: a longer index is thinned
// (a day at a row every 10 ms keeps a row about every 100 ms).
inline constexpr std::size_t MAX_TIMING_ROWS = std::size_t { 1 } << 20;
// Files of one stream: at 2 GB a file, far beyond any recording.
inline constexpr std::size_t MAX_STREAM_FILES = 1024;
// An index row is "time,stream,end": longer lines are not rows.
inline constexpr std::size_t MAX_INDEX_LINE = 64;

// metadata.json's text: a JSON object within the bounds of any document
// read from outside. The failure says why, in the user's words.
Result<json> parse_recording_metadata(std::string_view text);

// The antenna stream's files the metadata names (plain names, in order), or
// the first file's name when it names none.
Result<std::vector<std::string>> antenna_file_names(json const& metadata);

// The recorded line speed, 115200 when the metadata gives none.
std::uint64_t recorded_baud(json const& metadata);

// Reads index.csv in pieces of any size and keeps the antenna stream's rows
// that rise in time and offset and lie within its `total_bytes`; rows out
// of order or past the files (a damaged index) are skipped.
class TimingIndex {
public:
    // `max_rows` (at least 2) bounds the rows kept.
    explicit TimingIndex(std::uint64_t total_bytes, std::size_t max_rows = MAX_TIMING_ROWS);

    void feed(std::string_view bytes);

    // The rows covering every byte: bytes after the last row belong to its
    // moment; without any usable row the bytes are paced like a serial line
    // at `baud` (ten bits a byte). At most `max_rows`.
    std::vector<TimingRow> finish(std::uint64_t baud);

private:
    void take_line(std::string_view line);
    void push(TimingRow row);

    std::uint64_t m_total;
    std::size_t m_max_rows;
    std::string m_line;
    bool m_overlong = false;
    std::vector<TimingRow> m_rows;
};

// The time of the last complete row in the end of an index, 0 when there is
// none.
std::int64_t last_index_time(std::string_view tail);

}
