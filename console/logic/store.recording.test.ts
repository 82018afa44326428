import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeRig, settle, terminalTexts } from "./storeTestKit";
import { formatElapsed, readRecordingState } from "./recordings";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const RUNNING = { active: true, id: "2026-12-16_10-42-05", elapsedMs: 3000, bytes: 4096, droppedBytes: 0, message: null };

describe("recording", () => {
  it("tells the host to record every connection before the first one, when the preference is on", async () => {
    const rig = makeRig({
      stored: { "stelo.port": "/dev/rfcomm0", "stelo.autoReconnect": "1", "stelo.recordEveryConnection": "1" },
    });
    await settle();
    const order = rig.bridge.calls.map((c) => c.command);
    expect(order.indexOf("recording_auto")).toBeGreaterThanOrEqual(0);
    expect(order.indexOf("recording_auto")).toBeLessThan(order.indexOf("connect_serial"));
    expect(rig.bridge.callsOf("recording_auto")).toEqual([{ enabled: true }]);

    rig.store.getState().setRecordEveryConnection(false);
    expect(rig.storage.getItem("stelo.recordEveryConnection")).toBe("0");
    expect(rig.bridge.callsOf("recording_auto").at(-1)).toEqual({ enabled: false });
  });

  it("follows the host's events, says once why a recording ended and refreshes the list", async () => {
    const rig = makeRig({ script: (b) => b.on("recording_list", () => [{ id: RUNNING.id, durationMs: 3000, bytes: 4096 }]) });
    await settle();
    rig.bridge.emit("recording-state", RUNNING);
    expect(rig.store.getState().recording).toEqual(RUNNING);
    await settle();
    expect(rig.store.getState().recordings.map((r) => r.id)).toEqual([RUNNING.id]);

    const full = "Enregistrement arrêté: disque plein (write: File too large)";
    rig.bridge.emit("recording-state", { ...RUNNING, active: false, message: full });
    rig.bridge.emit("recording-state", { ...RUNNING, active: false, message: full });
    expect(rig.store.getState().recording.active).toBe(false);
    expect(terminalTexts(rig.store).filter((t) => t.includes(full))).toHaveLength(1);
  });

  it("reports a refused start in the terminal", async () => {
    const rig = makeRig({ script: (b) => b.fail("recording_start", "Aucun port connecte") });
    await settle();
    await rig.store.getState().startRecording();
    expect(terminalTexts(rig.store).at(-1)).toBe("— Enregistrement impossible : Aucun port connecte");
  });

  it.each([
    ["nothing", null, false, 0],
    ["negative sizes", { active: true, bytes: -5, elapsedMs: "x" }, true, 0],
    ["a running recording", RUNNING, true, 4096],
  ])("reads %s safely", (_name, raw, active, bytes) => {
    const state = readRecordingState(raw);
    expect(state.active).toBe(active);
    expect(state.bytes).toBe(bytes);
  });

  it.each([
    [0, "00:00"],
    [61_500, "01:01"],
    [3_725_000, "1:02:05"],
  ])("shows %d ms as %s", (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });
});
