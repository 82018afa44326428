// Marks on the page's timeline for the start-up bench, which splits process
// start → first paint into the steps the page takes: its script evaluated,
// the host's preferences in, the first render committed. A mark costs a few
// microseconds and is made once.

import { useLayoutEffect } from "react";

export type StartupStep = "evaluated" | "preferences" | "committed";

export const STARTUP_MARK_PREFIX = "stelo:";

export function markStartup(step: StartupStep): void {
  if (typeof performance === "undefined" || typeof performance.mark !== "function") return;
  if (performance.getEntriesByName(STARTUP_MARK_PREFIX + step, "mark").length > 0) return;
  performance.mark(STARTUP_MARK_PREFIX + step);
}

/** Marks the first commit of the component that calls it (the first frame follows). */
export function useFirstCommitMark(): void {
  useLayoutEffect(() => markStartup("committed"), []);
}
