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

describe("replay", () => {
  async function replayRig() {
    const rig = makeRig({ stored: { "stelo.autoReconnect": "1", "stelo.port": "/dev/rfcomm0" } });
    await settle();
    await rig.store.getState().connect("replay:2026-12-16_10-42-05");
    rig.bridge.emit("serial-state", { state: "connected", message: null });
    rig.bridge.calls.length = 0;
    return rig;
  }

  it("is announced read-only, refuses configuration writes and never becomes the stored port", async () => {
    const rig = await replayRig();
    expect(rig.storage.getItem("stelo.port")).toBe("/dev/rfcomm0");
    expect(terminalTexts(rig.store).at(-1)).toBe("— Lecture d'un enregistrement : les commandes saisies ne sont pas transmises");
    await rig.store.getState().setAttitudeFilter("smooth");
    await rig.store.getState().resetFirmwareDefaults();
    expect(rig.bridge.sentLines()).toEqual([]);
    expect(terminalTexts(rig.store).at(-1)).toBe("— Lecture d'un enregistrement : la configuration de l'antenne ne peut pas être modifiée");
    // A typed command is shown as sent.
    await rig.store.getState().sendMessage("INFO");
    expect(rig.store.getState().consoleMessages.at(-1)).toMatchObject({ text: "INFO", isSent: true });
  });

  it("ends like a lost link but without reconnecting", async () => {
    const rig = await replayRig();
    rig.bridge.emit("serial-state", { state: "error", message: "Lien rompu: Fin de l'enregistrement" });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(rig.bridge.callsOf("connect_serial")).toEqual([]);
    expect(rig.store.getState().connection).toEqual({ kind: "error", message: "Lien rompu: Fin de l'enregistrement" });
  });

  it("follows the replay's clock and steers it", async () => {
    const rig = await replayRig();
    rig.bridge.on("replay_speed", (a) => ({ positionMs: 1000, durationMs: 60000, speed: a.speed, paused: false }));
    rig.bridge.emit("replay-state", { positionMs: 500, durationMs: 60000, speed: 1, paused: false });
    expect(rig.store.getState().replay).toEqual({ positionMs: 500, durationMs: 60000, speed: 1, paused: false });
    await rig.store.getState().setReplaySpeed(16);
    expect(rig.bridge.callsOf("replay_speed")).toEqual([{ speed: 16 }]);
    expect(rig.store.getState().replay?.speed).toBe(16);
  });
});
