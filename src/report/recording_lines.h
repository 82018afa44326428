#pragma once

// The lines of a recording folder in the order they happened: what the
// antenna sent and what was sent to it, each with the time it was recorded
// (milliseconds after the start, from the folder's timing index). A folder
// on disk is untrusted input: a missing or garbled index leaves lines
// without a better time than their neighbours', never a failure.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "result.h"

namespace report {

enum class LineStream : std::uint8_t { Antenna, Sent };

struct TimedLine {
    LineStream stream;
    std::int64_t ms;
    std::string_view text; // without its line break
};

// NOLINTNEXTLINE(bugprone-exception-escape): moving its JSON leaves a null behind, which allocates nothing
struct RecordingFolder {
    std::string folder;
    app::json metadata = nullptr;
    std::string antenna;
    std::string sent;
    // The caster's bytes, for the base station's position.
    std::string caster;
    // By stream: (offset the stream had reached, its time), in file order.
    std::vector<std::pair<std::uint64_t, std::int64_t>> antenna_times;
    std::vector<std::pair<std::uint64_t, std::int64_t>> sent_times;
};

// Reads the folder's metadata, streams and index. Fails with a French
// sentence when the folder is not a recording.
app::Result<RecordingFolder> read_recording_folder(std::string const& folder);

// Calls `visit` for every line of both streams, oldest first. The index
// times a batch of bytes, not each line: at equal times the line sent comes
// first, since a reply never comes before its command.
void for_each_line(RecordingFolder const& recording, std::function<void(TimedLine const&)> const& visit);

}
