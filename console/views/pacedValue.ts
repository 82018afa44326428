// A running count (bytes received, sent) changes with every chunk of a
// stream, up to once a display frame, and each change repaints its card:
// more often than anyone can read a number go by. Such a value is shown at
// most every COUNTER_INTERVAL_MS; a change within the interval waits for its
// end and is then shown even if nothing else changes. The antenna's own
// readings are not held: they follow the antenna.

import { useEffect, useReducer, useRef } from "react";
import { realClock } from "./displayPacer";
import type { JumpClock } from "./jumpScroll";

/** Shortest time between two changes of a shown count. */
export const COUNTER_INTERVAL_MS = 100;

/** `value`, or the value shown last while that was less than `intervalMs` ago. */
export function usePacedValue<T>(value: T, intervalMs = COUNTER_INTERVAL_MS, clock: JumpClock = realClock): T {
  const shown = useRef<{ value: T; at: number } | null>(null);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const last = shown.current;
  const releaseAt = last !== null && !Object.is(last.value, value) && clock.now() - last.at < intervalMs ? last.at + intervalMs : null;
  const result = releaseAt !== null ? last!.value : value;

  useEffect(() => {
    if (releaseAt === null) {
      if (shown.current === null || !Object.is(shown.current.value, result)) shown.current = { value: result, at: clock.now() };
      return;
    }
    const handle = clock.setTimeout(redraw, Math.max(0, releaseAt - clock.now()));
    return () => clock.clearTimeout(handle);
  });
  return result;
}
