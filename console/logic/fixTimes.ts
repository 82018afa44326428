// How long the receiver took to fix, and how it held, over one link session
// (from the link coming up to now), from its GGA epochs:
//
//   first fix        from the link coming up to the first epoch with a
//                    position fix (GGA quality 1 to 5);
//   to float, fixed  from the moment corrections start reaching the antenna
//                    to the first epoch in RTK float or better (quality 5 or
//                    4), and in RTK fixed (4). Measured for each run of
//                    corrections: the first after the user starts a stream
//                    ("start"), and each one after an interruption
//                    ("resume": no frame for CORRECTION_GAP_MS, or a failed
//                    stream that restarted by itself). A run that ends before
//                    a fix leaves it unreached;
//   shares           the session's time in each fix type: each epoch's fix
//                    holds until the next epoch, for at most EPOCH_HOLD_MS;
//                    the rest, and the time before the first epoch, is no fix;
//   longest fixed    the longest stretch of consecutive RTK fixed epochs
//                    (broken by another fix or a silence of EPOCH_HOLD_MS);
//   timeline         the fix type over the session, as merged segments (the
//                    last TIMELINE_SEGMENTS of them).

/** Corrections are interrupted once no frame has reached the antenna for this long. */
export const CORRECTION_GAP_MS = 10_000;
/** An epoch's fix stands for at most this long without a next epoch. */
export const EPOCH_HOLD_MS = 5000;
export const TIMELINE_SEGMENTS = 2048;

const NO_FIX = "Aucun";

export interface CorrectionRun {
  kind: "start" | "resume";
  /** When corrections started reaching the antenna (ms). */
  at: number;
  /** From `at` to the first float-or-better epoch; null until then. */
  toFloatMs: number | null;
  toFixedMs: number | null;
  /** False once this run was interrupted. */
  open: boolean;
}

export interface FixSegment {
  /** The fix label, as the decoder gives it ("RTK fixé", "GNSS", "Aucun", …). */
  fix: string;
  start: number;
  end: number;
}

export interface FixTimeFigures {
  sessionStart: number;
  /** Null before the first fix. */
  firstFixMs: number | null;
  /** The newest run last. */
  runs: readonly CorrectionRun[];
  /** Milliseconds per fix label; they add up to the session's length. */
  shares: ReadonlyMap<string, number>;
  sessionMs: number;
  longestFixedMs: number;
  timeline: readonly FixSegment[];
}

/** Best first: how the screens order the shares. */
export const FIX_ORDER: readonly string[] = [
  "RTK fixé",
  "RTK flottant",
  "DGNSS",
  "PPS",
  "GNSS",
  "Estimé",
  "Manuel",
  "Simulation",
  "Invalide",
  NO_FIX,
];

const MAX_RUNS = 64;

export class FixTimes {
  private start: number | null = null;
  private firstFix: number | null = null;
  private runs: CorrectionRun[] = [];
  private shares = new Map<string, number>();
  private timeline: FixSegment[] = [];
  private lastT: number | null = null;
  private lastFix = NO_FIX;
  private fixedSince: number | null = null;
  private longestFixed = 0;
  private flowing = false;
  private nextRunIsStart = true;
  version = 0;

  /** A new session: the link came up at `t`. */
  linkUp(t: number): void {
    this.start = t;
    this.firstFix = null;
    this.runs = [];
    this.shares = new Map();
    this.timeline = [];
    this.lastT = t;
    this.lastFix = NO_FIX;
    this.fixedSince = null;
    this.longestFixed = 0;
    this.flowing = false;
    this.version++;
  }

  /** The user stopped the stream: the next corrections are a new start. */
  streamStopped(): void {
    this.nextRunIsStart = true;
    this.flowing = false;
    const run = this.runs.at(-1);
    if (run) run.open = false;
  }

  /**
   * One epoch at `t`: its fix label and GGA quality, and when the newest
   * correction frame reached the antenna (null: none, or no stream).
   */
  epoch(t: number, fix: string, quality: number | null, lastCorrectionAt: number | null): void {
    if (this.start === null) this.linkUp(t);
    this.hold(t);
    this.corrections(t, lastCorrectionAt);
    if (this.firstFix === null && quality !== null && quality >= 1 && quality <= 5) this.firstFix = t;
    const run = this.runs.at(-1);
    if (run?.open) {
      if (run.toFloatMs === null && (quality === 4 || quality === 5)) run.toFloatMs = Math.max(0, t - run.at);
      if (run.toFixedMs === null && quality === 4) run.toFixedMs = Math.max(0, t - run.at);
    }
    if (fix === "RTK fixé") this.fixedSince ??= t;
    else this.fixedSince = null;
    this.lastFix = fix;
    this.lastT = t;
    this.extendTimeline(fix, t, t);
    this.version++;
  }

  figures(): FixTimeFigures {
    const start = this.start ?? 0;
    let sessionMs = 0;
    for (const ms of this.shares.values()) sessionMs += ms;
    return {
      sessionStart: start,
      firstFixMs: this.firstFix === null ? null : this.firstFix - start,
      runs: this.runs,
      shares: this.shares,
      sessionMs,
      longestFixedMs: this.longestFixed,
      timeline: this.timeline,
    };
  }

  /** The time since the previous epoch goes to its fix (up to the hold), the rest to no fix. */
  private hold(t: number): void {
    const last = this.lastT ?? t;
    const dt = Math.max(0, t - last);
    const held = Math.min(dt, EPOCH_HOLD_MS);
    this.addShare(this.lastFix, held);
    if (dt > held) {
      this.addShare(NO_FIX, dt - held);
      this.extendTimeline(this.lastFix, last, last + held);
      this.extendTimeline(NO_FIX, last + held, t);
      if (this.fixedSince !== null) this.noteFixed(last + held);
      this.fixedSince = null;
      this.lastFix = NO_FIX;
    } else {
      this.extendTimeline(this.lastFix, last, t);
      if (this.fixedSince !== null) this.noteFixed(t);
    }
  }

  private noteFixed(until: number): void {
    if (this.fixedSince !== null) this.longestFixed = Math.max(this.longestFixed, until - this.fixedSince);
  }

  private addShare(fix: string, ms: number): void {
    if (ms > 0) this.shares.set(fix, (this.shares.get(fix) ?? 0) + ms);
  }

  private corrections(t: number, lastAt: number | null): void {
    const flowing = lastAt !== null && t - lastAt <= CORRECTION_GAP_MS;
    if (flowing && !this.flowing && lastAt !== null) {
      this.runs.push({ kind: this.nextRunIsStart ? "start" : "resume", at: lastAt, toFloatMs: null, toFixedMs: null, open: true });
      if (this.runs.length > MAX_RUNS) this.runs.shift();
      this.nextRunIsStart = false;
    } else if (!flowing && this.flowing) {
      const run = this.runs.at(-1);
      if (run) run.open = false;
    }
    this.flowing = flowing;
  }

  private extendTimeline(fix: string, from: number, to: number): void {
    const last = this.timeline.at(-1);
    if (last && last.fix === fix && from <= last.end) {
      last.end = Math.max(last.end, to);
      return;
    }
    if (last && from < last.end) from = last.end;
    if (to < from) return;
    this.timeline.push({ fix, start: from, end: to });
    if (this.timeline.length > TIMELINE_SEGMENTS) this.timeline.shift();
  }
}
