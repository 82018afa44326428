#pragma once

// Exports a recording's track to a file: its epochs read from disk, written
// in the chosen format and put in place in one step (a reader never sees a
// half-written file, and a failed export leaves the old file).

#include <cstdint>
#include <string>

#include "recording_epochs.h"
#include "result.h"
#include "track_writer.h"

namespace analysis {

struct ExportSummary {
    std::size_t epochs = 0;
    // Track points (GPX, KML) or rows (CSV).
    std::size_t points = 0;
    std::size_t sessions = 0;
    std::uint64_t bytes = 0; // of the file written
};

app::Result<ExportSummary> export_recording(
    std::string const& folder, TrackFormat format, std::string const& output_path, ProgressSink const& progress = {});

}
