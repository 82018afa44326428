// Position precision against figures PROJ and numpy computed for the same
// captures (fixtures/precision-reference.py), through the decoder's epochs.

import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { LiveHistory } from "./liveHistory";
import { FIX_CLASSES, PRECISION_CAPACITY, PositionPrecision, percentile, type FixClass } from "./positionPrecision";
import { TelemetryDecoder } from "./telemetry";

type Figures = { count: number; cep50: number; cep95: number; drms2: number; sigmaE: number; sigmaN: number; sigmaU: number };
const reference = JSON.parse(readFileSync(new URL("./fixtures/precision-reference.json", import.meta.url), "utf8")) as Record<
  string,
  Partial<Record<FixClass, Figures>>
>;

/** Decodes a capture line by line, one second apart, into a LiveHistory. */
function replay(name: string): LiveHistory {
  let now = 1_800_000_000_000;
  const live = new LiveHistory({ now: () => now, streamClock: () => null, satellites: () => [] });
  const decoder = new TelemetryDecoder({ now: () => now, observer: live });
  const text = readFileSync(new URL(`./fixtures/${name}`, import.meta.url), "latin1");
  for (const line of text.split("\n")) {
    decoder.pushText(line + "\n");
    now += 1000;
  }
  return live;
}

const MM = 0.001;

describe("position precision", () => {
  const cases = Object.entries(reference).flatMap(([file, classes]) =>
    Object.entries(classes).map(([fixClass, want]) => ({ file, fixClass: fixClass as FixClass, want: want })),
  );

  it.each(cases)("$file, $fixClass: the figures match the independent reference to 1 mm", ({ file, fixClass, want }) => {
    const got = replay(file).precision.stats(fixClass)!;
    expect(got.count).toBe(want.count);
    for (const key of ["cep50", "cep95", "drms2", "sigmaE", "sigmaN", "sigmaU"] as const) {
      expect(Math.abs(got[key] - want[key]), key).toBeLessThan(MM);
    }
  });

  it("keeps fix types apart: the fixed figures ignore the float-era samples, which the plot shows metres away", () => {
    // The capture has ten DGNSS epochs, then four RTK fixed ones about 7 m away.
    const p = replay("nmea-fuzzy-cases.log").precision;
    expect(p.current).toBe("rtkFixed");
    const fixed = p.stats()!;
    expect(fixed.cep95).toBeLessThan(0.01);
    const scatter = p.scatter()!;
    const k = FIX_CLASSES.indexOf("dgnss");
    const far = scatter.east[k].map((e, i) => Math.hypot(e, scatter.north[k][i]));
    expect(Math.min(...far)).toBeGreaterThan(4);
    expect(scatter.east[FIX_CLASSES.indexOf("rtkFixed")]).toHaveLength(4);
    expect(scatter.extent).toBeGreaterThan(4);
  });

  it("measures from a fixed reference: identical samples 10 m west of it are 10 m off with no spread", () => {
    const p = new PositionPrecision();
    const lat = 52.85;
    const lon = 5.31;
    for (let i = 0; i < 20; i++) p.add(i * 1000, 4, lat, lon, 40);
    // 10 m of longitude at this latitude, on the ellipsoid (radius of the parallel).
    const a = 6378137;
    const e2 = 0.00669437999014;
    const phi = (lat * Math.PI) / 180;
    const parallel = (a * Math.cos(phi)) / Math.sqrt(1 - e2 * Math.sin(phi) ** 2);
    p.setReference({ lat, lon: lon + ((10 / parallel) * 180) / Math.PI, h: 40 });
    const s = p.stats()!;
    expect(s.cep50).toBeCloseTo(10, 3);
    expect(s.cep95).toBeCloseTo(10, 3);
    expect(s.sigmaE).toBeLessThan(1e-6);
    expect(s.spanMs).toBe(19_000);
    const scatter = p.scatter()!;
    expect(scatter.east[0][0]).toBeCloseTo(-10, 3);
    // Back to the running mean.
    p.setReference(null);
    expect(p.stats()!.cep95).toBeLessThan(1e-6);
  });

  it("fixes the reference at the current mean, keeps it over a reset, and holds a fixed number of samples", () => {
    const p = new PositionPrecision();
    for (let i = 0; i < PRECISION_CAPACITY + 500; i++) p.add(i, 5, 45 + (i % 7) * 1e-7, 7, 300);
    const counts = p.counts();
    expect(counts.rtkFloat).toBe(PRECISION_CAPACITY);
    expect(p.fixReferenceHere()).toBe(true);
    const ref = p.reference!;
    p.reset();
    expect(p.stats()).toBeNull();
    expect(p.reference).toEqual(ref);
    expect(p.fixReferenceHere()).toBe(false);
  });

  it.each([
    { values: [1], p: 0.5, want: 1 },
    { values: [1, 2], p: 0.5, want: 1.5 },
    { values: [0, 10, 20, 40], p: 0.75, want: 25 },
    { values: [], p: 0.5, want: Number.NaN },
  ])("percentile $p of $values is $want", ({ values, p, want }) => {
    expect(percentile(values, p)).toBe(want);
  });
});
