#pragma once

// The sentences of one output epoch, in the order the antenna sends them:
// position and speed, heading, attitude and heave, and (once a second, or
// every epoch under burst load) the satellites, weather and date.

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "boat_model.h"

namespace sim {

struct EpochInput {
    double t = 0; // seconds since start
    std::chrono::system_clock::time_point utc; // receiver time of the epoch
    int fix_quality = 1; // GGA quality
    std::optional<double> correction_age_s;
    std::optional<int> station_id;
    bool full = true; // satellites, MDA, ZDA too
    bool smooth_attitude = false; // the damped attitude filter
};

class NmeaStream {
public:
    NmeaStream(BoatModel& boat, SkyModel sky, std::uint32_t seed);

    SkyModel const& sky() const { return m_sky; }
    void set_sky(SkyModel sky) { m_sky = std::move(sky); }

    // Sentences with CR LF, ready to write.
    std::vector<std::string> epoch(EpochInput const& in);

    int satellites_used() const { return m_used; }

private:
    void satellites(std::vector<std::string>& out, std::vector<SatelliteView> const& view, double hdop);

    BoatModel& m_boat;
    SkyModel m_sky;
    std::mt19937 m_noise;
    int m_used = 0;
    double m_error_m[3] {}; // north, east, up
    int m_quality = 1; // the fix the error was drawn for
};

}
