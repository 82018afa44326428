#pragma once

// One epoch of a recording: what the antenna said about one moment, from
// the sentences that carry that moment's time (GGA, RMC) and those that
// follow them until the next time.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace analysis {

// The GGA fix quality.
enum class FixQuality : std::uint8_t {
    None = 0,
    Gnss = 1,
    Dgnss = 2,
    Pps = 3,
    RtkFixed = 4,
    RtkFloat = 5,
    Estimated = 6,
    Manual = 7,
    Simulation = 8,
};
inline constexpr std::size_t FIX_QUALITY_COUNT = 9;

// A short, stable name for files and documents: "none", "gnss", "dgnss",
// "pps", "rtk-fixed", "rtk-float", "estimated", "manual", "simulation".
std::string_view fix_quality_name(FixQuality quality);

// Where the shown heading comes from, in the console's order of preference
// (a true heading from the GNSS compass over the attitude unit's over a
// compass corrected by its variation over a magnetic compass).
enum class HeadingSource : std::uint8_t { None, Gnss, Attitude, CompassTrue, CompassMagnetic };
inline constexpr std::size_t HEADING_SOURCE_COUNT = 5;

// "", "gnss", "attitude", "compass-true", "compass-magnetic".
std::string_view heading_source_name(HeadingSource source);

enum class Constellation : std::uint8_t { Gps, Glonass, Galileo, BeiDou, Qzss, NavIC };
inline constexpr std::size_t CONSTELLATION_COUNT = 6;

// "GPS", "GLONASS", "Galileo", "BeiDou", "QZSS", "NavIC".
std::string_view constellation_name(Constellation constellation);

// One satellite of a GSV group that ended in this epoch.
struct SatelliteView {
    Constellation constellation = Constellation::Gps;
    int prn = 0;
    std::optional<double> elevation_deg;
    std::optional<double> azimuth_deg;
    // dB-Hz; none when the receiver reports none (not tracked).
    std::optional<double> cn0_dbhz;
    // The GSV signal id, 0 when the sentence has none.
    int signal = 0;
    // In the last GSA set of its constellation.
    bool used = false;
};

struct Epoch {
    // Milliseconds since the recording started, from its timing index: the
    // moment the epoch's first sentence arrived.
    std::int64_t recording_ms = 0;
    // Link sessions are counted from 0; a silence of the antenna longer than
    // a few seconds starts the next.
    std::size_t session = 0;
    // UTC, milliseconds since 1970; none until a time and a date are known
    // (the date from RMC, else from the recording's start).
    std::optional<std::int64_t> utc_ms;

    // This epoch's fix, from its GGA (or its RMC when it has no GGA).
    std::optional<FixQuality> fix;
    // The GSA mode (1 none, 2 two-dimensional, 3 three-dimensional) last
    // received in this session.
    std::optional<int> gsa_mode;
    std::optional<double> latitude_deg;
    std::optional<double> longitude_deg;
    // Metres above mean sea level.
    std::optional<double> altitude_m;
    // Metres from the ellipsoid up to mean sea level (GGA field 11): the
    // height above the ellipsoid is altitude_m plus this.
    std::optional<double> geoid_separation_m;
    std::optional<int> satellites_used;
    std::optional<double> hdop;
    // Seconds since the last correction the receiver applied (GGA field 13).
    std::optional<double> differential_age_s;

    // As the console shows them: the latest value received in this session.
    std::optional<double> speed_kn;
    std::optional<double> course_deg;
    std::optional<double> heading_deg;
    HeadingSource heading_source = HeadingSource::None;
    std::optional<double> roll_deg;
    std::optional<double> pitch_deg;
    std::optional<double> heave_m;
    // Degrees a minute.
    std::optional<double> rate_of_turn;

    // This epoch's own readings of each heading source, for statistics.
    std::optional<double> gnss_heading_deg; // HDT
    std::optional<double> attitude_heading_deg; // PFEC GPatt
    std::optional<double> magnetic_heading_deg; // HDG or HDM, as measured
    std::optional<double> magnetic_variation_deg; // HDG, east positive
    std::optional<double> rmc_variation_deg; // RMC's, east positive
    std::optional<double> compass_true_heading_deg; // HDG corrected by its variation

    // The satellites of the GSV groups completed in this epoch (empty in
    // most epochs: receivers send them once a second).
    std::vector<SatelliteView> satellites;

    bool has_position() const { return latitude_deg && longitude_deg; }
};

}
