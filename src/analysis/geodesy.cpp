/*
 * Converts WGS84 positions between geodetic and Earth-centred coordinates and turns offsets into
 * east, north and up. Angles are degrees outside and radians inside. A TangentPlane keeps the
 * sines and cosines of its origin, so each later point costs only a subtraction and a rotation.
 */
#include "geodesy.h"

#include <cmath>
#include <numbers>

namespace analysis {

namespace {

// The other ellipsoid constants derive from A and F, so these two must change together.
constexpr double A = 6378137.0; // semi-major axis, m
constexpr double F = 1 / 298.257223563; // flattening
constexpr double E2 = F * (2 - F); // first eccentricity squared
constexpr double B = A * (1 - F);
constexpr double EP2 = (A * A - B * B) / (B * B); // second eccentricity squared
constexpr double RAD = std::numbers::pi / 180;

}

Ecef to_ecef(Geodetic const& point)
{
    double const phi = point.latitude_deg * RAD;
    double const lam = point.longitude_deg * RAD;
    double const s = std::sin(phi);
    double const c = std::cos(phi);
    // The ellipsoid's radius of curvature in the east-west direction; latitude 0, longitude 0,
    // height 0 gives (A, 0, 0).
    double const n = A / std::sqrt(1 - E2 * s * s);
    double const h = point.height_m;
    return { (n + h) * c * std::cos(lam), (n + h) * c * std::sin(lam), (n * (1 - E2) + h) * s };
}

Geodetic to_geodetic(Ecef const& p)
{
    double const lam = std::atan2(p.y, p.x);
    double const r = std::hypot(p.x, p.y);
    double const theta = std::atan2(p.z * A, r * B);
    double const st = std::sin(theta);
    double const ct = std::cos(theta);
    double phi = std::atan2(p.z + EP2 * B * st * st * st, r - E2 * A * ct * ct * ct);
    double h = 0;
    // Each pass takes the height from the current latitude, then uses that height to correct the
    // latitude.
    for (int i = 0; i < 2; ++i) {
        double const s = std::sin(phi);
        double const n = A / std::sqrt(1 - E2 * s * s);
        h = r / std::cos(phi) - n;
        phi = std::atan2(p.z, r * (1 - E2 * n / (n + h)));
    }
    return { phi / RAD, lam / RAD, h };
}

// Both arguments must describe the same point, which is not checked.
TangentPlane::TangentPlane(Ecef const& origin, Geodetic const& at)
    : m_origin(origin)
    , m_sin_lat(std::sin(at.latitude_deg * RAD))
    , m_cos_lat(std::cos(at.latitude_deg * RAD))
    , m_sin_lon(std::sin(at.longitude_deg * RAD))
    , m_cos_lon(std::cos(at.longitude_deg * RAD))
{
}

TangentPlane::TangentPlane(Ecef const& origin)
    : TangentPlane(origin, to_geodetic(origin))
{
}

Enu TangentPlane::enu(Ecef const& p) const
{
    double const dx = p.x - m_origin.x;
    double const dy = p.y - m_origin.y;
    double const dz = p.z - m_origin.z;
    // At latitude 0, longitude 0 this reduces to east = dy, north = dz, up = dx.
    return { -m_sin_lon * dx + m_cos_lon * dy,
        -m_sin_lat * m_cos_lon * dx - m_sin_lat * m_sin_lon * dy + m_cos_lat * dz,
        m_cos_lat * m_cos_lon * dx + m_cos_lat * m_sin_lon * dy + m_sin_lat * dz };
}

}
