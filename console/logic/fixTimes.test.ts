// Times to fix over a replayed session whose fix history and correction
// stream are known, through the store as the host's events reach it.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EPOCH_HOLD_MS, FixTimes } from "./fixTimes";
import { advance, makeRig, serialState, settle, type Rig } from "./storeTestKit";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 16, 12, 0, 0));
});
afterEach(() => {
  vi.useRealTimers();
});

function gga(quality: number): string {
  const body = `GNGGA,120000.00,4552.65403,S,17030.00668,E,${quality},12,0.64,14.2,M,1.8,M,,`;
  let x = 0;
  for (const ch of body) x ^= ch.charCodeAt(0);
  return `$${body}*${x.toString(16).toUpperCase().padStart(2, "0")}\r\n`;
}

/** The receiver's fix quality at second t of the session. */
function qualityAt(t: number): number {
  if (t < 8) return 0;
  if (t < 30) return 1;
  if (t < 45) return 5;
  if (t < 80) return 4;
  if (t < 96) return 5;
  return 4;
}

/** Corrections reach the antenna at 21–60 s and again from 85 s (nothing in between). */
const injecting = (t: number) => (t >= 21 && t <= 60) || t >= 85;

const stats = { correctionsBytes: 0, forwardedBytes: 0, ggaSentCount: 0, lastCorrectionAgeMs: 0, crcErrors: 0, lastInjectionAgeMs: 0 };

async function session(rig: Rig, from: number, to: number): Promise<void> {
  for (let t = from; t <= to; t++) {
    await advance(1000);
    if (t === 20) {
      await rig.store.getState().rtkStart();
      rig.bridge.emit("ntrip-state", { state: "connected", message: "ok" });
    }
    if (injecting(t)) rig.bridge.emit("ntrip-stats", stats);
    const line = gga(qualityAt(t));
    rig.bridge.emit("serial-data", { text: line, bytes: line.length });
  }
}

const S = 1000;

describe("times to fix", () => {
  it("measures first fix, float and fixed after the stream starts and after it comes back, shares and the longest fix", async () => {
    const rig = makeRig({
      stored: { "stelo.rtk": JSON.stringify({ providerId: "custom", host: "caster.local", port: 2101, mountPoint: "M" }) },
    });
    await settle();
    serialState(rig.bridge, "connected");
    await session(rig, 1, 120);

    const f = rig.store.live.fixTimes.figures();
    expect(f.firstFixMs).toBe(8 * S);
    expect(f.runs.map(({ kind, toFloatMs, toFixedMs }) => ({ kind, toFloatMs, toFixedMs }))).toEqual([
      { kind: "start", toFloatMs: 9 * S, toFixedMs: 24 * S },
      { kind: "resume", toFloatMs: 0, toFixedMs: 11 * S },
    ]);
    expect(f.longestFixedMs).toBe(35 * S);
    expect(f.sessionMs).toBe(120 * S);
    expect(Object.fromEntries(f.shares)).toEqual({ Aucun: 8 * S, GNSS: 22 * S, "RTK flottant": 31 * S, "RTK fixé": 59 * S });
    const timeline = f.timeline.map((s) => [s.fix, (s.start - f.sessionStart) / S, (s.end - f.sessionStart) / S]);
    expect(timeline).toEqual([
      ["Aucun", 0, 8],
      ["GNSS", 8, 30],
      ["RTK flottant", 30, 45],
      ["RTK fixé", 45, 80],
      ["RTK flottant", 80, 96],
      ["RTK fixé", 96, 120],
    ]);

    // The user stops and starts again: a new start. The link comes back: a new session.
    await rig.store.getState().rtkStop();
    rig.bridge.emit("ntrip-state", { state: "stopped", message: "" });
    await advance(1000);
    rig.bridge.emit("ntrip-state", { state: "connected", message: "ok" });
    rig.bridge.emit("ntrip-stats", stats);
    rig.bridge.emit("serial-data", { text: gga(4), bytes: 80 });
    expect(rig.store.live.fixTimes.figures().runs.at(-1)).toMatchObject({ kind: "start", toFixedMs: 0 });

    serialState(rig.bridge, "error", "Lien perdu");
    await advance(30_000);
    serialState(rig.bridge, "connected");
    await advance(3000);
    rig.bridge.emit("serial-data", { text: gga(2), bytes: 80 });
    const again = rig.store.live.fixTimes.figures();
    expect(again.firstFixMs).toBe(3 * S);
    expect(again.runs).toEqual([]);
  });

  it("counts a silent receiver as no fix beyond a few seconds, and a silence ends a fixed stretch", () => {
    const f = new FixTimes();
    f.linkUp(0);
    for (const t of [0, 1, 2, 3]) f.epoch(t * S, "RTK fixé", 4, null);
    // Twenty seconds with nothing, then fixed again for two.
    for (const t of [23, 24, 25]) f.epoch(t * S, "RTK fixé", 4, null);
    const got = f.figures();
    const hold = EPOCH_HOLD_MS;
    expect(got.shares.get("RTK fixé")).toBe(3 * S + hold + 2 * S);
    expect(got.shares.get("Aucun")).toBe(20 * S - hold);
    expect(got.longestFixedMs).toBe(3 * S + hold);
    expect(got.firstFixMs).toBe(0);
  });
});
