#pragma once

// How fresh the corrections were over a period, at both ends.
//
// Definitions:
//   receiver   the differential age of each epoch's GGA (field 13), in
//              seconds: count, mean, median and 95th percentile (ranks as
//              in position_precision.h), largest;
//   stream     the gaps between consecutive correction frames written to
//              the antenna within the period, in seconds: count of frames,
//              mean, 95th percentile and largest gap.

#include <optional>
#include <span>

#include "epoch.h"
#include "position_precision.h"

namespace analysis {

struct AgeFigures {
    std::size_t count = 0;
    double mean_s = 0;
    double median_s = 0;
    double p95_s = 0;
    double max_s = 0;
};

struct CorrectionAge {
    std::optional<AgeFigures> receiver;
    // `count` is the frames; the figures are of the gaps between them (none
    // with fewer than two frames).
    std::size_t frames = 0;
    std::optional<AgeFigures> stream_gaps;
};

CorrectionAge correction_age(
    std::span<Epoch const> epochs, std::span<std::int64_t const> corrections_ms, EpochWindow window = {});

}
