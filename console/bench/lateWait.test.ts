import { describe, expect, it } from "vitest";
import { lateWaitCause, type LateWait } from "./lateWait";

const wait = (w: Partial<LateWait>): LateWait => ({
  lateMs: 80,
  runMs: 10,
  waitMs: 0,
  calls: { running: 2 },
  stolenMs: 0,
  samplerLateMs: 0,
  ...w,
});

describe("lateWaitCause", () => {
  it.each<[string, Partial<LateWait>, ReturnType<typeof lateWaitCause>]>([
    ["no sample covered the wait", { runMs: null, waitMs: null, calls: null, stolenMs: null }, null],
    ["the thread ran all through it", { runMs: 75 }, null],
    ["waiting for a CPU leaves 50 ms", { runMs: 45, waitMs: 30 }, "cpu wait"],
    ["waiting for a CPU leaves 51 ms", { runMs: 45, waitMs: 29 }, null],
    ["stolen time with the wait leaves 50 ms", { runMs: 45, waitMs: 10, stolenMs: 20 }, "stolen time"],
    ["stolen time with the wait leaves 60 ms", { runMs: 45, waitMs: 10, stolenMs: 10 }, null],
    ["no steal read", { runMs: 45, waitMs: 10, stolenMs: null }, null],
    ["idle in poll at every sample", { calls: { poll: 4 } }, "idle loop"],
    ["idle in poll, but ran 50 ms", { runMs: 50, calls: { poll: 4 } }, null],
    ["the sampler was as late, the thread hardly ran", { samplerLateMs: 40 }, "machine stall"],
    ["the sampler was as late, but the thread waited on a lock", { samplerLateMs: 40, calls: { futex: 3 } }, null],
    ["the sampler was on time", { samplerLateMs: 5 }, null],
  ])("%s", (_name, w, cause) => {
    expect(lateWaitCause(wait(w))).toBe(cause);
  });
});
