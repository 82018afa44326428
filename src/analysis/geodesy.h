#pragma once

// WGS84 positions as Earth-centred Cartesian coordinates (ECEF) and offsets
// east, north and up of a point on its tangent plane: an exact rotation of
// ECEF differences, no flat-Earth shortcut. The console's geodesy does the
// same arithmetic, so both give the same figures.

namespace analysis {

struct Ecef {
    double x = 0;
    double y = 0;
    double z = 0;
};

struct Geodetic {
    double latitude_deg = 0;
    double longitude_deg = 0;
    // Metres above the ellipsoid.
    double height_m = 0;
};

struct Enu {
    double east_m = 0;
    double north_m = 0;
    double up_m = 0;
};

Ecef to_ecef(Geodetic const& point);
// Bowring's closed form refined twice: far below a micrometre near the surface.
Geodetic to_geodetic(Ecef const& point);

// The rotation from ECEF offsets to east, north and up at one origin.
class TangentPlane {
public:
    TangentPlane(Ecef const& origin, Geodetic const& at);
    explicit TangentPlane(Ecef const& origin);

    Enu enu(Ecef const& point) const;
    Ecef const& origin() const { return m_origin; }

private:
    Ecef m_origin;
    double m_sin_lat;
    double m_cos_lat;
    double m_sin_lon;
    double m_cos_lon;
};

}
