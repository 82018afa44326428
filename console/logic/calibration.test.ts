import fc from "fast-check";
import { describe, expect, it } from "vitest";
import {
  MagCalibrator,
  clamp,
  magMaxSamples,
  magQualityGrade,
  magZeroCount,
  milliUtPerCount,
  rangeCentre,
  roundHalfUp,
  type MagSolution,
  type Vec3,
} from "./calibration";
import { buildMagCalSetCommand } from "./protocol";

/** Small deterministic generator so every run sees the same noise. */
function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function gaussian(random: () => number): number {
  return Math.sqrt(-2 * Math.log(1 - random())) * Math.cos(2 * Math.PI * random());
}

interface Boat {
  offset: Vec3; // hard iron, counts
  scale: Vec3; // soft iron, per axis
  noise: number; // counts, standard deviation
}

/** Raw samples of a field seen through the boat's iron: raw = zero + offset + scale * field + noise. */
function rawSamples(boat: Boat, fields: Vec3[], seed = 1): Vec3[] {
  const random = mulberry32(seed);
  return fields.map(
    (f) => f.map((v, k) => Math.round(magZeroCount + boat.offset[k] + boat.scale[k] * v + boat.noise * gaussian(random))) as Vec3,
  );
}

const H = 3300; // horizontal field, counts (about 20 µT)
const Z = -7000; // vertical field, counts

/** One slow full turn on a level boat. */
function levelTurn(n: number): Vec3[] {
  return Array.from({ length: n }, (_, i) => {
    const a = (2 * Math.PI * i) / n;
    return [H * Math.cos(a), H * Math.sin(a), Z];
  });
}

/** Field directions spread over the whole sphere (the sensor tumbled), magnitude B. */
function sphere(n: number, B: number): Vec3[] {
  const golden = Math.PI * (3 - Math.sqrt(5));
  return Array.from({ length: n }, (_, i) => {
    const y = 1 - (2 * (i + 0.5)) / n;
    const r = Math.sqrt(1 - y * y);
    return [B * r * Math.cos(golden * i), B * y, B * r * Math.sin(golden * i)];
  });
}

function fitOf(samples: Vec3[]): { calibrator: MagCalibrator; solution: MagSolution | null } {
  const calibrator = new MagCalibrator();
  for (const s of samples) calibrator.add(s);
  return { calibrator, solution: calibrator.fit() };
}

const offsets: Vec3[] = [
  [0, 0, 0],
  [1500, -800, 300],
  [-4000, 2500, -1200],
];
const scales: Vec3[] = [
  [1, 1, 1],
  [1.2, 0.85, 1],
  [0.7, 1.3, 1.1],
];
// A sphere seen through these stays within the 3D ratio (smallest range ≥ 0.6 × largest).
const scales3d: Vec3[] = [
  [1, 1, 1],
  [1.2, 0.85, 1],
  [0.8, 1.25, 1.05],
];
const noises = [0, 15];
const sweepOf = (scaleSet: Vec3[]) =>
  offsets.flatMap((offset) => scaleSet.flatMap((scale) => noises.map((noise) => ({ offset, scale, noise }))));
const sweep = sweepOf(scales);
const label = (b: Boat) => `offset ${b.offset.join("/")} scale ${b.scale.join("/")} noise ${b.noise}`;

describe("fit recovers a simulated boat", () => {
  // Extremes of noisy samples move by a few standard deviations at most.
  const offsetTolerance = (b: Boat) => (1 + 4 * b.noise) * milliUtPerCount;

  it.each(sweep.map((b) => [label(b), b] as const))("2D, level full turn: %s", (_name, boat) => {
    const { calibrator, solution } = fitOf(rawSamples(boat, levelTurn(720)));
    expect(solution).not.toBeNull();
    const s = solution!;
    expect(s.mode2d).toBe(true);
    for (const k of [0, 1])
      expect(Math.abs(s.hardIronMilliUt[k] - boat.offset[k] * milliUtPerCount)).toBeLessThanOrEqual(offsetTolerance(boat));
    expect(s.hardIronMilliUt[2]).toBe(0);
    expect(s.softIronScaled[2][2]).toBe(1000000);
    // Corrected, both horizontal axes have the same radius: the mean of the two.
    const corrected = [0, 1].map((k) => (s.softIronScaled[k][k] / 1e6) * boat.scale[k] * H);
    const meanRadius = ((boat.scale[0] + boat.scale[1]) / 2) * H;
    for (const r of corrected) expect(Math.abs(r / meanRadius - 1)).toBeLessThan(0.01);
    expect(s.cvAfterPercent).toBeLessThan(boat.noise === 0 ? 0.1 : 1);
    if (boat.scale[0] !== boat.scale[1]) expect(s.cvBeforePercent).toBeGreaterThan(5 * s.cvAfterPercent);
    // The reference norm keeps the vertical field, uncorrected.
    const vertical = boat.offset[2] + boat.scale[2] * Z;
    const expectedNorm = Math.hypot(meanRadius, vertical) * milliUtPerCount;
    expect(Math.abs(s.normRefMilliUt / expectedNorm - 1)).toBeLessThan(0.01);
    expect(s.normTolMilliUt).toBe(roundHalfUp(0.25 * s.normRefMilliUt));
    // Bins keep the centre of their own moment, so the first quarter of the
    // turn, before the extremes are known, does not count everywhere.
    expect(s.coveragePercent).toBe(calibrator.coveragePercent());
    expect(s.coveragePercent).toBeGreaterThanOrEqual(75);
    expect(s.sampleCount).toBe(720);
  });

  it.each(sweepOf(scales3d).map((b) => [label(b), b] as const))("3D, field over the whole sphere: %s", (_name, boat) => {
    const B = 7600;
    const { solution } = fitOf(rawSamples(boat, sphere(2000, B), 7));
    const s = solution!;
    expect(s.mode2d).toBe(false);
    for (const k of [0, 1, 2]) {
      // Sphere sampling reaches each pole only approximately: allow 0.2 % of the radius more.
      const tol = offsetTolerance(boat) + 0.002 * B * boat.scale[k] * milliUtPerCount;
      expect(Math.abs(s.hardIronMilliUt[k] - boat.offset[k] * milliUtPerCount)).toBeLessThanOrEqual(tol);
    }
    const corrected = [0, 1, 2].map((k) => (s.softIronScaled[k][k] / 1e6) * boat.scale[k]);
    const mean = corrected.reduce((a, b) => a + b) / 3;
    for (const c of corrected) expect(Math.abs(c / mean - 1)).toBeLessThan(0.01);
    expect(s.cvAfterPercent).toBeLessThan(1.5);
  });
});

describe("fit edge cases", () => {
  it.each([
    ["no sample", []],
    ["7 different samples", levelTurn(7).map((f) => f.map((v) => Math.round(v + magZeroCount)) as Vec3)],
    ["all samples identical", Array.from({ length: 500 }, () => [131072 + 40, 131072 - 90, 131072 + 3] as Vec3)],
  ])("no solution with %s", (_name, samples) => {
    expect(fitOf(samples).solution).toBeNull();
  });

  it("clamps the scale of an axis a quarter of the mean radius to 2, not 4", () => {
    const samples = levelTurn(360).map(
      ([x, y]) => [magZeroCount + Math.round((7000 * x) / H), magZeroCount + Math.round((1000 * y) / H), magZeroCount] as Vec3,
    );
    const s = fitOf(samples).solution!;
    expect(s.mode2d).toBe(true);
    expect(s.softIronScaled[1][1]).toBe(2000000);
    expect(s.softIronScaled[0][0]).toBe(roundHalfUp(1e6 * (4000 / 7000)));
    expect(buildMagCalSetCommand(s)).toContain(" a11=2000000 ");
    expect(buildMagCalSetCommand(s)).toContain(" hz=0 ");
    expect(buildMagCalSetCommand(s)).toContain(" a22=1000000 ");
  });

  it.each([
    ["+0.5 count", 1001, -1000, 3],
    ["−0.5 count", 1000, -1001, -3],
  ])("an offset of %s is written as %i milli-microtesla", (_name, xMax, xMin, expected) => {
    const samples = levelTurn(64).map(
      ([x, y]) =>
        [
          magZeroCount + (x > 0 ? Math.round((xMax * x) / H) : Math.round((-xMin * x) / H)),
          magZeroCount + Math.round(y),
          magZeroCount + 5,
        ] as Vec3,
    );
    const s = fitOf(samples).solution!;
    expect(s.hardIronMilliUt[0]).toBe(expected);
  });

  it("keeps at most 8000 samples", () => {
    const calibrator = new MagCalibrator();
    const turn = rawSamples({ offset: [0, 0, 0], scale: [1, 1, 1], noise: 0 }, levelTurn(magMaxSamples + 1));
    for (const s of turn) calibrator.add(s);
    expect(calibrator.count).toBe(8000);
    expect(calibrator.fit()!.sampleCount).toBe(8000);
  });

  it("random samples give either no solution or finite values within the wire ranges", () => {
    const count = fc.integer({ min: 0, max: 262143 });
    fc.assert(
      fc.property(fc.array(fc.tuple(count, count, count), { maxLength: 60 }), (samples) => {
        const { solution } = fitOf(samples as Vec3[]);
        if (solution === null) return;
        const numbers = [
          ...solution.hardIronMilliUt,
          ...solution.softIronScaled.flat(),
          solution.normRefMilliUt,
          solution.normTolMilliUt,
          solution.cvBeforePercent,
          solution.cvAfterPercent,
        ];
        for (const n of numbers) expect(Number.isFinite(n)).toBe(true);
        for (const h of solution.hardIronMilliUt) expect(Math.abs(h)).toBeLessThanOrEqual(500000);
        for (let k = 0; k < 3; k++) {
          expect(solution.softIronScaled[k][k]).toBeGreaterThanOrEqual(500000);
          expect(solution.softIronScaled[k][k]).toBeLessThanOrEqual(2000000);
        }
        expect(solution.normRefMilliUt).toBeLessThanOrEqual(200000);
      }),
      { numRuns: 300 },
    );
  });
});

describe("samples, axes and coverage", () => {
  /** Centred sample (x, y, z) as raw counts. */
  const raw = (x: number, y: number, z: number): Vec3 => [x + magZeroCount, y + magZeroCount, z + magZeroCount];

  it("starts with no range, axes 1 and 2, and a field strength of the last sample", () => {
    const c = new MagCalibrator();
    expect(c.ranges()).toEqual([0, 0, 0]);
    expect(c.horizontalAxes()).toEqual([1, 2]);
    c.add(raw(3000, 4000, 0));
    expect(c.lastFieldUt).toBeCloseTo(0.006104 * 5000, 9);
    expect(c.horizontalAxes()).toEqual([1, 2]);
    c.add(raw(-3000, 4000, 100));
    expect(c.ranges()).toEqual([6000, 0, 100]);
    expect(c.horizontalAxes()).toEqual([0, 2]);
  });

  it.each([
    [-3, 0, -1],
    [0, 3, 1],
    [-3, -1, -2],
    [5, 6, 5],
  ])("the centre of %i..%i is %i (truncated toward zero)", (min, max, centre) => {
    expect(rangeCentre(min, max)).toBe(centre);
  });

  /** Marks bins 6, 12 and 18 (the first sample marks none), then one sample at the centre of each given bin. */
  function ring(bins: number[]): MagCalibrator {
    const c = new MagCalibrator();
    const R = 5000;
    for (const [x, y] of [
      [R, 0],
      [-R, 0],
      [0, R],
      [0, -R],
    ])
      c.add(raw(x, y, 0));
    for (const b of bins) {
      const a = ((b + 0.5) * 2 * Math.PI) / 24;
      c.add(raw(Math.round(0.9 * R * Math.cos(a)), Math.round(0.9 * R * Math.sin(a)), 0));
    }
    return c;
  }

  it.each([
    [[], 12],
    [[0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 13, 13, 14, 15], 70],
    [[0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 13, 14, 15, 16], 75],
    [[0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 19], 83],
    [[...Array(24).keys()], 100],
  ])("bins %j on top of 6, 12 and 18 give %i %% coverage", (bins, coverage) => {
    expect(ring(bins).coveragePercent()).toBe(coverage);
  });

  it("a sample exactly at the horizontal centre marks no bin", () => {
    const c = ring([]);
    c.add(raw(0, 0, 0));
    expect(c.coveragePercent()).toBe(12); // atan2(0, 0) would have marked bin 0
    c.add(raw(1, 0, 0));
    expect(c.coveragePercent()).toBe(16);
  });
});

describe("grade and rounding", () => {
  const withQuality = (cvAfterPercent: number, coveragePercent: number) => ({ cvAfterPercent, coveragePercent }) as MagSolution;
  it.each([
    [3, 83, "Bonne"],
    [3, 80, "Bonne"],
    [3.01, 80, "Correcte"],
    [2, 79, "Correcte"],
    [6, 75, "Correcte"],
    [6.01, 90, "Faible"],
    [2, 74, "Faible"],
    [0.5, 50, "Faible"],
  ])("variation %d %% with coverage %i %% is %s", (cv, coverage, grade) => {
    expect(magQualityGrade(withQuality(cv, coverage))).toBe(grade);
  });

  it.each([
    [2.5, 3],
    [-2.5, -2],
    [3.05, 3],
    [-3.05, -3],
    [-0.4, 0],
    [0.49999999999999994, 0],
  ])("roundHalfUp(%d) = %d", (value, expected) => {
    expect(Object.is(roundHalfUp(value), expected)).toBe(true);
  });

  it.each([
    [5, 0, 10, 5],
    [-1, 0, 10, 0],
    [11, 0, 10, 10],
  ])("clamp(%d, %d, %d) = %d", (v, lo, hi, expected) => {
    expect(clamp(v, lo, hi)).toBe(expected);
  });
});
