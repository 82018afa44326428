// Texts of distances and durations on the precision and fix-time cards.

import { formatNumber } from "./format";
import { NO_VALUE } from "./widgets";

/** Centimetres under a metre, metres under a kilometre, then kilometres. */
export function formatDistance(m: number | null): string {
  if (m === null || !Number.isFinite(m)) return NO_VALUE;
  if (m < 1) return formatNumber(m * 100, 1) + " cm";
  if (m < 1000) return formatNumber(m, 2) + " m";
  return formatNumber(m / 1000, 2) + " km";
}

/** "12,3 s", "4 min 05 s", "1 h 02 min". */
export function formatDuration(ms: number | null): string {
  if (ms === null || !Number.isFinite(ms)) return NO_VALUE;
  const s = ms / 1000;
  if (s < 60) return formatNumber(s, 1) + " s";
  const whole = Math.floor(s);
  const pad = (n: number) => String(n).padStart(2, "0");
  if (whole < 3600) return `${Math.floor(whole / 60)} min ${pad(whole % 60)} s`;
  return `${Math.floor(whole / 3600)} h ${pad(Math.floor((whole % 3600) / 60))} min`;
}

/** The half-width of the plot: the 1-2-5 step at or above 1.1 × the extent, from 1 cm to 5 km. */
export function plotExtent(extent: number): number {
  const want = Math.max(0.01, extent * 1.1);
  for (let decade = 0.01; decade <= 1000; decade *= 10) {
    for (const m of [1, 2, 5]) {
      const r = Math.round(decade * m * 100) / 100;
      if (r >= want) return r;
    }
  }
  return 5000;
}
