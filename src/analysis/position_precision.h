#pragma once

// How tight the receiver's position is: for each fix class, the spread of
// its epochs east, north and up of a reference.
//
// Definitions (the console's live precision plot uses the same):
//   samples    epochs with a position and a fix class (GGA quality 1 to 5);
//              the height above the ellipsoid is GGA's altitude plus its
//              geoid separation (0 when GGA gives none);
//   reference  the point the caller gives, else the mean of the fix class's
//              samples as ECEF coordinates;
//   e, n, u    offsets on the tangent plane at the reference (WGS84, an exact
//              rotation of ECEF differences);
//   σE σN σU   population standard deviations (divided by the count) of e,
//              n, u about their own mean;
//   CEP50/95   the 50th and 95th percentiles of the horizontal distance
//              √(e² + n²) from the reference, linearly interpolated between
//              the sorted distances at rank p·(count − 1);
//   2DRMS      2·√(σE² + σN²);
//   span       from the first to the last sample of the class.
// Each fix class has its own samples, reference and figures: a receiver
// going from RTK float to fixed moves by decimetres, which one mean over
// both would average away.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "epoch.h"
#include "geodesy.h"

namespace analysis {

// Best first.
enum class FixClass : std::uint8_t { RtkFixed, RtkFloat, Dgnss, Gnss };
inline constexpr std::size_t FIX_CLASS_COUNT = 4;

// RTK fixed (4), RTK float (5), DGNSS (2, and 3: PPS), GNSS (1); none for no
// fix, dead reckoning, manual or simulated positions.
std::optional<FixClass> fix_class_of(FixQuality quality);
// "rtk-fixed", "rtk-float", "dgnss", "gnss".
std::string_view fix_class_name(FixClass fix_class);

// A time window on the recording's clock, [from_ms, to_ms); the whole
// recording by default.
struct EpochWindow {
    std::int64_t from_ms = INT64_MIN;
    std::int64_t to_ms = INT64_MAX;
    bool contains(std::int64_t ms) const { return ms >= from_ms && ms < to_ms; }
};

struct PrecisionSample {
    std::int64_t recording_ms = 0;
    Enu enu;
};

struct PrecisionFigures {
    FixClass fix_class = FixClass::Gnss;
    Geodetic reference;
    std::size_t count = 0;
    std::int64_t span_ms = 0;
    double cep50_m = 0;
    double cep95_m = 0;
    double drms2_m = 0;
    double sigma_east_m = 0;
    double sigma_north_m = 0;
    double sigma_up_m = 0;
    // Every sample of the class about its reference, in time order (the
    // scatter).
    std::vector<PrecisionSample> samples;
};

struct PositionPrecision {
    // By FixClass; none for a class without samples.
    std::array<std::optional<PrecisionFigures>, FIX_CLASS_COUNT> by_class;
    // The best class that has samples, if any.
    std::optional<FixClass> best() const;
};

// The figures of the epochs within `window`, about `reference` when given.
PositionPrecision position_precision(
    std::span<Epoch const> epochs, EpochWindow window = {}, std::optional<Geodetic> reference = std::nullopt);

// The value at rank p·(n − 1) of `sorted`, linearly interpolated; NaN when
// empty.
double percentile(std::span<double const> sorted, double p);

}
