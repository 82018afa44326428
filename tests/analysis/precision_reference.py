#!/usr/bin/python3
"""Position precision of an NMEA capture, computed independently of the
application: GGA read by pynmea2, WGS84 to ECEF by PROJ (pyproj), the rest
with numpy. Prints one JSON object per fix class present:
{"rtk-fixed": {"count", "cep50", "cep95", "drms2", "sigma_e", "sigma_n",
"sigma_u", "lat", "lon", "h"}, ...}

Definitions: the reference is the ECEF mean of the class's positions; east,
north, up by rotating ECEF differences at the reference; sigmas are
population standard deviations; CEP50/95 the 50th/95th percentiles
(linear interpolation) of the horizontal distance from the reference;
2DRMS = 2 * sqrt(sigma_e^2 + sigma_n^2). Height above the ellipsoid is the
GGA altitude plus its geoid separation.

    precision_reference.py CAPTURE
"""

import json
import sys

import numpy as np
import pynmea2
from pyproj import Transformer

CLASSES = {1: "gnss", 2: "dgnss", 3: "dgnss", 4: "rtk-fixed", 5: "rtk-float"}

to_ecef = Transformer.from_crs("EPSG:4979", "EPSG:4978", always_xy=True)
to_geodetic = Transformer.from_crs("EPSG:4978", "EPSG:4979", always_xy=True)

points = {}
with open(sys.argv[1], encoding="ascii", errors="replace") as capture:
    for line in capture:
        line = line.strip()
        if not line.startswith("$") or "GGA," not in line:
            continue
        try:
            gga = pynmea2.parse(line, check=True)
        except pynmea2.ParseError:
            continue
        if not gga.lat or not gga.lon or not gga.gps_qual or int(gga.gps_qual) not in CLASSES:
            continue
        height = float(gga.altitude or 0) + float(gga.geo_sep or 0)
        points.setdefault(CLASSES[int(gga.gps_qual)], []).append((gga.longitude, gga.latitude, height))

result = {}
for name, p in points.items():
    p = np.array(p)
    x, y, z = to_ecef.transform(p[:, 0], p[:, 1], p[:, 2])
    ecef = np.column_stack([x, y, z])
    origin = ecef.mean(axis=0)
    lon0, lat0, h0 = to_geodetic.transform(*origin)
    phi, lam = np.radians(lat0), np.radians(lon0)
    rotation = np.array([
        [-np.sin(lam), np.cos(lam), 0],
        [-np.sin(phi) * np.cos(lam), -np.sin(phi) * np.sin(lam), np.cos(phi)],
        [np.cos(phi) * np.cos(lam), np.cos(phi) * np.sin(lam), np.sin(phi)],
    ])
    enu = (ecef - origin) @ rotation.T
    distance = np.hypot(enu[:, 0], enu[:, 1])
    sigma = enu.std(axis=0)
    result[name] = {
        "count": len(p),
        "cep50": float(np.percentile(distance, 50)),
        "cep95": float(np.percentile(distance, 95)),
        "drms2": float(2 * np.sqrt(sigma[0] ** 2 + sigma[1] ** 2)),
        "sigma_e": float(sigma[0]),
        "sigma_n": float(sigma[1]),
        "sigma_u": float(sigma[2]),
        "lat": lat0,
        "lon": lon0,
        "h": h0,
    }
print(json.dumps(result))
