#pragma once

// The antenna's three-axis magnetometer as the calibration sees it: the
// earth's field turned into the sensor frame by the boat's attitude, bent by
// a known per-axis scale (soft iron), shifted by a known offset (hard iron),
// in raw counts around 131072 with a little noise. The truth is known so a
// calibration can be checked against it.

#include <array>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "boat_model.h"

namespace sim {

constexpr long MAG_ZERO_COUNT = 131072;
constexpr double NANOTESLA_PER_COUNT = 6.103515625;

struct MagTruth {
    std::array<long, 3> offset_counts { 820, -1310, 450 };
    std::array<double, 3> scale { 1.08, 0.94, 1.0 };
    // Earth's field where the boat sails, nanotesla: horizontal and downward.
    double horizontal_nt = 23500;
    double vertical_nt = 39500;
    double declination_deg = 2.0;
};

enum class MagMotion {
    // The sensor follows the boat: full turns, the sea's small roll and pitch.
    Boat,
    // The sensor is tumbled through every direction, as on a bench, so that
    // each axis sees the whole field both ways (a full 3D fit).
    Tumble,
};

class Magnetometer {
public:
    Magnetometer(MagTruth truth, MagMotion motion, std::uint32_t seed);

    MagTruth const& truth() const { return m_truth; }
    MagMotion motion() const { return m_motion; }

    // Raw counts for the boat's attitude at time `t` (the tumble motion
    // ignores the attitude and makes its own from `t`).
    std::array<long, 3> sample(Attitude const& boat, double t, double turn_period_s);

private:
    MagTruth m_truth;
    MagMotion m_motion;
    std::mt19937 m_noise;
};

// "$PMMCR,x,y,z*hh" with CR LF.
std::string pmmcr_sentence(std::array<long, 3> const& counts);

// The calibration stored in the antenna, as MAG_CAL_SET carries it.
struct MagCalibration {
    long en = 0;
    long guard = 0;
    std::array<long, 3> hard_iron { 0, 0, 0 };
    std::array<long, 9> soft_iron { 1000000, 0, 0, 0, 1000000, 0, 0, 0, 1000000 };
    long norm = 0;
    long tol = 0;

    // "en=… guard=… hx=… … a22=… norm=… tol=…"
    std::string pairs() const;
    bool operator==(MagCalibration const&) const = default;
};

// Reads the key=value tokens of a MAG_CAL_SET line. Every key must be there
// once, known and within range; otherwise `error` names the first fault
// ("missing", "unknown_key", "bad_value", "out_of_range") and `key` the key.
struct MagCalParse {
    std::optional<MagCalibration> calibration;
    std::string error;
    std::string key;
};
MagCalParse parse_mag_cal_set(std::string_view arguments);

}
