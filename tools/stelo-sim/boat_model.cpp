/*
 * Works out a simulated boat's motion and the satellites above it as functions of a time in
 * seconds. Heading, attitude and speed are closed formulas of t, while latitude and longitude are
 * integrated in advance_to, which only goes forward. The two setters re-anchor the heading formula
 * at the moment of a change, so the heading does not jump. The sky is drawn once from a seed;
 * view_at then moves it, applies the obstructions and picks the satellites used, taking its noise
 * from the caller's generator.
 */
#include "boat_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sim {

namespace {

constexpr double PI = std::numbers::pi;
constexpr double METRES_PER_DEGREE = 111320.0;
constexpr double KNOT_MS = 1852.0 / 3600.0;

// Yaw wander and sea periods, chosen not to be multiples of one another so
// the boat never repeats the same combination within a test.
constexpr double YAW_WANDER_DEG = 4.0;
constexpr double YAW_WANDER_PERIOD_S = 23.0;
constexpr double ROLL_PERIOD_S = 6.1;
constexpr double PITCH_PERIOD_S = 4.3;
constexpr double HEAVE_PERIOD_S = 7.0;
// Leeway between heading and course over ground.
constexpr double LEEWAY_DEG = 2.0;

// fmod keeps the sign of its argument, hence the correction: -10 becomes 350, and 725 becomes 5.
double wrap360(double a)
{
    double r = std::fmod(a, 360.0);
    return r < 0 ? r + 360.0 : r;
}

}

BoatModel::BoatModel(BoatOptions options)
    : m_options(options)
    , m_lat(options.start_lat)
    , m_lon(options.start_lon)
{
    m_heading_origin -= wander_at(0);
    m_rest_heading = heading_at(0);
}

double BoatModel::wander_at(double t) const { return YAW_WANDER_DEG * std::sin(2 * PI * t / YAW_WANDER_PERIOD_S); }

// At rest the time is ignored. Under way, a period of 60 s gives 60 degrees of turn 10 s after
// m_origin_t; a zero or negative period means no turn, only the wander.
double BoatModel::heading_at(double t) const
{
    if (m_options.at_rest)
        return m_rest_heading;
    double turn = m_options.turn_period_s > 0 ? 360.0 * (t - m_origin_t) / m_options.turn_period_s : 0.0;
    return wrap360(m_heading_origin + turn + wander_at(t));
}

void BoatModel::set_turn_period(double seconds, double t)
{
    if (!m_options.at_rest) {
        // Uses the old period, so it must come before the new one is stored, and before m_origin_t
        // moves because heading_at reads it. The wander is taken out since heading_at adds it
        // again. A boat at rest skips this: set_at_rest anchors it on leaving.
        m_heading_origin = heading_at(t) - wander_at(t);
        m_origin_t = t;
    }
    m_options.turn_period_s = seconds;
}

void BoatModel::set_at_rest(bool at_rest, double t)
{
    // A repeated "under way" call must stop here, or the heading would jump back to the stale
    // m_rest_heading.
    if (at_rest == m_options.at_rest)
        return;
    // Integrates the time up to t under the old state; otherwise the next advance would apply the
    // new speed and heading to it. The flag itself changes last, because heading_at depends on it.
    advance_to(t);
    if (at_rest)
        m_rest_heading = heading_at(t);
    else {
        m_heading_origin = m_rest_heading - wander_at(t);
        m_origin_t = t;
    }
    m_options.at_rest = at_rest;
}

Attitude BoatModel::attitude_at(double t) const
{
    Attitude a;
    a.heading_deg = heading_at(t);
    a.roll_deg = m_options.mount_roll_deg;
    a.pitch_deg = m_options.mount_pitch_deg;
    if (m_options.at_rest)
        return a;
    double const turn_rate = m_options.turn_period_s > 0 ? 360.0 / m_options.turn_period_s : 0.0;
    // Derivative of wander_at, in degrees a second. It peaks at about 1.1, so a 60 s turn varies
    // between roughly 4.9 and 7.1 degrees a second.
    double const wander_rate
        = YAW_WANDER_DEG * 2 * PI / YAW_WANDER_PERIOD_S * std::cos(2 * PI * t / YAW_WANDER_PERIOD_S);
    a.rate_of_turn_deg_min = (turn_rate + wander_rate) * 60.0;
    // Roll and pitch swing evenly about the mounting tilt: a steady heel
    // would shift the magnetometer's horizontal axes and bias every
    // calibration made under way.
    a.roll_deg += m_options.roll_amplitude_deg * std::sin(2 * PI * t / ROLL_PERIOD_S);
    a.pitch_deg += m_options.pitch_amplitude_deg * std::sin(2 * PI * t / PITCH_PERIOD_S + 1.0);
    a.heave_m = m_options.heave_amplitude_m * std::sin(2 * PI * t / HEAVE_PERIOD_S + 0.5);
    return a;
}

double BoatModel::sog_kn(double t) const
{
    return m_options.at_rest ? 0.0 : m_options.speed_kn + 0.3 * std::sin(2 * PI * t / 17.0);
}

double BoatModel::cog_deg(double t) const { return wrap360(heading_at(t) + LEEWAY_DEG); }

// A time at or before m_t changes nothing. Speed and course are taken at the middle of each step.
void BoatModel::advance_to(double t)
{
    // Small steps keep the circle of a turning boat round at low rates.
    while (m_t < t) {
        double const dt = std::min(0.05, t - m_t);
        double const mid = m_t + dt / 2;
        double const v = sog_kn(mid) * KNOT_MS;
        double const course = cog_deg(mid) * PI / 180.0;
        m_lat += v * std::cos(course) * dt / METRES_PER_DEGREE;
        // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees it counts
        // as 55660 m.
        m_lon += v * std::sin(course) * dt / (METRES_PER_DEGREE * std::cos(m_lat * PI / 180.0));
        m_t += dt;
    }
}

char const* talker_of(Constellation c)
{
    switch (c) {
    case Constellation::Gps: return "GP";
    case Constellation::Glonass: return "GL";
    case Constellation::Galileo: return "GA";
    case Constellation::BeiDou: return "GB";
    case Constellation::Qzss: return "GQ";
    }
    return "GN";
}

// Relies on the enumerators' values, as do the indexing of m_signals and the per-system count in
// view_at.
int system_id_of(Constellation c) { return static_cast<int>(c) + 1; }

char const* name_of(Constellation c)
{
    switch (c) {
    case Constellation::Gps: return "GPS";
    case Constellation::Glonass: return "GLONASS";
    case Constellation::Galileo: return "Galileo";
    case Constellation::BeiDou: return "BeiDou";
    case Constellation::Qzss: return "QZSS";
    }
    return "";
}

bool Obstruction::covers(double azimuth_deg, double elevation_deg) const
{
    if (elevation_deg >= below_elevation_deg)
        return false;
    double const az = wrap360(azimuth_deg);
    double const from = wrap360(from_deg);
    double const to = wrap360(to_deg);
    // The start is included and the end is not. A sector from 330 to 30 takes the second form: 350
    // passes its first test, 10 its second, 90 neither.
    return from <= to ? az >= from && az < to : az >= from || az < to;
}

SkyModel::SkyModel(std::uint32_t seed, bool burst, SkyOptions options)
    : m_burst(burst)
    , m_options(std::move(options))
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct Plan {
        Constellation c;
        int first_prn;
        int count;
        int burst_count;
    };
    // NMEA numbering: GLONASS 65.., QZSS 1..10 under the GQ talker.
    Plan const plans[] = {
        { Constellation::Gps, 1, 11, 16 },
        { Constellation::Glonass, 65, 8, 14 },
        { Constellation::Galileo, 1, 9, 14 },
        { Constellation::BeiDou, 1, 12, 28 },
        { Constellation::Qzss, 1, 3, 5 },
    };
    for (auto const& plan : plans) {
        int const n = burst ? plan.burst_count : plan.count;
        for (int i = 0; i < n; ++i) {
            // Spread PRNs so they are not all consecutive.
            int prn = plan.first_prn + (i * 7) % (plan.c == Constellation::Qzss ? 10 : 32);
            // Steps of 7 modulo 32 or 10 do not repeat within the counts above, so this matters
            // only if a count outgrows its modulus.
            while (std::any_of(m_satellites.begin(), m_satellites.end(),
                [&](Satellite const& s) { return s.constellation == plan.c && s.prn == prn; }))
                ++prn;
            m_satellites.push_back({ plan.c, prn, 360.0 * unit(rng), 25.0 + 60.0 * unit(rng), 2 * PI * unit(rng),
                -3.0 + 6.0 * unit(rng) });
        }
    }
    // Signal IDs of NMEA 4.11 that the dual-frequency receiver tracks.
    m_signals = {
        burst ? std::vector<SignalPlan> { { 1, 0, 1 }, { 6, -4, 2 }, { 8, -2, 2 } }
              : std::vector<SignalPlan> { { 1, 0, 1 }, { 8, -2, 2 } },
        burst ? std::vector<SignalPlan> { { 1, 0, 1 }, { 3, -3, 1 } } : std::vector<SignalPlan> { { 1, 0, 1 } },
        burst ? std::vector<SignalPlan> { { 7, 0, 1 }, { 1, -1, 1 }, { 2, -2, 1 } }
              : std::vector<SignalPlan> { { 7, 0, 1 }, { 1, -1, 1 } },
        burst ? std::vector<SignalPlan> { { 1, 0, 1 }, { 5, -2, 1 }, { 3, -1, 2 } }
              : std::vector<SignalPlan> { { 1, 0, 1 }, { 5, -2, 2 } },
        std::vector<SignalPlan> { { 1, 0, 1 }, { 8, -2, 1 } },
    };
}

std::vector<SignalPlan> const& SkyModel::signals(Constellation c) const
{
    return m_signals[static_cast<std::size_t>(c)];
}

std::vector<SatelliteView> SkyModel::view_at(double t, std::mt19937& noise) const
{
    std::normal_distribution<double> jitter(0.0, 0.7);
    std::vector<SatelliteView> out;
    out.reserve(m_satellites.size());
    int used_in[5] = {};
    double const sky_t = t * m_options.speed;
    for (auto const& s : m_satellites) {
        // A pass lasts hours; over a test it drifts by a fraction of a degree
        // (unless the sky is sped up).
        double const elevation = std::clamp(s.elevation0 * std::fabs(std::sin(s.phase + sky_t / 4000.0)), 3.0, 89.0);
        double const azimuth = wrap360(s.azimuth0 + sky_t / 120.0);
        // Drawn for blocked satellites too, so obstructions do not shift the noise of the others.
        double snr
            = std::clamp(24.0 + 22.0 * std::sin(elevation * PI / 180.0) + s.snr_bias + jitter(noise), 15.0, 52.0);
        bool blocked = false;
        for (auto const& o : m_options.obstructions) {
            if (!o.covers(azimuth, elevation))
                continue;
            // Losses of overlapping sectors add up, and may go below the 15 dB floor above. With
            // 12 dB lost, 40 becomes 28 and the satellite is no longer used.
            if (o.loss_db)
                snr = std::max(0.0, snr - *o.loss_db);
            else
                blocked = true;
        }
        int& used = used_in[static_cast<int>(s.constellation)];
        // One GSA carries at most twelve PRNs per system.
        bool const use = !blocked && elevation >= 10.0 && snr >= 30.0 && used < 12;
        if (use)
            ++used;
        // Blocked satellites stay in the list. The view points into m_satellites, so it must not
        // outlive this model.
        out.push_back({ &s, elevation, azimuth, snr, use, blocked });
    }
    return out;
}

}
