// How tight the receiver's position is: its epochs kept as Earth-centred
// coordinates, and, for one fix type at a time, their spread east, north and
// up of a reference.
//
// Definitions (the installation report computes the same):
//   reference  a point the user fixed, or else the mean of the samples of the
//              fix type (their ECEF mean, which is the mean of the offsets);
//   e, n, u    offsets on the tangent plane at the reference (WGS84, an
//              exact rotation of ECEF differences, no flat-Earth shortcut);
//              height above the ellipsoid is GGA's altitude plus its geoid
//              separation;
//   σE σN σU   population standard deviations (divided by the count) of e, n, u
//              about their own mean;
//   CEP50/95   the 50th and 95th percentiles of the horizontal distance
//              √(e² + n²) from the reference, linearly interpolated between
//              the sorted distances at rank p·(count − 1);
//   2DRMS      2·√(σE² + σN²);
//   span       from the first to the last sample of that fix type.
//
// Why per fix type: a receiver going from RTK float to fixed moves by
// decimetres. Mixed into one mean and one spread, the move would be averaged
// away and the fixed spread drowned by the float one. Each fix type has its
// own samples, mean and figures; the screen shows the current fix type's,
// and draws every sample, coloured by its fix type, about the current
// reference: the float cloud then sits visibly apart from the fixed one,
// and a running mean is never dragged by earlier fix types.
//
// Memory is fixed: the last PRECISION_CAPACITY epochs (an hour at 10 Hz).

import { TangentPlane, ecefToGeodetic, geodeticToEcef, type Ecef, type Geodetic } from "./geodesy";

export type FixClass = "rtkFixed" | "rtkFloat" | "dgnss" | "gnss";

/** Best first. */
export const FIX_CLASSES: readonly FixClass[] = ["rtkFixed", "rtkFloat", "dgnss", "gnss"];

/** The class of a GGA fix quality; null for no fix, dead reckoning, manual or simulated positions. */
export function fixClassOf(quality: number | null): FixClass | null {
  switch (quality) {
    case 1:
      return "gnss";
    case 2:
    case 3:
      return "dgnss";
    case 4:
      return "rtkFixed";
    case 5:
      return "rtkFloat";
    default:
      return null;
  }
}

export const PRECISION_CAPACITY = 36_000;

export interface PrecisionStats {
  fixClass: FixClass;
  count: number;
  spanMs: number;
  cep50: number;
  cep95: number;
  drms2: number;
  sigmaE: number;
  sigmaN: number;
  sigmaU: number;
}

/** The samples' offsets from the reference, one pair of arrays per fix class (in FIX_CLASSES order). */
export interface PrecisionScatter {
  east: number[][];
  north: number[][];
  /** The largest horizontal distance drawn (m). */
  extent: number;
}

/** The value at rank p·(n − 1) of sorted values, linearly interpolated. */
export function percentile(sorted: ArrayLike<number>, p: number): number {
  const n = sorted.length;
  if (n === 0) return Number.NaN;
  const pos = p * (n - 1);
  const lo = Math.floor(pos);
  const hi = Math.min(n - 1, lo + 1);
  return sorted[lo] + (pos - lo) * (sorted[hi] - sorted[lo]);
}

export class PositionPrecision {
  // Allocated with the first fix: the engine clears a new typed array's
  // memory as it makes it (1.2 MB here), which a program that has not met an
  // antenna yet does not need.
  private x = new Float64Array(0);
  private y = new Float64Array(0);
  private z = new Float64Array(0);
  private t = new Float64Array(0);
  private cls = new Uint8Array(0);
  private head = 0;
  private size = 0;
  private userReference: { ecef: Ecef; at: Geodetic } | null = null;
  /** The latest epoch's class; null before the first or when it had no fix. */
  current: FixClass | null = null;
  version = 0;

  /** One epoch: its time (ms), GGA fix quality, position and height above the ellipsoid (m). */
  add(t: number, quality: number | null, lat: number | null, lon: number | null, h: number | null): void {
    const c = fixClassOf(quality);
    this.current = c;
    this.version++;
    if (c === null || lat === null || lon === null || !Number.isFinite(lat) || !Number.isFinite(lon)) return;
    const p = geodeticToEcef(lat, lon, h !== null && Number.isFinite(h) ? h : 0);
    if (this.x.length === 0) {
      this.x = new Float64Array(PRECISION_CAPACITY);
      this.y = new Float64Array(PRECISION_CAPACITY);
      this.z = new Float64Array(PRECISION_CAPACITY);
      this.t = new Float64Array(PRECISION_CAPACITY);
      this.cls = new Uint8Array(PRECISION_CAPACITY);
    }
    const i = this.head;
    this.x[i] = p.x;
    this.y[i] = p.y;
    this.z[i] = p.z;
    this.t[i] = t;
    this.cls[i] = FIX_CLASSES.indexOf(c);
    this.head = (i + 1) % PRECISION_CAPACITY;
    if (this.size < PRECISION_CAPACITY) this.size++;
  }

  /** Forgets the samples; a fixed reference stays. */
  reset(): void {
    this.head = 0;
    this.size = 0;
    this.version++;
  }

  get reference(): Geodetic | null {
    return this.userReference?.at ?? null;
  }

  /** Fixes the reference at a point, or goes back to the running mean (null). */
  setReference(at: Geodetic | null): void {
    this.userReference = at === null ? null : { ecef: geodeticToEcef(at.lat, at.lon, at.h), at };
    this.version++;
  }

  /** Fixes the reference at the current fix type's mean; false when there is none. */
  fixReferenceHere(): boolean {
    if (this.current === null) return false;
    const mean = this.mean(FIX_CLASSES.indexOf(this.current));
    if (mean === null) return false;
    this.setReference(ecefToGeodetic(mean));
    return true;
  }

  /** How many samples of each class are kept. */
  counts(): Record<FixClass, number> {
    const out: Record<FixClass, number> = { rtkFixed: 0, rtkFloat: 0, dgnss: 0, gnss: 0 };
    this.forEach((i) => out[FIX_CLASSES[this.cls[i]]]++);
    return out;
  }

  /** The figures of one fix class (the current one by default); null without samples. */
  stats(fixClass: FixClass | null = this.current): PrecisionStats | null {
    if (fixClass === null) return null;
    const k = FIX_CLASSES.indexOf(fixClass);
    const plane = this.planeFor(k);
    if (plane === null) return null;
    let n = 0;
    let first = Infinity;
    let last = -Infinity;
    this.forEach((i) => {
      if (this.cls[i] !== k) return;
      n++;
      if (this.t[i] < first) first = this.t[i];
      if (this.t[i] > last) last = this.t[i];
    });
    if (n === 0) return null;
    const east = new Float64Array(n);
    const north = new Float64Array(n);
    const up = new Float64Array(n);
    const dist = new Float64Array(n);
    const enu: [number, number, number] = [0, 0, 0];
    let j = 0;
    this.forEach((i) => {
      if (this.cls[i] !== k) return;
      plane.enu(this.x[i], this.y[i], this.z[i], enu);
      east[j] = enu[0];
      north[j] = enu[1];
      up[j] = enu[2];
      dist[j] = Math.hypot(enu[0], enu[1]);
      j++;
    });
    dist.sort();
    const sigmaE = populationSigma(east);
    const sigmaN = populationSigma(north);
    return {
      fixClass,
      count: n,
      spanMs: last - first,
      cep50: percentile(dist, 0.5),
      cep95: percentile(dist, 0.95),
      drms2: 2 * Math.sqrt(sigmaE * sigmaE + sigmaN * sigmaN),
      sigmaE,
      sigmaN,
      sigmaU: populationSigma(up),
    };
  }

  /** Every kept sample, east and north of the current reference; null when there is no reference yet. */
  scatter(): PrecisionScatter | null {
    const k = this.current === null ? -1 : FIX_CLASSES.indexOf(this.current);
    const plane = this.planeFor(k) ?? this.planeFor(this.newestClass());
    if (plane === null) return null;
    const east: number[][] = FIX_CLASSES.map(() => []);
    const north: number[][] = FIX_CLASSES.map(() => []);
    const enu: [number, number, number] = [0, 0, 0];
    let extent = 0;
    this.forEach((i) => {
      plane.enu(this.x[i], this.y[i], this.z[i], enu);
      east[this.cls[i]].push(enu[0]);
      north[this.cls[i]].push(enu[1]);
      const d = Math.max(Math.abs(enu[0]), Math.abs(enu[1]));
      if (d > extent) extent = d;
    });
    return { east, north, extent };
  }

  /** The tangent plane at the user's point, or at the mean of class k. */
  private planeFor(k: number): TangentPlane | null {
    if (this.userReference !== null) return new TangentPlane(this.userReference.ecef, this.userReference.at);
    const mean = k < 0 ? null : this.mean(k);
    return mean === null ? null : TangentPlane.at(mean);
  }

  private newestClass(): number {
    return this.size === 0 ? -1 : this.cls[(this.head - 1 + PRECISION_CAPACITY) % PRECISION_CAPACITY];
  }

  /** The ECEF mean of class k, summed as offsets from its first sample so large coordinates lose no digits. */
  private mean(k: number): Ecef | null {
    let n = 0;
    let x0 = 0;
    let y0 = 0;
    let z0 = 0;
    let sx = 0;
    let sy = 0;
    let sz = 0;
    this.forEach((i) => {
      if (this.cls[i] !== k) return;
      if (n === 0) {
        x0 = this.x[i];
        y0 = this.y[i];
        z0 = this.z[i];
      }
      n++;
      sx += this.x[i] - x0;
      sy += this.y[i] - y0;
      sz += this.z[i] - z0;
    });
    return n === 0 ? null : { x: x0 + sx / n, y: y0 + sy / n, z: z0 + sz / n };
  }

  private forEach(visit: (i: number) => void): void {
    const start = (this.head - this.size + PRECISION_CAPACITY) % PRECISION_CAPACITY;
    for (let k = 0; k < this.size; k++) visit((start + k) % PRECISION_CAPACITY);
  }
}

function populationSigma(v: Float64Array): number {
  const n = v.length;
  if (n === 0) return Number.NaN;
  let mean = 0;
  for (let i = 0; i < n; i++) mean += v[i];
  mean /= n;
  let ss = 0;
  for (let i = 0; i < n; i++) ss += (v[i] - mean) ** 2;
  return Math.sqrt(ss / n);
}
