/*
 * Loads a recording folder into memory, computes its statistics and turns them into JSON.
 * load_recording gathers the epochs, the summary of the reading and the correction times;
 * recording_statistics only reads that result, so one loaded recording can be evaluated again with
 * other periods. to_json needs neither the epochs nor the folder, just the computed figures. Its
 * helpers each build one branch of the tree, and number() turns the non-finite figures given to it
 * into null.
 */
#include "recording_statistics.h"

#include <cmath>

namespace analysis {

// Both reads must succeed: a failure in the second also drops the epochs already gathered by the
// first.
app::Result<LoadedRecording> load_recording(std::string const& folder, ProgressSink const& progress)
{
    LoadedRecording recording;
    // The sink moves each epoch to the end of the list, so the list keeps the order in which the
    // reading hands them over.
    auto read = read_recording_epochs(
        folder, [&](Epoch&& epoch) { recording.epochs.push_back(std::move(epoch)); }, progress);
    if (!read)
        return app::failure(read.error());
    recording.read = std::move(*read);
    // Only a failed read ends the load here; an empty list of corrections is accepted as it is.
    auto corrections = read_correction_times(folder);
    if (!corrections)
        return app::failure(corrections.error());
    recording.corrections_ms = std::move(*corrections);
    return recording;
}

// Each windowed computation gets the whole epoch list and its own period, so periods may overlap
// or differ freely.
RecordingStatistics recording_statistics(LoadedRecording const& recording, StatisticsPeriods const& periods)
{
    auto const& epochs = recording.epochs;
    RecordingStatistics stats;
    stats.epochs = epochs.size();
    stats.duration_ms = recording.read.duration_ms;
    stats.position = position_precision(epochs, periods.position, periods.reference);
    // Fix times take no period: like the epoch count and the duration, they cover the whole
    // recording.
    stats.fix_times = fix_times(epochs, recording.read.session_starts_ms, recording.corrections_ms);
    stats.sky = sky_statistics(epochs, periods.sky);
    stats.at_rest = attitude_at_rest(epochs, periods.at_rest);
    stats.deviation = compass_deviation(epochs, periods.deviation, periods.variation_deg);
    stats.corrections = correction_age(epochs, recording.corrections_ms, periods.corrections);
    return stats;
}

namespace {

using app::json;

// JSON can't express NaN or infinity, so both become null, the same as a figure that was never
// computed.
json number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// An empty optional and one holding NaN both end as null. Integers skip number(), whose double
// parameter would turn a time of 1500 into 1500.0.
template<typename T>
json optional_number(std::optional<T> const& value)
{
    if (!value)
        return nullptr;
    if constexpr (std::is_floating_point_v<T>)
        return number(*value);
    else
        return *value;
}

// Without a spread the whole object is null; with one, the count is written and either angle may
// still be null on its own.
json spread_json(std::optional<AngleSpread> const& spread)
{
    if (!spread)
        return nullptr;
    return { { "count", spread->count }, { "meanDeg", number(spread->mean_deg) },
        { "sigmaDeg", number(spread->sigma_deg) } };
}

json age_json(std::optional<AgeFigures> const& age)
{
    if (!age)
        return nullptr;
    return { { "count", age->count }, { "meanS", number(age->mean_s) }, { "medianS", number(age->median_s) },
        { "p95S", number(age->p95_s) }, { "maxS", number(age->max_s) } };
}

// A fix class without figures gets no key in "byClass", which stays an empty object when no class
// has any.
json position_json(PositionPrecision const& position, bool with_samples)
{
    json by_class = json::object();
    for (auto const& figures : position.by_class) {
        if (!figures)
            continue;
        json f { { "reference",
                     { { "latitudeDeg", figures->reference.latitude_deg },
                         { "longitudeDeg", figures->reference.longitude_deg },
                         { "heightM", figures->reference.height_m } } },
            { "count", figures->count }, { "spanMs", figures->span_ms }, { "cep50M", number(figures->cep50_m) },
            { "cep95M", number(figures->cep95_m) }, { "drms2M", number(figures->drms2_m) },
            { "sigmaEastM", number(figures->sigma_east_m) }, { "sigmaNorthM", number(figures->sigma_north_m) },
            { "sigmaUpM", number(figures->sigma_up_m) } };
        if (with_samples) {
            json samples = json::array();
            // Each sample is a bare array of time, east, north and up, so readers of the JSON
            // depend on this order.
            for (auto const& s : figures->samples)
                samples.push_back({ s.recording_ms, s.enu.east_m, s.enu.north_m, s.enu.up_m });
            f["samples"] = std::move(samples);
        }
        by_class[std::string(fix_class_name(figures->fix_class))] = std::move(f);
    }
    auto const best = position.best();
    return { { "best", best ? json(std::string(fix_class_name(*best))) : json(nullptr) }, { "byClass", by_class } };
}

json fix_times_json(std::vector<SessionFixTimes> const& sessions)
{
    json out = json::array();
    for (auto const& s : sessions) {
        json runs = json::array();
        for (auto const& run : s.runs)
            runs.push_back({ { "kind", run.kind == CorrectionRun::Kind::Start ? "start" : "resume" },
                { "atMs", run.at_ms }, { "toFloatMs", optional_number(run.to_float_ms) },
                { "toFixedMs", optional_number(run.to_fixed_ms) } });
        json shares = json::object();
        // The index is the FixQuality value. Zero shares are left out, so a missing key means 0
        // ms.
        for (std::size_t k = 0; k < FIX_QUALITY_COUNT; ++k)
            if (s.share_ms[k] > 0)
                shares[std::string(fix_quality_name(static_cast<FixQuality>(k)))] = s.share_ms[k];
        json timeline = json::array();
        // Three elements make each segment an array (quality name, start, end); a list of just a
        // string and one value could be taken for a key and its value.
        for (auto const& segment : s.timeline)
            timeline.push_back({ std::string(fix_quality_name(segment.fix)), segment.start_ms, segment.end_ms });
        out.push_back({ { "startMs", s.start_ms }, { "firstFixMs", optional_number(s.first_fix_ms) }, { "runs", runs },
            { "shareMs", shares }, { "sessionMs", s.session_ms }, { "longestFixedMs", s.longest_fixed_ms },
            { "timeline", timeline } });
    }
    return out;
}

json sky_json(SkyStatistics const& sky)
{
    // Indexed by the value of SkySector::State, so the order must follow the enumerators, and a
    // new state needs its text here.
    static constexpr char const* STATES[] = { "unseen", "clear", "obstructed" };
    json cells = json::array();
    // Cells without a tracked signal are left out. The angles are the lower edges of a cell, the
    // inverse of the division that chose its index: with a step of 10, index 3 stands for 30 up to
    // 40.
    for (std::size_t k = 0; k < SKY_SECTOR_COUNT; ++k)
        for (std::size_t b = 0; b < SKY_ELEVATION_BANDS; ++b)
            if (sky.cells[k][b].tracked)
                cells.push_back({ { "azimuthDeg", static_cast<double>(k) * SKY_AZIMUTH_STEP_DEG },
                    { "elevationDeg", static_cast<double>(b) * SKY_ELEVATION_STEP_DEG },
                    { "tracked", sky.cells[k][b].tracked }, { "meanCn0DbHz", number(sky.cells[k][b].mean_cn0_dbhz) } });
    json sectors = json::array();
    // Unlike the cells, every sector is written, even one never observed, so the array position
    // equals the sector index.
    for (std::size_t k = 0; k < SKY_SECTOR_COUNT; ++k) {
        auto const& s = sky.sectors[k];
        sectors.push_back(
            { { "azimuthDeg", static_cast<double>(k) * SKY_AZIMUTH_STEP_DEG }, { "observations", s.observations },
                { "weak", s.weak }, { "untracked", s.untracked }, { "meanCn0DbHz", number(s.mean_cn0_dbhz) },
                { "lowestGoodElevationDeg", optional_number(s.lowest_good_elevation_deg) },
                { "state", STATES[static_cast<std::size_t>(s.state)] } });
    }
    json constellations = json::object();
    for (std::size_t c = 0; c < CONSTELLATION_COUNT; ++c) {
        auto const& count = sky.constellations[c];
        // A constellation never in view gets no key. For the others at least one epoch was
        // counted, so their means are finite and need no number().
        if (count.distinct_in_view == 0)
            continue;
        constellations[std::string(constellation_name(static_cast<Constellation>(c)))]
            = { { "distinctInView", count.distinct_in_view }, { "distinctUsed", count.distinct_used },
                  { "meanInView", count.mean_in_view }, { "meanUsed", count.mean_used } };
    }
    return { { "observations", sky.observations }, { "cells", cells }, { "sectors", sectors },
        { "sectorsSeen", sky.sectors_seen }, { "sectorsObstructed", sky.sectors_obstructed },
        { "obstructedShare", sky.obstructed_share }, { "constellations", constellations } };
}

}

app::json to_json(RecordingStatistics const& stats, bool with_samples)
{
    json headings = json::object();
    for (std::size_t k = 0; k < HEADING_SOURCE_COUNT; ++k) {
        auto const name = heading_source_name(static_cast<HeadingSource>(k));
        // The source whose name is empty goes under "shown". Keys must stay distinct, since a
        // second unnamed source would overwrite the first.
        headings[name.empty() ? "shown" : std::string(name)] = spread_json(stats.at_rest.heading[k]);
    }
    json sectors = json::array();
    for (std::size_t k = 0; k < DEVIATION_SECTOR_COUNT; ++k) {
        auto const& s = stats.deviation.sectors[k];
        // The count decides whether there is a mean: a sector without readings gives null whatever
        // its fields hold, so it can't pass for a deviation of 0.
        sectors.push_back({ { "headingDeg", static_cast<double>(k) * DEVIATION_SECTOR_DEG }, { "count", s.count },
            { "meanDeg", s.count ? number(s.mean_deg) : json(nullptr) },
            { "sigmaDeg", s.count ? number(s.sigma_deg) : json(nullptr) } });
    }
    // "largestSectorDeg" is the sector index times the same width as "headingDeg" in the sectors,
    // so the two can be matched. Sector 0 gives 0, which differs from the null of no sector.
    return {
        { "epochs", stats.epochs },
        { "durationMs", stats.duration_ms },
        { "position", position_json(stats.position, with_samples) },
        { "fixTimes", fix_times_json(stats.fix_times) },
        { "sky", sky_json(stats.sky) },
        { "atRest",
            { { "heading", headings }, { "roll", spread_json(stats.at_rest.roll) },
                { "pitch", spread_json(stats.at_rest.pitch) } } },
        { "deviation",
            { { "count", stats.deviation.count }, { "sectors", sectors },
                { "sectorsCovered", stats.deviation.sectors_covered },
                { "largestDeg", optional_number(stats.deviation.largest_deg) },
                { "largestSectorDeg",
                    stats.deviation.largest_sector
                        ? json(static_cast<double>(*stats.deviation.largest_sector) * DEVIATION_SECTOR_DEG)
                        : json(nullptr) },
                { "variationKnown", stats.deviation.variation_known } } },
        { "corrections",
            { { "receiverAge", age_json(stats.corrections.receiver) }, { "frames", stats.corrections.frames },
                { "streamGaps", age_json(stats.corrections.stream_gaps) } } },
    };
}

}
