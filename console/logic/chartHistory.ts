// The live charts' memory: a few columns of numbers on one time axis, kept
// for the last hour in a fixed amount of memory.
//
// Samples go into three tiers at once, each a ring of time buckets:
//
//   tier   bucket   ring      covers   drawn for the window
//   0       50 ms   1201      ≥ 1 min  1 min
//   1      500 ms   1201     ≥ 10 min  10 min
//   2        3 s    1201      ≥ 1 h    1 h
//
// A bucket keeps, per column, the smallest and the largest value that fell
// into it and which of the two came first, so a spike lasting one sample
// still reaches the 1 h chart. At the antenna's 20 Hz one sample fills one
// tier-0 bucket: the 1 min chart shows every sample. A bucket is drawn as
// two points (its first and its last sample's times carry the two extremes
// in the order they happened), or one when it holds one sample, so a window
// is at most 2 × 1201 points plus its gap markers, whatever the rate.
//
// Memory, fixed from the first sample on: per tier 1201 × (3 + 2 × columns)
// doubles and 1201 × columns flag bytes (0.58 MB for the eight attitude
// columns, 0.45 MB for the six epoch ones), plus the reused output arrays,
// at most 3 × 1201 points per column and tier (0.78 MB and 0.6 MB); with the
// precision plot's 36 000 epochs (1.2 MB) the live data hold under 4 MB,
// whatever the rate and however long the program runs.
//
// A column that is silent for longer than its gap (say, a heading source
// that stopped) is drawn broken there rather than joined across the
// silence. Columns that are merely slower than the others (a 1 Hz heading
// beside 20 Hz roll) are joined: their missing points are `undefined`,
// which the charting library spans, and a break is a `null`.

export interface ChartTier {
  bucketMs: number;
  /** The window this tier draws. */
  windowMs: number;
}

export const CHART_TIERS: readonly ChartTier[] = [
  { bucketMs: 50, windowMs: 60_000 },
  { bucketMs: 500, windowMs: 600_000 },
  { bucketMs: 3000, windowMs: 3_600_000 },
];

/** Buckets per tier: enough for its window with every bucket filled. */
export const BUCKETS_PER_TIER = 1201;

/** A column silent this long, or ten buckets of the drawn tier if longer, is drawn broken. */
export const CHART_GAP_MS = 5000;

export type ChartWindow = 0 | 1 | 2;

/** What a chart draws: times in seconds, then one array per column. */
export interface ChartFrame {
  xs: number[];
  columns: (number | null | undefined)[][];
}

const HAS = 1;
const MIN_FIRST = 2;
const GAP_BEFORE = 4;

class Tier {
  // Allocated with the first bucket: the engine clears a new typed array's
  // memory as it makes it, and a program that has not met an antenna yet
  // needs none of it (1 MB over the two histories).
  keys = new Float64Array(0);
  tFirst = new Float64Array(0);
  tLast = new Float64Array(0);
  vMin = new Float64Array(0);
  vMax = new Float64Array(0);
  flags = new Uint8Array(0);
  /** Index of the newest bucket; -1 while empty. */
  head = -1;
  size = 0;

  constructor(
    readonly bucketMs: number,
    readonly columns: number,
  ) {}

  private allocate(): void {
    this.keys = new Float64Array(BUCKETS_PER_TIER);
    this.tFirst = new Float64Array(BUCKETS_PER_TIER);
    this.tLast = new Float64Array(BUCKETS_PER_TIER);
    this.vMin = new Float64Array(BUCKETS_PER_TIER * this.columns);
    this.vMax = new Float64Array(BUCKETS_PER_TIER * this.columns);
    this.flags = new Uint8Array(BUCKETS_PER_TIER * this.columns);
  }

  clear(): void {
    this.head = -1;
    this.size = 0;
  }

  /** The bucket for time `t`: the newest one, or a new one after it (a clock that went back stays in the newest). */
  bucketAt(t: number): number {
    const key = Math.floor(t / this.bucketMs);
    if (this.head >= 0 && key <= this.keys[this.head]) {
      if (t > this.tLast[this.head]) this.tLast[this.head] = t;
      return this.head;
    }
    if (this.keys.length === 0) this.allocate();
    const b = (this.head + 1) % BUCKETS_PER_TIER;
    this.head = b;
    if (this.size < BUCKETS_PER_TIER) this.size++;
    this.keys[b] = key;
    this.tFirst[b] = t;
    this.tLast[b] = t;
    this.flags.fill(0, b * this.columns, (b + 1) * this.columns);
    return b;
  }

  put(b: number, column: number, value: number, gapBefore: boolean): void {
    const i = b * this.columns + column;
    const f = this.flags[i];
    if ((f & HAS) === 0) {
      this.vMin[i] = value;
      this.vMax[i] = value;
      this.flags[i] = HAS | MIN_FIRST | (gapBefore ? GAP_BEFORE : 0);
      return;
    }
    // The later of the two extremes is the one set last.
    if (value < this.vMin[i]) {
      this.vMin[i] = value;
      this.flags[i] = f & ~MIN_FIRST;
    } else if (value > this.vMax[i]) {
      this.vMax[i] = value;
      this.flags[i] = f | MIN_FIRST;
    }
  }
}

/**
 * A group of columns sampled on one clock (the receiver's epochs, or its
 * attitude sentences). Values are added one column at a time; columns not
 * given a value at some time simply have none there.
 */
export class ChartHistory {
  private readonly tiers: Tier[];
  private readonly lastSeen: Float64Array;
  private readonly frames: ChartFrame[];
  /** Bumped on every change, so a chart can tell it has nothing new to draw. */
  version = 0;

  constructor(readonly columns: number) {
    this.tiers = CHART_TIERS.map((t) => new Tier(t.bucketMs, columns));
    // NaN: never seen (nothing to break from); -Infinity: break at the next value.
    this.lastSeen = new Float64Array(columns).fill(Number.NaN);
    this.frames = CHART_TIERS.map(() => ({
      xs: [],
      columns: Array.from({ length: columns }, () => []),
    }));
  }

  /** Adds `value` for `column` at `t` (ms); null or a non-finite number is no value and is dropped. */
  add(t: number, column: number, value: number | null): void {
    if (value === null || !Number.isFinite(value)) return;
    const last = this.lastSeen[column];
    this.lastSeen[column] = t;
    for (const tier of this.tiers) {
      const gapMs = Math.max(CHART_GAP_MS, 10 * tier.bucketMs);
      tier.put(tier.bucketAt(t), column, value, t - last > gapMs);
    }
    this.version++;
  }

  /** Every column is broken at the next value it gets (the link went, or the source changed). */
  breakAll(): void {
    for (let c = 0; c < this.columns; c++) if (!Number.isNaN(this.lastSeen[c])) this.lastSeen[c] = -Infinity;
  }

  clear(): void {
    for (const tier of this.tiers) tier.clear();
    this.lastSeen.fill(Number.NaN);
    this.version++;
  }

  /**
   * The points of the last `window` up to `now` (ms). The arrays are reused
   * by the next call for the same window: draw them before asking again.
   */
  frame(window: ChartWindow, now: number): ChartFrame {
    const tier = this.tiers[window];
    const from = now - CHART_TIERS[window].windowMs;
    const out = this.frames[window];
    const xs = out.xs;
    const cols = out.columns;
    let n = 0;
    const C = this.columns;
    const start = (tier.head - tier.size + 1 + BUCKETS_PER_TIER) % BUCKETS_PER_TIER;
    for (let k = 0; k < tier.size; k++) {
      const b = (start + k) % BUCKETS_PER_TIER;
      const t1 = tier.tFirst[b];
      const t2 = tier.tLast[b];
      if (t2 < from) continue;
      const base = b * C;
      let gap = false;
      for (let c = 0; c < C; c++) if ((tier.flags[base + c] & GAP_BEFORE) !== 0) gap = true;
      if (gap) {
        xs[n] = (t1 - 1) / 1000;
        for (let c = 0; c < C; c++) cols[c][n] = (tier.flags[base + c] & GAP_BEFORE) !== 0 ? null : undefined;
        n++;
      }
      // Two points unless the bucket holds a single value per column at one time.
      let two = t2 > t1;
      for (let c = 0; c < C && !two; c++) two = tier.vMin[base + c] !== tier.vMax[base + c] && (tier.flags[base + c] & HAS) !== 0;
      xs[n] = t1 / 1000;
      if (two) xs[n + 1] = t2 / 1000;
      for (let c = 0; c < C; c++) {
        const i = base + c;
        const f = tier.flags[i];
        const col = cols[c];
        if ((f & HAS) === 0) {
          col[n] = undefined;
          if (two) col[n + 1] = undefined;
          continue;
        }
        const minFirst = (f & MIN_FIRST) !== 0;
        col[n] = minFirst ? tier.vMin[i] : tier.vMax[i];
        if (two) col[n + 1] = minFirst ? tier.vMax[i] : tier.vMin[i];
      }
      n += two ? 2 : 1;
    }
    xs.length = n;
    for (const col of cols) col.length = n;
    return out;
  }

  /** The extremes over the last `window` of one column, from its buckets (null when it has no value there). */
  range(window: ChartWindow, now: number, column: number): { min: number; max: number } | null {
    const tier = this.tiers[window];
    const from = now - CHART_TIERS[window].windowMs;
    let min = Infinity;
    let max = -Infinity;
    for (let k = 0; k < tier.size; k++) {
      const b = (tier.head - k + BUCKETS_PER_TIER) % BUCKETS_PER_TIER;
      if (tier.tLast[b] < from) break;
      const i = b * this.columns + column;
      if ((tier.flags[i] & HAS) === 0) continue;
      if (tier.vMin[i] < min) min = tier.vMin[i];
      if (tier.vMax[i] > max) max = tier.vMax[i];
    }
    return min <= max ? { min, max } : null;
  }
}
