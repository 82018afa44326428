import { describe, expect, it } from "vitest";
import { BUCKETS_PER_TIER, ChartHistory, type ChartWindow } from "./chartHistory";

const HOUR = 3_600_000;
const T0 = 1_800_000_000_000;

/** Feeds column 0 at `hz` from T0 for `ms`, the value from `at(t)`. */
function feed(h: ChartHistory, hz: number, ms: number, at: (t: number) => number | null, column = 0, from = T0): number {
  const step = 1000 / hz;
  let t = from;
  for (let i = 0; t < from + ms; i++, t = from + i * step) h.add(t, column, at(t - from));
  return from + ms;
}

function values(h: ChartHistory, window: ChartWindow, now: number, column = 0): (number | null | undefined)[] {
  return h.frame(window, now).columns[column];
}

function defined(vs: (number | null | undefined)[]): number[] {
  return vs.filter((v): v is number => typeof v === "number");
}

describe("chart history", () => {
  it.each([
    {
      name: "a one-sample spike in an hour at 20 Hz reaches every window that covers it",
      window: 2 as ChartWindow,
      run: (h: ChartHistory) => feed(h, 20, HOUR, (t) => (t === 1_800_000 ? 50 : t === 2_400_000 ? -20 : 1)),
      min: -20,
      max: 50,
    },
    {
      name: "the 10 min window keeps the last spike and forgets the older one",
      window: 1 as ChartWindow,
      run: (h: ChartHistory) => feed(h, 20, HOUR, (t) => (t === 1_800_000 ? 50 : t === HOUR - 120_000 ? -20 : 1)),
      min: -20,
      max: 1,
    },
    {
      name: "a fix change from float to fixed for one epoch shows in the 1 h chart",
      window: 2 as ChartWindow,
      run: (h: ChartHistory) => feed(h, 1, HOUR, (t) => (t === 1_000_000 ? 4 : 3)),
      min: 3,
      max: 4,
    },
  ])("$name", ({ window, run, min, max }) => {
    const h = new ChartHistory(1);
    const now = run(h);
    const vs = defined(values(h, window, now));
    expect(Math.min(...vs)).toBe(min);
    expect(Math.max(...vs)).toBe(max);
    expect(h.range(window, now, 0)).toEqual({ min, max });
  });

  it("draws every sample of the last minute at 20 Hz, in time order", () => {
    const h = new ChartHistory(1);
    const now = feed(h, 20, 120_000, (t) => t / 50);
    const f = h.frame(0, now);
    const vs = defined(f.columns[0]);
    // 1 min of 20 Hz is 1200 samples; the ring may hold one more from just before.
    expect(vs.length).toBeGreaterThanOrEqual(1200);
    expect(vs.length).toBeLessThanOrEqual(1201);
    expect(vs.at(-1)).toBe(119_950 / 50);
    for (let i = 1; i < vs.length; i++) expect(vs[i] - vs[i - 1]).toBe(1);
    for (let i = 1; i < f.xs.length; i++) expect(f.xs[i]).toBeGreaterThanOrEqual(f.xs[i - 1]);
    expect(f.xs[0] * 1000).toBeGreaterThanOrEqual(now - 60_000 - 50);
  });

  it("keeps the order of a bucket's extremes: a fall then a rise is drawn as min before max", () => {
    const h = new ChartHistory(1);
    // Inside one 3 s bucket: 5, then 9 (max), then 2 (min), then 4.
    [5, 9, 2, 4].forEach((v, i) => h.add(T0 + i * 500, 0, v));
    expect(defined(values(h, 2, T0 + 2000))).toEqual([9, 2]);
    h.clear();
    [5, 2, 9, 4].forEach((v, i) => h.add(T0 + i * 500, 0, v));
    expect(defined(values(h, 2, T0 + 2000))).toEqual([2, 9]);
  });

  it("breaks a column that fell silent and joins one that is only slower", () => {
    const h = new ChartHistory(2);
    // Column 0 at 20 Hz throughout; column 1 at 1 Hz, silent from 20 s to 40 s.
    for (let ms = 0; ms < 60_000; ms += 50) {
      h.add(T0 + ms, 0, 0);
      if (ms % 1000 === 0 && (ms < 20_000 || ms >= 40_000)) h.add(T0 + ms, 1, ms < 20_000 ? 7 : 8);
    }
    const f = h.frame(0, T0 + 60_000);
    const nulls = f.columns[1].flatMap((v, i) => (v === null ? [f.xs[i]] : []));
    expect(nulls).toHaveLength(1);
    expect(nulls[0]).toBeGreaterThan((T0 + 19_000) / 1000);
    expect(nulls[0]).toBeLessThan((T0 + 40_000) / 1000);
    expect(f.columns[0]).not.toContain(null);
  });

  it("holds memory and the points drawn fixed however long it runs and however fast", () => {
    const h = new ChartHistory(1);
    // Three hours at 50 Hz, then one more hour at 200 Hz.
    let now = feed(h, 50, 3 * HOUR, (t) => Math.sin(t / 1000));
    now = feed(h, 200, HOUR, (t) => Math.cos(t / 1000), 0, now);
    for (const w of [0, 1, 2] as ChartWindow[]) {
      const f = h.frame(w, now);
      expect(f.xs.length).toBeLessThanOrEqual(2 * BUCKETS_PER_TIER);
      expect(f.xs.length).toBeGreaterThan(BUCKETS_PER_TIER);
    }
    // The extremes of the whole hour survive 3 s buckets of 600 samples.
    const r = h.range(2, now, 0)!;
    expect(r.max).toBeCloseTo(1, 6);
    expect(r.min).toBeCloseTo(-1, 6);
  });

  it("drops what is not a number and keeps what it had", () => {
    const h = new ChartHistory(1);
    h.add(T0, 0, 1);
    h.add(T0 + 50, 0, null);
    h.add(T0 + 100, 0, Number.NaN);
    h.add(T0 + 150, 0, Number.POSITIVE_INFINITY);
    expect(defined(values(h, 0, T0 + 200))).toEqual([1]);
  });
});
