// Jump scrolling for a flooded log. When lines arrive faster than the log can
// show them (more new lines at a display update than rows in sight), every
// row in sight is replaced at each update and none can be read: the log is
// just moving text. Each of those updates still costs the web engine a
// repaint of the whole log, which is most of what a flooded terminal costs.
// Like a terminal that jump-scrolls, the log then moves at most every
// JUMP_INTERVAL_MS; as soon as the lines slow down to what it can show, it
// follows every update again. The newest lines are never dropped: a held
// update is shown when its interval ends, even if nothing else arrives.
//
// Whether the log is flooded is a matter of rate, not of how often the page
// redraws: more lines within FLOOD_WINDOW_MS than rows in sight, however many
// updates brought them (the screens redraw on every display frame, so a
// flood comes as many small updates).

import { useEffect, useReducer, useRef } from "react";
import { realClock, type PacerClock } from "./displayPacer";

/** Shortest time between two updates of a flooded log. */
export const JUMP_INTERVAL_MS = 250;

/** More new lines than rows in sight within this long flood the log: each line would be gone before it could be read. */
export const FLOOD_WINDOW_MS = 100;

/** The timers the hook needs; the display pacer's clock serves. */
export type JumpClock = Pick<PacerClock, "now" | "setTimeout" | "clearTimeout">;

interface Line {
  readonly id: number;
}

/** How many lines of `next` come after the last line of `shown` (ids grow with time). */
export function linesAfter(shown: readonly Line[], next: readonly Line[]): number {
  return linesAfterId(shown.length > 0 ? shown[shown.length - 1].id : -Infinity, next);
}

function linesAfterId(lastId: number, next: readonly Line[]): number {
  let lo = 0;
  let hi = next.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (next[mid].id > lastId) hi = mid;
    else lo = mid + 1;
  }
  return next.length - lo;
}

/**
 * The list to draw now: `lines` itself, or, while the log is flooded (more
 * than `rowsInSight` new lines since the last list drawn, or within the last
 * FLOOD_WINDOW_MS) less than `intervalMs` after the last list drawn for the
 * same `view` (filter, follow state...), that earlier list until the
 * interval is over. A change of view, and the first lines of an empty log,
 * are always drawn at once.
 */
export function useJumpScroll<T extends Line>(
  lines: readonly T[],
  view: string,
  rowsInSight: number,
  intervalMs = JUMP_INTERVAL_MS,
  clock: JumpClock = realClock,
): readonly T[] {
  const drawn = useRef<{ lines: readonly T[]; view: string; at: number } | null>(null);
  const arrivals = useRef<{ at: number; lastId: number }[]>([]);
  const [, redraw] = useReducer((n: number) => n + 1, 0);

  const now = clock.now();
  const newestId = lines.length > 0 ? lines[lines.length - 1].id : -Infinity;
  const seen = arrivals.current;
  if (seen.length === 0 || seen[seen.length - 1].lastId !== newestId) seen.push({ at: now, lastId: newestId });
  // Keep the last arrival before the window as its baseline, and those after.
  while (seen.length > 2 && seen[1].at <= now - FLOOD_WINDOW_MS) seen.shift();
  const linesInWindow = linesAfterId(seen[0].lastId, lines);

  const last = drawn.current;
  let releaseAt: number | null = null;
  if (
    last !== null &&
    last.view === view &&
    last.lines !== lines &&
    last.lines.length > 0 &&
    now - last.at < intervalMs &&
    (linesAfter(last.lines, lines) > rowsInSight || linesInWindow > rowsInSight)
  )
    releaseAt = last.at + intervalMs;
  const result = releaseAt !== null && last !== null ? last.lines : lines;

  useEffect(() => {
    if (releaseAt === null) {
      if (drawn.current?.lines !== result || drawn.current.view !== view) drawn.current = { lines: result, view, at: clock.now() };
      return;
    }
    const handle = clock.setTimeout(redraw, Math.max(0, releaseAt - clock.now()));
    return () => clock.clearTimeout(handle);
  });
  return result;
}
