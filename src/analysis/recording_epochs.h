#pragma once

// The epochs of a recording on disk: its antenna files read in order, each
// line timed by the recording's index, handed to an EpochAssembler.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "epoch_assembler.h"
#include "result.h"

namespace analysis {

// A silence of the antenna this long (the link was lost, the antenna
// restarted) ends a link session.
inline constexpr std::int64_t SESSION_GAP_MS = 3000;

struct RecordingRead {
    std::uint64_t bytes = 0;
    std::size_t epochs = 0;
    std::size_t sessions = 0;
    std::int64_t duration_ms = 0;
    // metadata.json's "startedAt", empty when missing.
    std::string started_at;
    // When each link session began: its first line, in milliseconds since
    // the recording started.
    std::vector<std::int64_t> session_starts_ms;
};

// Told now and then how far the reading is, from 0 to 1; answers false to
// stop it (the read then fails with "Export annulé").
using ProgressSink = std::function<bool(double fraction)>;

// Reads recording folder `folder` and hands each epoch to `sink`. Failure
// texts are the user's.
app::Result<RecordingRead> read_recording_epochs(
    std::string const& folder, EpochAssembler::Sink const& sink, ProgressSink const& progress = {});

// The moments (milliseconds since the recording started, rising) when a
// correction frame went to the antenna: the "RTCM …" lines of the sent
// stream. None when the recording has no sent stream.
app::Result<std::vector<std::int64_t>> read_correction_times(std::string const& folder);

// Days since 1970 of an ISO 8601 date-time's UTC date ("2026-12-16T09:42:05Z"
// or with an offset); none when unreadable.
std::optional<std::int64_t> utc_day_of(std::string const& iso);

}
