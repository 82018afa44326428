// WGS84 positions as Earth-centred Cartesian coordinates (ECEF) and offsets
// east, north and up of a point on a local tangent plane. Exact to well
// under a millimetre at any distance the precision plot shows (it rotates,
// it does not flatten the Earth).

const A = 6378137.0; // semi-major axis, m
const F = 1 / 298.257223563; // flattening
const E2 = F * (2 - F); // first eccentricity squared
const B = A * (1 - F);
const EP2 = (A * A - B * B) / (B * B); // second eccentricity squared

const RAD = Math.PI / 180;

export interface Ecef {
  x: number;
  y: number;
  z: number;
}

export interface Geodetic {
  /** Degrees. */
  lat: number;
  /** Degrees. */
  lon: number;
  /** Metres above the ellipsoid. */
  h: number;
}

export function geodeticToEcef(lat: number, lon: number, h: number): Ecef {
  const phi = lat * RAD;
  const lam = lon * RAD;
  const s = Math.sin(phi);
  const c = Math.cos(phi);
  const n = A / Math.sqrt(1 - E2 * s * s);
  return { x: (n + h) * c * Math.cos(lam), y: (n + h) * c * Math.sin(lam), z: (n * (1 - E2) + h) * s };
}

/** Bowring's closed form, then refined: far below a micrometre near the surface. */
export function ecefToGeodetic(p: Ecef): Geodetic {
  const lam = Math.atan2(p.y, p.x);
  const r = Math.hypot(p.x, p.y);
  const theta = Math.atan2(p.z * A, r * B);
  const st = Math.sin(theta);
  const ct = Math.cos(theta);
  let phi = Math.atan2(p.z + EP2 * B * st * st * st, r - E2 * A * ct * ct * ct);
  let h = 0;
  for (let i = 0; i < 2; i++) {
    const s = Math.sin(phi);
    const n = A / Math.sqrt(1 - E2 * s * s);
    h = r / Math.cos(phi) - n;
    phi = Math.atan2(p.z, r * (1 - (E2 * n) / (n + h)));
  }
  return { lat: phi / RAD, lon: lam / RAD, h };
}

/** The rotation from ECEF offsets to east, north, up at one origin. */
export class TangentPlane {
  private readonly se: number;
  private readonly ce: number;
  private readonly sn: number;
  private readonly cn: number;

  constructor(
    readonly origin: Ecef,
    at: Geodetic,
  ) {
    this.sn = Math.sin(at.lat * RAD);
    this.cn = Math.cos(at.lat * RAD);
    this.se = Math.sin(at.lon * RAD);
    this.ce = Math.cos(at.lon * RAD);
  }

  static at(origin: Ecef): TangentPlane {
    return new TangentPlane(origin, ecefToGeodetic(origin));
  }

  /** East, north, up (m) of the point (x, y, z) from the origin. */
  enu(x: number, y: number, z: number, out: [number, number, number]): [number, number, number] {
    const dx = x - this.origin.x;
    const dy = y - this.origin.y;
    const dz = z - this.origin.z;
    out[0] = -this.se * dx + this.ce * dy;
    out[1] = -this.sn * this.ce * dx - this.sn * this.se * dy + this.cn * dz;
    out[2] = this.cn * this.ce * dx + this.cn * this.se * dy + this.sn * dz;
    return out;
  }
}
