#pragma once

// What a report reads out of a recording, in one pass over its lines: the
// fixes, headings, attitude, satellites and magnetometer samples with their
// times, the commands sent to the antenna and its replies. The figures are
// computed from this alone.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recording_lines.h"

namespace report {

struct Interval {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    bool contains(std::int64_t ms) const { return ms >= start_ms && ms < end_ms; }
    double seconds() const { return static_cast<double>(end_ms - start_ms) / 1000.0; }
};

struct FixSample {
    std::int64_t ms;
    int quality;
    std::optional<double> lat_deg;
    std::optional<double> lon_deg;
    std::optional<double> alt_m;
    std::optional<int> satellites;
    std::optional<double> correction_age_s;
    std::optional<int> station;
};

enum class Constellation : std::uint8_t { Gps, Glonass, Galileo, BeiDou, Qzss, NavIC };
inline constexpr std::size_t CONSTELLATIONS = 6;
char const* constellation_name(Constellation c);

// One satellite in one second: its place and its strongest signal.
struct SkySighting {
    std::int64_t ms;
    Constellation constellation;
    int prn;
    double elevation_deg;
    double azimuth_deg;
    std::optional<double> cn0_dbhz; // none: listed without a signal
};

struct MagSample {
    std::int64_t ms;
    std::array<double, 3> centred; // raw count minus the zero count
    std::optional<double> gnss_heading_deg; // at the sample, between the headings around it
    std::optional<double> roll_deg;
    std::optional<double> pitch_deg;
};

// A compass calibration as the antenna keeps it (MAG_CAL_SET's pairs).
struct MagCalibration {
    bool enabled = false;
    std::array<double, 3> hard_iron_milli_ut {};
    std::array<double, 3> scale { 1, 1, 1 }; // the soft-iron diagonal
    double norm_milli_ut = 0;
    static std::optional<MagCalibration> from_pairs(std::string_view pairs);
    bool operator==(MagCalibration const&) const = default;
};

struct CommissioningStep {
    std::string id; // "details", "dock", "compass", "turn", "rtk"
    std::optional<Interval> interval;
    bool skipped = false;
};

// NOLINTNEXTLINE(bugprone-exception-escape): moving its JSON leaves a null behind, which allocates nothing
struct SessionData {
    app::json metadata = nullptr;
    std::int64_t first_ms = 0;
    std::int64_t last_ms = 0;

    std::vector<FixSample> fixes;
    std::vector<SkySighting> sky;
    std::vector<MagSample> mag;
    std::vector<std::pair<std::int64_t, double>> speeds_kn;
    std::optional<double> variation_deg; // east positive

    std::optional<std::string> info_line;
    std::optional<std::string> config_line;
    // The calibration the antenna reported before the one sent, and the
    // one sent (the last MAG_CAL_SET).
    std::optional<MagCalibration> calibration_before;
    std::optional<MagCalibration> calibration_sent;
    std::optional<std::int64_t> calibration_sent_ms;
    // Spans with raw magnetometer samples on (MAG_RAW 1 .. MAG_RAW 0).
    std::vector<Interval> mag_raw;
    std::optional<std::int64_t> first_correction_ms;
    std::uint64_t corrections_sent = 0;
    // The base station's position from the caster's stream (ECEF metres).
    std::optional<std::array<double, 3>> base_ecef_m;
    std::optional<int> base_station_id;

    // The commissioning session's steps, from the metadata; empty for an
    // ordinary recording.
    std::vector<CommissioningStep> steps;
};

SessionData read_session(RecordingFolder const& recording);

// The periods each part of the report looks at: the steps of a
// commissioning session, or, in an ordinary recording, what its data show
// (a still stretch for the dock, the raw magnetometer spans for the compass).
struct SessionPhases {
    std::optional<Interval> dock;
    std::optional<Interval> compass;
    std::optional<Interval> turn;
    std::optional<Interval> rtk;
    bool from_steps = false;
};

SessionPhases phases_of(SessionData const& data);

}
