#pragma once

// A boat under way and turning in a short sea, and the satellites above it.
// Everything is a function of the time since start (seconds), so the stream,
// the magnetometer and the tests all see the same boat.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace sim {

struct BoatOptions {
    double start_lat = 43.2700;
    double start_lon = 5.3000;
    double speed_kn = 6.5;
    // Seconds for a full turn of the heading; 0 keeps a straight course.
    double turn_period_s = 120.0;
    double roll_amplitude_deg = 4.0;
    double pitch_amplitude_deg = 4.0;
    double heave_amplitude_m = 0.4;
    double wave_height_m = 1.2;
    double wave_period_s = 7.0;
    // How the antenna sits on its mount: a constant tilt added to the
    // boat's roll and pitch, which the antenna reports and its magnetometer
    // feels. An installation report reads it back as the mean at rest.
    double mount_roll_deg = 0.0;
    double mount_pitch_deg = 0.0;
    // Standard deviation of the white noise on each reported heading.
    double heading_noise_deg = 0.0;
    // Moored in calm water from the start: no way, no turn, no sea.
    bool at_rest = false;
};

struct Attitude {
    double heading_deg = 0; // true heading, [0, 360)
    double pitch_deg = 0;
    double roll_deg = 0;
    double heave_m = 0;
    double rate_of_turn_deg_min = 0;
};

class BoatModel {
public:
    explicit BoatModel(BoatOptions options);

    BoatOptions const& options() const { return m_options; }
    // From `t` on; the heading goes on from where it was, without a jump.
    void set_turn_period(double seconds, double t);
    // Moored (no way, no turn, no sea: only the mounting tilt) or under way
    // again, from `t` on; the heading stays where it was.
    void set_at_rest(bool at_rest, double t);
    bool at_rest() const { return m_options.at_rest; }

    Attitude attitude_at(double t) const;
    double heading_at(double t) const;

    // Dead reckoning up to `t`; positions are read after it.
    void advance_to(double t);
    double lat() const { return m_lat; }
    double lon() const { return m_lon; }
    double sog_kn(double t) const;
    double cog_deg(double t) const;

private:
    double wander_at(double t) const;

    BoatOptions m_options;
    double m_lat;
    double m_lon;
    double m_t = 0;
    // The turning heading is m_heading_origin at m_origin_t, plus the turn
    // since then, plus the wander; at rest it stays at m_rest_heading.
    double m_heading_origin = 30.0;
    double m_origin_t = 0;
    double m_rest_heading = 30.0;
};

// A part of the sky the antenna cannot see well: azimuths from `from_deg`
// clockwise to `to_deg` (wrapping through north when `to_deg` is smaller),
// elevations below `below_elevation_deg`. Satellites there are still listed
// (the receiver knows where they are) but with no signal, or with
// `loss_db` less when it is given.
struct Obstruction {
    double from_deg = 0;
    double to_deg = 0;
    double below_elevation_deg = 0;
    std::optional<double> loss_db;

    bool covers(double azimuth_deg, double elevation_deg) const;
};

struct SkyOptions {
    // How much faster than real time the satellites move: passes that take
    // hours sweep the sky within a short test.
    double speed = 1.0;
    std::vector<Obstruction> obstructions;
};

enum class Constellation { Gps, Glonass, Galileo, BeiDou, Qzss };

struct Satellite {
    Constellation constellation;
    int prn;
    double azimuth0; // degrees at t = 0
    double elevation0; // peak elevation of its pass
    double phase; // radians
    double snr_bias;
};

struct SatelliteView {
    Satellite const* satellite;
    double elevation;
    double azimuth;
    double snr; // first signal; others are derived from it
    bool used;
    bool blocked; // listed without a signal
};

struct SignalPlan {
    int signal_id;
    double snr_offset;
    // Only every `stride`-th satellite broadcasts this signal (modern blocks).
    int stride;
};

// The sky: a fixed set of satellites per constellation, moving slowly.
// `burst` adds satellites and signals to load a fast link.
class SkyModel {
public:
    SkyModel(std::uint32_t seed, bool burst, SkyOptions options = {});

    bool burst() const { return m_burst; }
    SkyOptions const& options() const { return m_options; }
    std::vector<SatelliteView> view_at(double t, std::mt19937& noise) const;
    std::vector<SignalPlan> const& signals(Constellation c) const;

private:
    bool m_burst;
    SkyOptions m_options;
    std::vector<Satellite> m_satellites;
    std::vector<std::vector<SignalPlan>> m_signals;
};

char const* talker_of(Constellation c);
int system_id_of(Constellation c);
char const* name_of(Constellation c);
constexpr Constellation ALL_CONSTELLATIONS[] = { Constellation::Gps, Constellation::Glonass, Constellation::Galileo,
    Constellation::BeiDou, Constellation::Qzss };

}
