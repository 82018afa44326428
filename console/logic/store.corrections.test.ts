// The correction stream kept alive: automatic restart with back-off, the
// mountpoint browser's table, correction age and data used.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { addDataUsage, correctionHealth, ggaDifferentialAge, parseDataUsage } from "./correctionHealth";
import { isRetryable, restartDelayMs } from "./correctionRestart";
import { browseRows, greatCircleKm, readSourcetable, type MountpointEntry } from "./sourcetable";
import { advance, makeRig, serialState, settle, type Rig } from "./storeTestKit";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 16, 12, 0, 0));
  // Jitter at its middle: every delay is the nominal one.
  vi.spyOn(Math, "random").mockReturnValue(0.5);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const CASTER = { providerId: "custom", host: "caster.local", port: 2101, mountPoint: "NEAR" };

async function streamingRig(settings: Record<string, unknown> = {}): Promise<Rig> {
  const rig = makeRig({ stored: { "stelo.rtk": JSON.stringify({ ...CASTER, ...settings }) } });
  await settle();
  serialState(rig.bridge, "connected");
  await rig.store.getState().rtkStart();
  rig.bridge.emit("ntrip-state", { state: "connected", message: "Connexion acceptée par le caster" });
  return rig;
}

const starts = (rig: Rig) => rig.bridge.callsOf("ntrip_start").length;
const fail = (rig: Rig, message: string) => rig.bridge.emit("ntrip-state", { state: "error", message });

describe("restart policy", () => {
  it("doubles from 2 s to 120 s, with at most 20 % jitter either way", () => {
    const nominal = [2_000, 4_000, 8_000, 16_000, 32_000, 64_000, 120_000, 120_000];
    nominal.forEach((ms, i) => {
      expect(restartDelayMs(i + 1, () => 0.5)).toBe(ms);
      expect(restartDelayMs(i + 1, () => 0)).toBe(Math.round(ms * 0.8));
      expect(restartDelayMs(i + 1, () => 0.999999)).toBeLessThanOrEqual(Math.round(ms * 1.2));
    });
    expect(restartDelayMs(1000, () => 0.5)).toBe(120_000);
  });

  it.each([
    ["Flux RTCM terminé", true],
    ["Flux RTCM interrompu: Connection reset by peer", true],
    ["Connexion impossible au caster: Connection refused", true],
    ["Serveur introuvable", true],
    ["Aucune réponse du caster", true],
    ["Échec TLS: connexion fermée par le serveur", true],
    ["Identifiants NTRIP refusés", false],
    ["Mountpoint non sélectionné par le caster", false],
    ["Mountpoint introuvable", false],
    ["Accès refusé par le prestataire", false],
    ["Échec TLS: error:0A000086:SSL routines::certificate verify failed: self-signed certificate", false],
    ["TLS indisponible: no library", false],
  ])("%s: retried %s", (message, retried) => {
    expect(isRetryable(message)).toBe(retried);
  });
});

describe("automatic restart", () => {
  it("restarts after 2, 4, 8 s while failing, shows the countdown, and starts again from 2 s after a healthy minute", async () => {
    const rig = await streamingRig();
    expect(starts(rig)).toBe(1);
    for (const [attempt, delay] of [
      [1, 2000],
      [2, 4000],
      [3, 8000],
    ]) {
      fail(rig, "Flux RTCM terminé");
      expect(rig.store.getState().rtkState).toEqual({
        kind: "error",
        message: "Flux RTCM terminé",
        restart: { attempt, dueAt: Date.now() + delay },
      });
      await advance(delay - 1);
      expect(starts(rig)).toBe(attempt);
      await advance(1);
      expect(starts(rig)).toBe(attempt + 1);
      rig.bridge.emit("ntrip-state", { state: "connecting", message: "Connexion à caster.local:2101" });
    }
    // This attempt connects and runs a minute: the next failure waits 2 s again.
    rig.bridge.emit("ntrip-state", { state: "connected", message: "ok" });
    await advance(60_000);
    fail(rig, "Flux RTCM interrompu: Connection reset by peer");
    expect(rig.store.getState().rtkState).toMatchObject({ restart: { attempt: 1 } });
    await advance(2000);
    expect(starts(rig)).toBe(5);
  });

  it("never retries refused credentials, and Stop cancels a pending restart at once", async () => {
    const rig = await streamingRig();
    fail(rig, "Identifiants NTRIP refusés");
    expect(rig.store.getState().rtkState).toEqual({ kind: "error", message: "Identifiants NTRIP refusés" });
    await advance(300_000);
    expect(starts(rig)).toBe(1);

    await rig.store.getState().rtkStart();
    rig.bridge.emit("ntrip-state", { state: "connected", message: "ok" });
    fail(rig, "Flux RTCM terminé");
    await rig.store.getState().rtkStop();
    expect(rig.bridge.callsOf("ntrip_stop")).toHaveLength(1);
    expect(rig.store.getState().rtkState).not.toHaveProperty("restart");
    await advance(300_000);
    expect(starts(rig)).toBe(2);
  });

  it("waits for no antenna: a link drop cancels the restart, and a stream that ends while it is down stays off", async () => {
    const rig = await streamingRig();
    fail(rig, "Flux RTCM terminé");
    serialState(rig.bridge, "disconnected");
    expect(rig.store.getState().rtkState).toEqual({ kind: "error", message: "Flux RTCM terminé" });
    await advance(300_000);
    expect(starts(rig)).toBe(1);

    serialState(rig.bridge, "connected");
    await rig.store.getState().rtkStart();
    rig.bridge.emit("ntrip-state", { state: "connected", message: "ok" });
    serialState(rig.bridge, "disconnected");
    fail(rig, "Flux RTCM terminé");
    await advance(300_000);
    expect(starts(rig)).toBe(2);
  });

  it("with auto-start, the stream follows the antenna link: stopped when it goes, started when it is back", async () => {
    const rig = await streamingRig({ autoStart: true });
    await advance(1200); // the auto-start of the first connection finds the stream running
    const before = starts(rig);
    serialState(rig.bridge, "disconnected");
    expect(rig.bridge.callsOf("ntrip_stop")).toHaveLength(1);
    rig.bridge.emit("ntrip-state", { state: "stopped", message: "Flux RTK arrêté" });
    await advance(300_000);
    expect(starts(rig)).toBe(before);
    serialState(rig.bridge, "connected");
    await advance(1200);
    expect(starts(rig)).toBe(before + 1);
  });
});

const entry = (mountpoint: string, latitude: number | null, longitude: number | null, extra: Partial<MountpointEntry> = {}) =>
  ({ mountpoint, latitude, longitude, ...extra }) as unknown;

describe("mountpoint browser", () => {
  it("reads the host's table, dropping entries without a name and wrong types", () => {
    const table = readSourcetable({
      mountpoints: [entry("A", 48.1, "x" as never, { nmea: true, bitrate: 9600 }), { identifier: "no name" }, 42],
      casters: [{ host: "h" }, "x"],
      networks: null,
      skipped: 3,
    });
    expect(table.mountpoints).toHaveLength(1);
    expect(table.mountpoints[0]).toMatchObject({
      mountpoint: "A",
      latitude: 48.1,
      longitude: null,
      nmea: true,
      bitrate: 9600,
      authentication: "N",
    });
    expect(table.casters).toEqual([{ host: "h" }]);
    expect(table.networks).toEqual([]);
    expect(table.skipped).toBe(3);
    expect(readSourcetable("nonsense")).toEqual({ mountpoints: [], casters: [], networks: [], skipped: 0 });
  });

  it("great-circle distances", () => {
    expect(greatCircleKm(0, 0, 0, 1)).toBeCloseTo(111.195, 3);
    // Paris to London (about 343.5 km), and the same with a 0-360 longitude.
    expect(greatCircleKm(48.8566, 2.3522, 51.5074, -0.1278)).toBeCloseTo(343.5, 0);
    expect(greatCircleKm(48.8566, 2.3522, 51.5074, 359.8722)).toBeCloseTo(greatCircleKm(48.8566, 2.3522, 51.5074, -0.1278), 6);
  });

  it("lists nearest first (without a position last), or in the caster's order without a fix; filters by every word", () => {
    const table = readSourcetable({
      mountpoints: [
        entry("FAR", 60, 10, { country: "NOR" }),
        entry("NOPOS", null, null, { country: "FRA" }),
        entry("NEAR", 48.4, -4.5, { country: "FRA", format: "RTCM 3.2" }),
        entry("MID", 47.2, -1.5, { country: "FRA", format: "RTCM 3.3" }),
      ],
    });
    const names = (rows: { entry: MountpointEntry }[]) => rows.map((r) => r.entry.mountpoint);
    const here = { lat: 48.39, lon: -4.49 };
    expect(names(browseRows(table.mountpoints, here, ""))).toEqual(["NEAR", "MID", "FAR", "NOPOS"]);
    expect(names(browseRows(table.mountpoints, null, ""))).toEqual(["FAR", "NOPOS", "NEAR", "MID"]);
    expect(names(browseRows(table.mountpoints, here, "  fra  3.3 "))).toEqual(["MID"]);
    expect(browseRows(table.mountpoints, here, "near")[0].distanceKm).toBeCloseTo(1.33, 2);
  });

  it("loads the table with the form's settings, shows the failure in its place, and a pick fills the form", async () => {
    const rig = makeRig({ stored: { "stelo.rtk": JSON.stringify({ ...CASTER, mountPoint: "" }) } });
    let reply: unknown = { mountpoints: [entry("VRS", 48, -4, { nmea: true })] };
    rig.bridge.on("ntrip_sourcetable", () => reply);
    const loading = rig.store.getState().rtkBrowse();
    expect(rig.store.getState().rtkSourcetable).toEqual({ kind: "loading" });
    await loading;
    expect(rig.bridge.callsOf("ntrip_sourcetable")[0].settings).toMatchObject({ host: "caster.local", mountPoint: "" });
    const state = rig.store.getState().rtkSourcetable;
    expect(state.kind === "loaded" && state.table.mountpoints[0].mountpoint).toBe("VRS");

    rig.store.getState().rtkPickMountpoint(readSourcetable(reply).mountpoints[0]);
    expect(rig.store.getState().rtkSettings).toMatchObject({ mountPoint: "VRS", sendNmeaGga: true });
    expect(rig.store.getState().rtkSourcetable).toEqual({ kind: "closed" });
    expect(JSON.parse(rig.storage.getItem("stelo.rtk")!)).toMatchObject({ mountPoint: "VRS", sendNmeaGga: true });

    rig.bridge.fail("ntrip_sourcetable", "Identifiants NTRIP refusés");
    await rig.store.getState().rtkBrowse();
    expect(rig.store.getState().rtkSourcetable).toEqual({ kind: "error", message: "Identifiants NTRIP refusés" });
    reply = null;
  });
});

describe("correction age and data used", () => {
  it("health: good under 5 s, warning to 30 s, error past it", () => {
    expect([0, 4999, 5000, 30_000, 30_001].map(correctionHealth)).toEqual(["good", "good", "warning", "warning", "error"]);
  });

  it.each([
    ["$GPGGA,123519,4807.038,N,01131.000,E,4,08,0.9,545.4,M,46.9,M,1.2,0031*4F", 1.2],
    ["$GNGGA,003956.00,4552.65403,S,17030.00668,E,5,12,0.64,14.2,M,1.8,M,12,*56", 12],
    ["$GNGGA,003956.00,4552.65403,S,17030.00668,E,1,12,0.64,14.2,M,1.8,M,,*56", null],
    ["$GNGGA,003956.00,4552.65403,S,17030.00668,E,1,12", null],
  ])("differential age of %s", (line, age) => {
    expect(ggaDifferentialAge(line)).toBe(age);
  });

  it("keeps the receiver's differential age and the last injection time from the statistics", async () => {
    const rig = await streamingRig();
    const gga = "$GNGGA,003956.00,4552.65403,S,17030.00668,E,4,12,0.64,14.2,M,1.8,M,2.5,0001*7B";
    rig.bridge.emit("serial-data", { text: gga + "\r\n", bytes: gga.length + 2 });
    expect(rig.store.getState().receiverCorrectionAgeS).toBe(2.5);
    const stats = { correctionsBytes: 10, forwardedBytes: 8, ggaSentCount: 0, lastCorrectionAgeMs: 100, crcErrors: 0 };
    rig.bridge.emit("ntrip-stats", { ...stats, lastInjectionAgeMs: 300 });
    expect(rig.store.getState().rtkStreamClock).toEqual({ connectedAt: Date.now(), lastInjectionAt: Date.now() - 300 });
    fail(rig, "Flux RTCM terminé");
    expect(rig.store.getState().rtkStreamClock).toBeNull();
  });

  it("counts the caster's bytes into the month across streams and runs, from zero in a new month, with a reset", async () => {
    const rig = await streamingRig();
    const stats = (bytes: number) => ({
      correctionsBytes: bytes,
      forwardedBytes: 0,
      ggaSentCount: 0,
      lastCorrectionAgeMs: 0,
      crcErrors: 0,
    });
    rig.bridge.emit("ntrip-stats", stats(1000));
    rig.bridge.emit("ntrip-stats", stats(1500));
    rig.bridge.emit("ntrip-state", { state: "connected", message: "ok" }); // a new stream counts from its own zero
    rig.bridge.emit("ntrip-stats", stats(200));
    expect(rig.store.getState().rtkDataUsage).toEqual({ month: "2026-12", monthBytes: 1700 });
    rig.bridge.emit("ntrip-state", { state: "stopped", message: "Flux RTK arrêté" }); // written at the stream's end

    const again = makeRig({ stored: { "stelo.rtkDataUsage": rig.storage.getItem("stelo.rtkDataUsage")! } });
    expect(again.store.getState().rtkDataUsage.monthBytes).toBe(1700);
    vi.setSystemTime(new Date(2027, 0, 1, 0, 0, 1));
    const january = makeRig({ stored: { "stelo.rtkDataUsage": rig.storage.getItem("stelo.rtkDataUsage")! } });
    expect(january.store.getState().rtkDataUsage).toEqual({ month: "2027-01", monthBytes: 0 });
    expect(addDataUsage({ month: "2026-12", monthBytes: 1700 }, 5, Date.now())).toEqual({ month: "2027-01", monthBytes: 5 });
    expect(parseDataUsage("{broken", Date.now())).toEqual({ month: "2027-01", monthBytes: 0 });

    rig.store.getState().rtkResetDataUsage();
    expect(rig.store.getState().rtkDataUsage.monthBytes).toBe(0);
    expect(JSON.parse(rig.storage.getItem("stelo.rtkDataUsage")!).monthBytes).toBe(0);
  });
});

describe("the month's total across a month's end, a wrong clock and a long stream", () => {
  const stats = (bytes: number) => ({ correctionsBytes: bytes, forwardedBytes: 0, ggaSentCount: 0, lastCorrectionAgeMs: 0, crcErrors: 0 });
  const stored = (rig: Rig) => JSON.parse(rig.storage.getItem("stelo.rtkDataUsage")!) as unknown;

  it("turns to the new month with no stream running, and a reset then writes the new month", async () => {
    vi.setSystemTime(new Date(2026, 11, 31, 23, 59, 0));
    const rig = makeRig({ stored: { "stelo.rtkDataUsage": JSON.stringify({ month: "2026-12", monthBytes: 1700 }) } });
    expect(rig.store.getState().rtkDataUsage).toEqual({ month: "2026-12", monthBytes: 1700 });
    await advance(2 * 60_000);
    expect(rig.store.getState().rtkDataUsage).toEqual({ month: "2027-01", monthBytes: 0 });

    const late = makeRig({ stored: { "stelo.rtkDataUsage": JSON.stringify({ month: "2026-12", monthBytes: 1700 }) } });
    vi.setSystemTime(new Date(2027, 0, 1, 0, 0, 30)); // before the minute's check
    late.store.getState().rtkResetDataUsage();
    expect(stored(late)).toEqual({ month: "2027-01", monthBytes: 0 });
  });

  it("a clock behind the counted month keeps the total, which goes on once the clock is right", async () => {
    vi.setSystemTime(new Date(2025, 5, 1, 8, 0, 0)); // the boat computer's clock is not set yet
    const rig = makeRig({
      stored: {
        "stelo.rtk": JSON.stringify(CASTER),
        "stelo.rtkDataUsage": JSON.stringify({ month: "2026-12", monthBytes: 5000 }),
      },
    });
    expect(rig.store.getState().rtkDataUsage).toEqual({ month: "2026-12", monthBytes: 5000 });
    await settle();
    serialState(rig.bridge, "connected");
    await rig.store.getState().rtkStart();
    rig.bridge.emit("ntrip-state", { state: "connected", message: "ok" });
    rig.bridge.emit("ntrip-stats", stats(100));
    vi.setSystemTime(new Date(2026, 11, 20, 9, 0, 0)); // set right by the GNSS time
    rig.bridge.emit("ntrip-stats", stats(300));
    rig.bridge.emit("ntrip-state", { state: "stopped", message: "Flux RTK arrêté" });
    expect(stored(rig)).toEqual({ month: "2026-12", monthBytes: 5300 });
  });

  it("is written at most once a minute while streaming, and at the stream's end", async () => {
    const rig = await streamingRig();
    const writes = vi.spyOn(rig.storage, "setItem");
    for (let s = 1; s <= 150; s++) {
      rig.bridge.emit("ntrip-stats", stats(s * 100));
      await advance(1000);
    }
    const usageWrites = () => writes.mock.calls.filter(([key]) => key === "stelo.rtkDataUsage").length;
    expect(usageWrites()).toBeGreaterThanOrEqual(2);
    expect(usageWrites()).toBeLessThanOrEqual(3);
    fail(rig, "Flux RTCM terminé");
    expect(stored(rig)).toEqual({ month: "2026-12", monthBytes: 15_000 });
    // And when the page goes away in the middle of a minute.
    rig.bridge.emit("ntrip-state", { state: "connected", message: "ok" });
    rig.bridge.emit("ntrip-stats", stats(500));
    rig.store.dispose();
    expect(stored(rig)).toEqual({ month: "2026-12", monthBytes: 15_500 });
  });
});
