// How fresh the corrections are, at both ends: the age of the last frame
// handed to the antenna, and the differential age the receiver itself
// reports in its GGA sentence. Also the data the caster sent, per stream
// and per calendar month, for users who pay per megabyte.

export type CorrectionHealth = "good" | "warning" | "error";

/** Under this the corrections are fresh. */
export const CORRECTION_AGE_WARNING_MS = 5_000;
/** Over this the corrections are late. */
export const CORRECTION_AGE_ERROR_MS = 30_000;

export function correctionHealth(ageMs: number): CorrectionHealth {
  if (ageMs > CORRECTION_AGE_ERROR_MS) return "error";
  if (ageMs >= CORRECTION_AGE_WARNING_MS) return "warning";
  return "good";
}

export function correctionHealthColor(health: CorrectionHealth): string {
  return health === "good" ? "var(--success)" : health === "warning" ? "var(--warning)" : "var(--error)";
}

/**
 * The differential age in seconds from a GGA sentence (field 13), or null
 * when the sentence carries none (no differential fix).
 */
export function ggaDifferentialAge(line: string): number | null {
  const star = line.indexOf("*");
  const body = star >= 0 ? line.slice(0, star) : line;
  const fields = body.split(",");
  if (fields.length < 14 || !/^\$..GGA$/.test(fields[0])) return null;
  const text = fields[13].trim();
  if (!/^\d+(\.\d+)?$/.test(text)) return null;
  return Number(text);
}

/** The moment the last frame reached the antenna, on the console's clock. */
export function lastInjectionAt(receivedAt: number, ageMs: number | null): number | null {
  return ageMs === null ? null : receivedAt - ageMs;
}

// ---- data used ----------------------------------------------------------------

export interface DataUsage {
  /** "YYYY-MM", local time. */
  month: string;
  monthBytes: number;
}

export function monthOf(ms: number): string {
  const d = new Date(ms);
  const m = d.getMonth() + 1;
  return `${d.getFullYear()}-${m < 10 ? "0" : ""}${m}`;
}

const MONTH_PATTERN = /^\d{4}-(0[1-9]|1[0-2])$/;

/**
 * The stored form, rolled to the month of `now`; anything unreadable starts
 * the month from zero. A total stored for a later month than the clock's is
 * kept as it is: the clock is more likely wrong than the file, and dropping
 * the total would lose it for good once the clock is set right.
 */
export function parseDataUsage(stored: string | null, now: number): DataUsage {
  try {
    const value: unknown = stored === null ? null : JSON.parse(stored);
    if (typeof value === "object" && value !== null) {
      const v = value as Record<string, unknown>;
      if (
        typeof v.month === "string" &&
        MONTH_PATTERN.test(v.month) &&
        typeof v.monthBytes === "number" &&
        Number.isFinite(v.monthBytes) &&
        v.monthBytes >= 0
      )
        return rollDataUsage({ month: v.month, monthBytes: v.monthBytes }, now);
    }
  } catch {
    // Unreadable: counted again from zero.
  }
  return { month: monthOf(now), monthBytes: 0 };
}

/** The usage as of `now`: a later month starts from zero; a clock behind the counted month changes nothing. */
export function rollDataUsage(usage: DataUsage, now: number): DataUsage {
  const month = monthOf(now);
  return month > usage.month ? { month, monthBytes: 0 } : usage;
}

/** Adds `bytes` received at `now`; a new month starts from zero. */
export function addDataUsage(usage: DataUsage, bytes: number, now: number): DataUsage {
  const current = rollDataUsage(usage, now);
  return { month: current.month, monthBytes: current.monthBytes + Math.max(0, bytes) };
}

/** The counter set back to zero, in the month it counts now. */
export function resetDataUsage(usage: DataUsage, now: number): DataUsage {
  return { month: rollDataUsage(usage, now).month, monthBytes: 0 };
}
