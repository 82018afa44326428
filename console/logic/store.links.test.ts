// What a link starts belongs to it: the correction stream's automatic start
// and restart, the connection test, the receiver's position and age handed
// to a caster, the calibration capture and the replay clock. Nothing of a
// replay reaches a caster, and nothing of one link carries into the next.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { advance, deferred, makeRig, serialState, settle, terminalTexts, type Rig, type RigOptions } from "./storeTestKit";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 16, 12, 0, 0));
  vi.spyOn(Math, "random").mockReturnValue(0.5);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const CASTER = { providerId: "custom", host: "caster.local", port: 2101, mountPoint: "NEAR", username: "boat" };
const REPLAY = "replay:2026-12-16_10-42-05";
/** A GGA with a differential age of 2.5 s and a valid checksum. */
const GGA = "$GNGGA,003956.00,4552.65403,S,17030.00668,E,4,12,0.64,14.2,M,1.8,M,2.5,0001*7B";

function rigWith(settings: Record<string, unknown> = {}, options: RigOptions = {}): Rig {
  return makeRig({ ...options, stored: { "stelo.rtk": JSON.stringify({ ...CASTER, ...settings }), ...options.stored } });
}

const starts = (rig: Rig) => rig.bridge.callsOf("ntrip_start");
const receive = (rig: Rig, text: string) => rig.bridge.emit("serial-data", { text, bytes: text.length });
const ntripState = (rig: Rig, state: string, message = "") => rig.bridge.emit("ntrip-state", { state, message });

async function openReplay(rig: Rig): Promise<void> {
  await rig.store.getState().connect(REPLAY);
  serialState(rig.bridge, "connected");
}

async function openAntenna(rig: Rig): Promise<void> {
  await rig.store.getState().connect("/dev/rfcomm0");
  serialState(rig.bridge, "connected");
}

describe("the stream's start waits for the saved password", () => {
  it("an automatic or a manual start sent while the keyring is locked goes out once it answers, with the password", async () => {
    for (const start of ["auto", "manual"] as const) {
      const keyring = deferred<string>();
      const rig = rigWith({ autoStart: start === "auto" }, { script: (b) => b.on("credential_get", () => keyring.promise) });
      await settle();
      await openAntenna(rig);
      if (start === "manual") void rig.store.getState().rtkStart();
      await advance(1200);
      expect(starts(rig)).toEqual([]);
      expect(rig.store.getState().rtkState).toEqual({ kind: "connecting" });
      keyring.resolve("s3cret");
      await settle();
      expect(starts(rig)).toHaveLength(1);
      expect(starts(rig)[0].settings).toMatchObject({ mountPoint: "NEAR", password: "s3cret" });
    }
  });

  it("a start still waiting when the link goes, or Stop is pressed, never reaches the host", async () => {
    for (const cancel of ["link lost", "stop"] as const) {
      const keyring = deferred<string>();
      const rig = rigWith({ autoStart: true }, { script: (b) => b.on("credential_get", () => keyring.promise) });
      await settle();
      await openAntenna(rig);
      await advance(1200);
      if (cancel === "link lost") serialState(rig.bridge, "disconnected");
      else await rig.store.getState().rtkStop();
      expect(rig.store.getState().rtkState).toEqual({ kind: "idle" });
      keyring.resolve("s3cret");
      await advance(5000);
      expect(starts(rig)).toEqual([]);
    }
  });
});

describe("the automatic start is cancelled by whatever makes it wrong", () => {
  it.each([
    ["the link lost inside the delay", async (rig: Rig) => serialState(rig.bridge, "disconnected"), 0],
    [
      "the option unticked",
      async (rig: Rig) => rig.store.getState().setRtkSettings({ ...rig.store.getState().rtkSettings, autoStart: false }),
      0,
    ],
    ["a manual start", async (rig: Rig) => rig.store.getState().rtkStart(), 1],
    [
      "a flapping link (one start for the link that stayed)",
      async (rig: Rig) => {
        serialState(rig.bridge, "disconnected");
        serialState(rig.bridge, "connected");
      },
      1,
    ],
    ["a replay opened", async (rig: Rig) => openReplay(rig), 0],
  ])("%s", async (_name, act, expected) => {
    const rig = rigWith({ autoStart: true });
    await settle();
    await openAntenna(rig);
    await advance(600);
    await act(rig);
    await advance(5000);
    expect(starts(rig)).toHaveLength(expected);
  });
});

describe("a replay never feeds a caster", () => {
  it("opening a replay stops a stream the user started, with a notice; no GGA, no restart, no start", async () => {
    const rig = rigWith();
    await settle();
    await openAntenna(rig);
    await rig.store.getState().rtkStart();
    ntripState(rig, "connected", "ok");
    await openReplay(rig);
    expect(rig.bridge.callsOf("ntrip_stop")).toHaveLength(1);
    expect(terminalTexts(rig.store).some((t) => t.includes("le flux de corrections est arrêté"))).toBe(true);
    ntripState(rig, "stopped", "Flux RTK arrêté");

    receive(rig, GGA + "\r\n");
    ntripState(rig, "error", "Flux RTCM terminé"); // a late error of the old stream
    expect(rig.store.getState().rtkState).not.toHaveProperty("restart");
    await rig.store.getState().rtkStart();
    expect(rig.store.getState().rtkState).toEqual({
      kind: "error",
      message: "Lecture d'un enregistrement : aucune correction n'est transmise",
    });
    await advance(300_000);
    expect(starts(rig)).toHaveLength(1);
    expect(rig.bridge.callsOf("ntrip_set_gga").filter((a) => a.line !== null)).toEqual([]);
  });

  it("the recording's position and differential age are gone once the antenna is back", async () => {
    const rig = rigWith();
    await settle();
    await openReplay(rig);
    receive(rig, GGA + "\r\n");
    expect(rig.store.getState().receiverCorrectionAgeS).toBe(2.5);
    serialState(rig.bridge, "error", "Lien rompu: Fin de l'enregistrement");
    expect(rig.store.getState().receiverCorrectionAgeS).toBeNull();
    await openAntenna(rig);
    await rig.store.getState().rtkStart();
    ntripState(rig, "connected", "ok");
    await advance(5000);
    expect(rig.bridge.callsOf("ntrip_set_gga").map((a) => a.line)).toEqual([null, null]);
  });

  it("a damaged GGA, or one glued from two halves across a seek, is not taken", async () => {
    const rig = rigWith();
    await settle();
    await openReplay(rig);
    receive(rig, GGA.replace("2.5,", "3.5,") + "\r\n");
    expect(rig.store.getState().receiverCorrectionAgeS).toBeNull();
    // Half a line, then a seek: what follows starts a new line.
    receive(rig, GGA.slice(0, 40));
    await rig.store.getState().seekReplay(30_000);
    receive(rig, GGA.slice(40) + "\r\n");
    expect(rig.store.getState().receiverCorrectionAgeS).toBeNull();
    expect(terminalTexts(rig.store)).not.toContain(GGA);
    receive(rig, GGA + "\r\n");
    expect(rig.store.getState().receiverCorrectionAgeS).toBe(2.5);
  });
});

describe("a restart and a test belong to the stream they were made for", () => {
  it("an edit during the countdown cancels the restart and says so; an untouched one restarts with the failed stream's settings", async () => {
    const rig = rigWith();
    await settle();
    await openAntenna(rig);
    await rig.store.getState().rtkStart();
    ntripState(rig, "connected", "ok");
    ntripState(rig, "error", "Flux RTCM terminé");
    rig.store.getState().setRtkSettings({ ...rig.store.getState().rtkSettings, autoStart: true }); // not the caster's
    await advance(2000);
    expect(starts(rig)).toHaveLength(2);
    expect(starts(rig)[1].settings).toMatchObject({ mountPoint: "NEAR" });

    ntripState(rig, "connected", "ok");
    ntripState(rig, "error", "Flux RTCM terminé");
    rig.store.getState().setRtkSettings({ ...rig.store.getState().rtkSettings, mountPoint: "NE" });
    expect(rig.store.getState().rtkState).toEqual({ kind: "error", message: "Flux RTCM terminé" });
    expect(terminalTexts(rig.store).at(-1)).toBe("— Corrections RTK : Réglages du caster modifiés : nouvelle tentative annulée");
    await advance(300_000);
    expect(starts(rig)).toHaveLength(2);
  });

  it("a test answered after a stream started leaves the stream's state and counters alone", async () => {
    for (const answer of ["success", "failure"] as const) {
      const test = deferred<string>();
      const rig = rigWith({}, { script: (b) => b.on("ntrip_test", () => test.promise) });
      await settle();
      await openAntenna(rig);
      const testing = rig.store.getState().rtkTest();
      await rig.store.getState().rtkStart();
      ntripState(rig, "connected", "ok");
      if (answer === "success") test.resolve("Connexion acceptée par le caster");
      else test.reject("Aucune réponse du caster");
      await testing;
      expect(rig.store.getState().rtkState.kind).toBe("streaming");
      rig.bridge.emit("ntrip-stats", {
        correctionsBytes: 900,
        forwardedBytes: 900,
        ggaSentCount: 1,
        lastCorrectionAgeMs: 200,
        crcErrors: 0,
      });
      expect(rig.store.getState().rtkState).toMatchObject({ kind: "streaming", correctionsBytes: 900 });
      expect(rig.store.getState().rtkDataUsage.monthBytes).toBe(900);
    }
  });
});

describe("a calibration and a replay clock belong to their link", () => {
  const sample = (x: number) => `$PMMCR,${x},${-x},${x >> 1}\r\n`;

  it("a capture started on a replay does not go on with the antenna's samples", async () => {
    const rig = rigWith();
    await settle();
    await openReplay(rig);
    await rig.store.getState().magStart();
    for (let i = 0; i < 50; i++) receive(rig, sample(100 + i));
    expect(rig.store.getState().mag.samples).toBe(50);
    await openAntenna(rig);
    for (let i = 0; i < 30; i++) receive(rig, sample(200 + i));
    expect(rig.store.getState().mag).toMatchObject({ phase: "idle", samples: 0, solution: null });
  });

  it.each([
    ["the replay's end", (rig: Rig) => serialState(rig.bridge, "error", "Lien rompu: Fin de l'enregistrement")],
    [
      "a failed connection to the antenna",
      async (rig: Rig) => {
        rig.bridge.fail("connect_serial", "Port introuvable");
        await rig.store.getState().connect("/dev/rfcomm0");
      },
    ],
  ])("no replay clock is left after %s", async (_name, act) => {
    const rig = rigWith();
    await settle();
    await openReplay(rig);
    expect(rig.store.getState().replay).not.toBeNull();
    await act(rig);
    expect(rig.store.getState().replay).toBeNull();
  });
});

describe("nothing outlives its link", () => {
  type Step = (rig: Rig) => unknown;
  const up: Step = (rig) => openAntenna(rig);
  const lost: Step = (rig) => serialState(rig.bridge, "disconnected");
  const wait =
    (ms: number): Step =>
    () =>
      advance(ms);
  const start: Step = (rig) => rig.store.getState().rtkStart();
  const accepted: Step = (rig) => ntripState(rig, "connected", "ok");
  const failed: Step = (rig) => ntripState(rig, "error", "Flux RTCM terminé");
  const gga: Step = (rig) => receive(rig, GGA + "\r\n");
  const capture: Step = async (rig) => {
    await rig.store.getState().magStart();
    for (let i = 0; i < 20; i++) receive(rig, `$PMMCR,${100 + i},${-i},${i}\r\n`);
  };
  const stats =
    (bytes: number): Step =>
    (rig) =>
      rig.bridge.emit("ntrip-stats", { correctionsBytes: bytes, forwardedBytes: 0, ggaSentCount: 0, lastCorrectionAgeMs: 0, crcErrors: 0 });
  const clock =
    (date: Date): Step =>
    () =>
      vi.setSystemTime(date);
  const editMountpoint: Step = (rig) => rig.store.getState().setRtkSettings({ ...rig.store.getState().rtkSettings, mountPoint: "OTHER" });
  const pendingTest = deferred<string>();
  const test: Step = (rig) => void rig.store.getState().rtkTest();
  const testAnswers: Step = async () => {
    pendingTest.resolve("Connexion acceptée par le caster");
    await settle();
  };

  // Each sequence ends its link (lost, or replaced by a replay); `stops`
  // says whether the stream of that link must have been stopped with it.
  it.each<[string, Record<string, unknown>, Step[], { starts: number; stops: number; month?: string }]>([
    ["auto-start, then the link goes", { autoStart: true }, [up, wait(1200), accepted, gga, capture, lost], { starts: 1, stops: 1 }],
    ["auto-start pending when the link goes", { autoStart: true }, [up, wait(600), gga, lost], { starts: 0, stops: 0 }],
    ["auto-start and a flapping link", { autoStart: true }, [up, wait(600), lost, up, wait(600), lost], { starts: 0, stops: 0 }],
    ["manual start, failure, the link goes in the countdown", {}, [up, start, accepted, failed, lost], { starts: 1, stops: 0 }],
    ["manual start beside a pending auto-start", { autoStart: true }, [up, wait(300), start, accepted, lost], { starts: 1, stops: 1 }],
    [
      "a test overtaken by the auto-start",
      { autoStart: true },
      [up, test, wait(1200), accepted, testAnswers, lost],
      { starts: 1, stops: 1 },
    ],
    ["a replay opened over a manual stream and a capture", {}, [up, start, accepted, gga, capture, openReplay], { starts: 1, stops: 1 }],
    ["a replay opened while a restart waits", {}, [up, start, accepted, failed, openReplay], { starts: 1, stops: 1 }],
    [
      "an edit in the countdown, then the link goes",
      {},
      [up, start, accepted, failed, editMountpoint, wait(10_000), lost],
      { starts: 1, stops: 0 },
    ],
    [
      "the clock jumps a month ahead during an automatic stream, then back",
      { autoStart: true },
      [up, wait(1200), accepted, stats(1000), clock(new Date(2027, 0, 10)), stats(1500), lost, clock(new Date(2026, 11, 16))],
      { starts: 1, stops: 1, month: "2027-01" },
    ],
  ])("%s", async (_name, settings, steps, expected) => {
    const rig = rigWith(settings, { script: (b) => b.on("ntrip_test", () => pendingTest.promise) });
    await settle();
    for (const step of steps) await step(rig);
    const ended = rig.bridge.calls.length;
    await advance(600_000);

    const state = rig.store.getState();
    expect(starts(rig)).toHaveLength(expected.starts);
    expect(rig.bridge.callsOf("ntrip_stop")).toHaveLength(expected.stops);
    // No start, restart or hand-over of the old link's position came after its end.
    const after = rig.bridge.calls.slice(ended);
    expect(after.filter((c) => c.command === "ntrip_start")).toEqual([]);
    expect(after.filter((c) => c.command === "ntrip_set_gga" && c.args.line !== null)).toEqual([]);
    expect(state.rtkState).not.toHaveProperty("restart");
    expect(state.rtkState.kind === "success" || state.rtkState.kind === "testing").toBe(false);
    expect(state.receiverCorrectionAgeS).toBeNull();
    expect(state.mag).toMatchObject({ phase: "idle", samples: 0, solution: null });
    // A replay clock only for the replay that is the new link, from its start.
    expect(state.replay).toEqual(state.connection.kind === "connected" ? { positionMs: 0, durationMs: 0, speed: 1, paused: false } : null);
    if (expected.month) expect(state.rtkDataUsage).toEqual({ month: expected.month, monthBytes: 500 });
  });
});
