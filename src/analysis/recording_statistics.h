#pragma once

// Every statistic of a recording, computed from its files alone (never from
// what a screen showed), so the same recording gives the same figures on any
// machine. The entry point of reports:
//
//   auto recording = analysis::load_recording(folder);          // epochs, corrections
//   analysis::StatisticsPeriods periods;                         // whole recording by default
//   periods.at_rest = { still_from_ms, still_to_ms };            // e.g. the dock period
//   auto stats = analysis::recording_statistics(*recording, periods);
//   app::json figures = analysis::to_json(stats);                // the same figures as JSON
//
// Times are milliseconds since the recording started (its index). Each
// figure's definition is in the header of its computation:
//   position_precision.h  CEP50, CEP95, 2DRMS, σ east/north/up, count, span, per fix class
//   fix_times.h           first fix, to RTK float/fixed per correction run, shares, longest fixed
//   sky_statistics.h      C/N0 by azimuth and elevation, obstruction mask, constellations
//   heading_statistics.h  heading σ per source and mean roll/pitch at rest; compass deviation
//   correction_age.h      the receiver's differential age, the stream's gaps

#include <optional>
#include <string>
#include <vector>

#include "correction_age.h"
#include "fix_times.h"
#include "heading_statistics.h"
#include "position_precision.h"
#include "recording_epochs.h"
#include "sky_statistics.h"

namespace analysis {

struct LoadedRecording {
    RecordingRead read;
    std::vector<Epoch> epochs;
    // When correction frames went to the antenna (rising).
    std::vector<std::int64_t> corrections_ms;
};

// Reads a recording folder whole (an hour at 20 Hz takes some 40 MB).
// Failure texts are the user's.
app::Result<LoadedRecording> load_recording(std::string const& folder, ProgressSink const& progress = {});

struct StatisticsPeriods {
    // The position scatter and the sky (the still period at the dock).
    EpochWindow position;
    EpochWindow sky;
    // Heading and attitude at rest.
    EpochWindow at_rest;
    // The compass check (a slow full turn), and the correction ages.
    EpochWindow deviation;
    EpochWindow corrections;
    // The scatter's reference, when the user fixed one.
    std::optional<Geodetic> reference;
    // The magnetic variation where the recording gives none (degrees, east
    // positive).
    std::optional<double> variation_deg;
};

struct RecordingStatistics {
    std::size_t epochs = 0;
    std::int64_t duration_ms = 0;
    PositionPrecision position;
    std::vector<SessionFixTimes> fix_times;
    SkyStatistics sky;
    AttitudeAtRest at_rest;
    CompassDeviation deviation;
    CorrectionAge corrections;
};

RecordingStatistics recording_statistics(LoadedRecording const& recording, StatisticsPeriods const& periods = {});

// The figures as JSON, in SI units and degrees (keys in camelCase: "cep50M",
// "sigmaEastM", "firstFixMs", ...); a figure without a value is null, never
// NaN. The samples of the scatter are left out unless `with_samples`.
app::json to_json(RecordingStatistics const& statistics, bool with_samples = false);

}
