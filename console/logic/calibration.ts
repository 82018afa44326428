// Magnetic calibration: raw magnetometer samples collected while the boat
// turns, azimuth coverage, and a hard-iron offset / per-axis soft-iron scale
// fitted from the extremes of each axis.

/** Raw count of a zero field on each axis. */
export const magZeroCount = 131072;
/** Milli-microtesla (nanotesla) per count: the unit of everything sent to the antenna. */
export const milliUtPerCount = 6.103515625;
/** Microtesla per count, for the live field strength only. */
export const FIELD_UT_PER_COUNT = 0.006104;
export const magMinSamples = 300;
export const magMaxSamples = 8000;
/** Coverage the capture needs (with magMinSamples) to be called sufficient. */
export const MAG_SUFFICIENT_COVERAGE = 75;
export const AZIMUTH_BINS = 24;
/** Below this ratio of smallest to largest axis range the fit ignores the flattest axis. */
export const MODE_3D_RANGE_RATIO = 0.6;
export const SCALE_MIN = 0.5;
export const SCALE_MAX = 2;
export const NORM_TOLERANCE_RATIO = 0.25;

export const HARD_IRON_LIMIT_MILLI_UT = 500000;
export const SOFT_IRON_LIMIT_SCALED = 5000000;
export const NORM_LIMIT_MILLI_UT = 200000;
/** 1.0 in the soft-iron matrix. */
export const SOFT_IRON_UNIT = 1000000;

export type MagSample = readonly [number, number, number];
export type Vec3 = [number, number, number];
export type Mat3 = [Vec3, Vec3, Vec3];

export interface MagSolution {
  hardIronMilliUt: Vec3;
  softIronScaled: Mat3;
  normRefMilliUt: number;
  normTolMilliUt: number;
  cvBeforePercent: number;
  cvAfterPercent: number;
  coveragePercent: number;
  sampleCount: number;
  mode2d: boolean;
}

export type MagPhase = "idle" | "capturing" | "computed";

export interface MagState {
  phase: MagPhase;
  samples: number;
  coverage: number;
  fieldUt: number | null;
  solution: MagSolution | null;
  message: string;
}

export type MagGrade = "Bonne" | "Correcte" | "Faible";

export function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high);
}

/** Nearest integer, halves toward +infinity (2.5 → 3, −2.5 → −2), never −0. */
export function roundHalfUp(value: number): number {
  const r = Math.round(value);
  return r === 0 ? 0 : r;
}

/** Middle of an axis's range, truncated toward zero (−3..0 gives −1). */
export function rangeCentre(min: number, max: number): number {
  return Math.trunc((min + max) / 2) + 0;
}

/** The rule shared by the capture message and the screen's indicator. */
export function isCaptureSufficient(samples: number, coverage: number): boolean {
  return samples >= magMinSamples && coverage >= MAG_SUFFICIENT_COVERAGE;
}

export function magQualityGrade(solution: MagSolution): MagGrade {
  if (solution.cvAfterPercent <= 3 && solution.coveragePercent >= 80) return "Bonne";
  if (solution.cvAfterPercent <= 6 && solution.coveragePercent >= 75) return "Correcte";
  return "Faible";
}

function indexOfSmallest(values: readonly number[]): number {
  let best = 0;
  for (let k = 1; k < values.length; k++) if (values[k] < values[best]) best = k;
  return best;
}

function meanAndDeviation(sum: number, sumSquares: number, count: number): [number, number] {
  const mean = sum / count;
  const variance = Math.max(0, sumSquares / count - mean * mean);
  return [mean, Math.sqrt(variance)];
}

export class MagCalibrator {
  private xs: number[] = [];
  private ys: number[] = [];
  private zs: number[] = [];
  private minA: Vec3 = [0, 0, 0];
  private maxA: Vec3 = [0, 0, 0];
  private bins: boolean[] = [];
  private fieldUt = 0;

  constructor() {
    this.reset();
  }

  get count(): number {
    return this.xs.length;
  }

  /** Field strength of the last sample, microtesla. */
  get lastFieldUt(): number {
    return this.fieldUt;
  }

  reset(): void {
    this.xs = [];
    this.ys = [];
    this.zs = [];
    this.minA = [Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER];
    this.maxA = [Number.MIN_SAFE_INTEGER, Number.MIN_SAFE_INTEGER, Number.MIN_SAFE_INTEGER];
    this.bins = new Array<boolean>(AZIMUTH_BINS).fill(false);
    this.fieldUt = 0;
  }

  add(sample: MagSample): void {
    if (this.count >= magMaxSamples) return;
    if (!sample.every(Number.isFinite)) return;
    const c: Vec3 = [sample[0] - magZeroCount, sample[1] - magZeroCount, sample[2] - magZeroCount];
    this.xs.push(c[0]);
    this.ys.push(c[1]);
    this.zs.push(c[2]);
    for (let k = 0; k < 3; k++) {
      if (c[k] < this.minA[k]) this.minA[k] = c[k];
      if (c[k] > this.maxA[k]) this.maxA[k] = c[k];
    }
    this.fieldUt = FIELD_UT_PER_COUNT * Math.hypot(c[0], c[1], c[2]);

    const [h, v] = this.horizontalAxes();
    const mh = rangeCentre(this.minA[h], this.maxA[h]);
    const mv = rangeCentre(this.minA[v], this.maxA[v]);
    const dh = c[h] - mh;
    const dv = c[v] - mv;
    if (dh === 0 && dv === 0) return;
    let angle = Math.atan2(dv, dh);
    if (angle < 0) angle += 2 * Math.PI;
    const bin = clamp(Math.floor((angle / (2 * Math.PI)) * AZIMUTH_BINS), 0, AZIMUTH_BINS - 1);
    this.bins[bin] = true;
  }

  coveragePercent(): number {
    const marked = this.bins.filter(Boolean).length;
    return Math.floor((100 * marked) / AZIMUTH_BINS);
  }

  /** max − min per axis; all 0 without samples. */
  ranges(): Vec3 {
    if (this.count === 0) return [0, 0, 0];
    return [this.maxA[0] - this.minA[0], this.maxA[1] - this.minA[1], this.maxA[2] - this.minA[2]];
  }

  /** The two axes that span the horizontal plane: all but the one with the smallest range. */
  horizontalAxes(): [number, number] {
    const dropped = indexOfSmallest(this.ranges());
    const kept = [0, 1, 2].filter((k) => k !== dropped);
    return [kept[0], kept[1]];
  }

  fit(): MagSolution | null {
    const count = this.count;
    if (count < 8) return null;
    const R = this.ranges();
    const rMax = Math.max(...R);
    const rMin = Math.min(...R);
    if (!(rMax > 0)) return null;
    const mode2d = !(rMin >= MODE_3D_RANGE_RATIO * rMax);
    const leftOut = mode2d ? indexOfSmallest(R) : -1;

    const active: boolean[] = [false, false, false];
    const offset: Vec3 = [0, 0, 0];
    const radius: Vec3 = [0, 0, 0];
    let radiusSum = 0;
    let activeCount = 0;
    for (let k = 0; k < 3; k++) {
      if (k === leftOut || !(R[k] > 0)) continue;
      active[k] = true;
      offset[k] = (this.maxA[k] + this.minA[k]) / 2;
      radius[k] = (this.maxA[k] - this.minA[k]) / 2;
      radiusSum += radius[k];
      activeCount++;
    }
    const meanRadius = activeCount > 0 ? radiusSum / activeCount : NaN;
    if (!(Number.isFinite(meanRadius) && meanRadius > 0)) return null;

    const scale: Vec3 = [1, 1, 1];
    for (let k = 0; k < 3; k++) {
      if (active[k] && radius[k] > 0) scale[k] = clamp(meanRadius / radius[k], SCALE_MIN, SCALE_MAX);
    }

    let rawSum = 0,
      rawSq = 0,
      corrSum = 0,
      corrSq = 0,
      fullSum = 0;
    const axes = [this.xs, this.ys, this.zs];
    for (let i = 0; i < count; i++) {
      let raw2 = 0,
        corr2 = 0,
        full2 = 0;
      for (let k = 0; k < 3; k++) {
        const d = axes[k][i] - offset[k];
        const e = d * scale[k];
        if (active[k]) {
          raw2 += d * d;
          corr2 += e * e;
        }
        full2 += e * e;
      }
      const raw = Math.sqrt(raw2),
        corr = Math.sqrt(corr2);
      rawSum += raw;
      rawSq += raw2;
      corrSum += corr;
      corrSq += corr2;
      fullSum += Math.sqrt(full2);
    }
    const [rawMean, rawSd] = meanAndDeviation(rawSum, rawSq, count);
    const [corrMean, corrSd] = meanAndDeviation(corrSum, corrSq, count);
    const fullMean = fullSum / count;

    const normRefMilliUt = clamp(roundHalfUp(fullMean * milliUtPerCount), 0, NORM_LIMIT_MILLI_UT);
    const hardIronMilliUt = offset.map((o) =>
      clamp(roundHalfUp(o * milliUtPerCount), -HARD_IRON_LIMIT_MILLI_UT, HARD_IRON_LIMIT_MILLI_UT),
    ) as Vec3;
    const diag = scale.map((s) => clamp(roundHalfUp(SOFT_IRON_UNIT * s), -SOFT_IRON_LIMIT_SCALED, SOFT_IRON_LIMIT_SCALED));
    const softIronScaled: Mat3 = [
      [diag[0], 0, 0],
      [0, diag[1], 0],
      [0, 0, diag[2]],
    ];
    const normTolMilliUt = clamp(roundHalfUp(NORM_TOLERANCE_RATIO * normRefMilliUt), 0, NORM_LIMIT_MILLI_UT);
    return {
      hardIronMilliUt,
      softIronScaled,
      normRefMilliUt,
      normTolMilliUt,
      cvBeforePercent: rawMean === 0 ? 0 : (100 * rawSd) / rawMean,
      cvAfterPercent: corrMean === 0 ? 0 : (100 * corrSd) / corrMean,
      coveragePercent: this.coveragePercent(),
      sampleCount: count,
      mode2d,
    };
  }
}
