/*
 * Gathers the differential ages and the frame-to-frame gaps that fall inside the window, then
 * reduces each list to figures through one shared helper.
 */
#include "correction_age.h"

#include <algorithm>
#include <vector>

namespace analysis {

namespace {

std::optional<AgeFigures> figures_of(std::vector<double> values)
{
    if (values.empty())
        return std::nullopt;
    // The last element is the largest only after this sort.
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (double v : values)
        sum += v;
    return AgeFigures { values.size(), sum / static_cast<double>(values.size()), percentile(values, 0.5),
        percentile(values, 0.95), values.back() };
}

}

CorrectionAge correction_age(
    std::span<Epoch const> epochs, std::span<std::int64_t const> corrections_ms, EpochWindow window)
{
    std::vector<double> ages;
    for (auto const& e : epochs)
        if (window.contains(e.recording_ms) && e.differential_age_s)
            ages.push_back(*e.differential_age_s);
    std::vector<double> gaps;
    CorrectionAge age;
    std::optional<std::int64_t> previous;
    for (auto const ms : corrections_ms) {
        // Skipped frames never become `previous`, so no gap reaches across the window's start:
        // frames at 900, 1500 and 3500 ms with a window from 1000 count as 2, with one gap of 2 s.
        if (!window.contains(ms))
            continue;
        ++age.frames;
        if (previous)
            gaps.push_back(static_cast<double>(ms - *previous) / 1000);
        previous = ms;
    }
    age.receiver = figures_of(std::move(ages));
    age.stream_gaps = figures_of(std::move(gaps));
    return age;
}

}
