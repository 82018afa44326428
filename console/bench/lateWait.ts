// Whether a timer of the page that fired over 50 ms late was held by the
// page's own work or by the machine, from what the scheduler saw of the
// page's main thread meanwhile (see threadSchedule.ts).

export interface LateWait {
  lateMs: number;
  runMs: number | null;
  waitMs: number | null;
  calls: Record<string, number> | null;
  /** Time the hypervisor stole from the thread's CPU while it was neither running nor waiting. */
  stolenMs: number | null;
  /** How late the schedule sampler's own timer was at worst over the wait. */
  samplerLateMs: number | null;
}

/** Why a late wait was not the page's own work, or null when it was. */
export function lateWaitCause(w: LateWait): "cpu wait" | "stolen time" | "idle loop" | "machine stall" | null {
  // What is left of the lateness once `ms` of it is set aside: at most 50 ms.
  const explainedBy = (ms: number) => w.lateMs - ms <= 50;
  if (w.runMs === null || w.waitMs === null || w.calls === null) return null; // no sample covered it
  if (explainedBy(w.waitMs)) return "cpu wait";
  // Time the hypervisor did not run the thread's CPU is the machine's, as a
  // wait for a CPU is.
  if (w.stolenMs !== null && explainedBy(w.waitMs + w.stolenMs)) return "stolen time";
  const states = Object.keys(w.calls);
  if (w.runMs < 50 && states.join() === "poll") return "idle loop";
  // The sampler, a timer of another process, was held as long as the page's
  // timer while the page's thread hardly ran and never waited on a lock:
  // the machine stopped both.
  if (w.runMs < 50 && w.samplerLateMs !== null && !states.includes("futex") && explainedBy(w.samplerLateMs)) return "machine stall";
  return null;
}
