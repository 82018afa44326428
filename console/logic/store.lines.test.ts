import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { advance, makeRig, serialState, settle, terminalTexts, type Rig, type RigOptions } from "./storeTestKit";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2024, 5, 1, 9, 5, 7));
});
afterEach(() => {
  vi.useRealTimers();
});

const GGA = "$GNGGA,003956.00,4552.65403,S,17030.00668,E,1,12,0.64,14.2,M,1.8,M,,*56";

function receive(rig: Rig, text: string): void {
  rig.bridge.emit("serial-data", { text, bytes: new TextEncoder().encode(text).length });
}

/** A raw magnetometer sentence at `angle` on a horizontal circle of `radius` counts. */
function pmmcr(angleDeg: number, radius = 2000): string {
  const a = (angleDeg * Math.PI) / 180;
  const x = 131072 + 300 + Math.round(radius * Math.cos(a));
  const y = 131072 - 200 + Math.round(radius * 1.1 * Math.sin(a));
  const z = 131072 + 1500 + Math.round(600 * Math.sin(a * 2));
  return `$PMMCR,${x},${y},${z}`;
}

async function started(options: RigOptions = {}): Promise<Rig> {
  const rig = makeRig(options);
  await settle();
  return rig;
}

describe("received data", () => {
  it("publishes once per chunk with the terminal lines, the telemetry and the byte counter", async () => {
    const rig = await started();
    const capture =
      readFileSync(new URL("./fixtures/ublox-zed-f9p-nmea.log", import.meta.url), "latin1")
        .split("\n")
        .map((l) => l.trimEnd())
        .filter((l) => l.startsWith("$"))
        .slice(0, 40)
        .join("\r\n") + "\r\n";
    const before = rig.publications.count;
    receive(rig, capture);
    expect(rig.publications.count - before).toBe(1);
    const state = rig.store.getState();
    expect(state.consoleMessages).toHaveLength(40);
    expect(state.bytesReceived).toBe(capture.length);
    expect(state.telemetry.gnss.satellitesUsed).toBe(12);
    expect(state.consoleMessages[0]).toEqual({ id: 1, text: capture.split("\r\n")[0], timestamp: "09:05:07", isSent: false });

    // A chunk that ends no line still moves the counter, once.
    receive(rig, "$GNGGA,0039");
    expect(rig.publications.count - before).toBe(2);
    expect(rig.store.getState().consoleMessages).toHaveLength(40);
  });

  it("keeps the telemetry object when a chunk changed nothing in it", async () => {
    const rig = await started();
    receive(rig, GGA + "\r\n");
    const telemetry = rig.store.getState().telemetry;
    receive(rig, "SL DIAG ok\r\n");
    expect(rig.store.getState().telemetry).toBe(telemetry);
  });

  it("never shows $PMMCR samples, and counts them only while capturing", async () => {
    const rig = await started();
    receive(rig, `${pmmcr(0)}\r\n${pmmcr(10)}\r\n`);
    expect(terminalTexts(rig.store)).toEqual([]);
    expect(rig.store.getState().mag.samples).toBe(0);
    await rig.store.getState().magStart();
    receive(rig, `${pmmcr(0)}\r\n${pmmcr(10)}\r\n$PMMCR,1,2\r\n`);
    expect(rig.store.getState().mag.samples).toBe(2);
    // The broken sentence is not a sample: it shows like any line.
    expect(terminalTexts(rig.store)).toEqual(["MAG_RAW 1", "$PMMCR,1,2"]);
  });

  it("takes SL MAG_CAL lines as the calibration message and SL CONFIG lines into the configuration", async () => {
    const rig = await started();
    receive(rig, "SL MAG_CAL en=1 hx=12\r\nSL CONFIG version=3 attitude_filter=smooth heading_source=mag attitude_rate_hz=20\r\n");
    const state = rig.store.getState();
    expect(state.mag.message).toBe("SL MAG_CAL en=1 hx=12");
    expect(state.mag.phase).toBe("idle");
    expect(state.deviceConfig).toMatchObject({ version: 3, attitudeFilter: "smooth", headingSource: "mag", attitudeRateHz: 20 });
    expect(terminalTexts(rig.store)).toHaveLength(2);
  });

  it("keeps the last 1200 terminal lines with ids that keep growing after a clear", async () => {
    const rig = await started();
    receive(rig, Array.from({ length: 1201 }, (_, i) => `L${i + 1}`).join("\n") + "\n");
    let messages = rig.store.getState().consoleMessages;
    expect(messages).toHaveLength(1200);
    expect(messages[0]).toMatchObject({ id: 2, text: "L2" });
    expect(messages.at(-1)).toMatchObject({ id: 1201, text: "L1201" });
    for (let i = 0; i < 5; i++) receive(rig, `M${i}\n`);
    messages = rig.store.getState().consoleMessages;
    expect(messages).toHaveLength(1200);
    expect(messages[0].text).toBe("L7");
    rig.store.getState().clearConsole();
    expect(rig.store.getState().consoleMessages).toEqual([]);
    receive(rig, "after\n");
    expect(rig.store.getState().consoleMessages).toEqual([expect.objectContaining({ id: 1207, text: "after" })]);
  });

  it("keeps the last 500 traffic lines", async () => {
    const rig = await started();
    for (let i = 1; i <= 501; i++) rig.bridge.emit("ntrip-traffic", { direction: "UM982", text: `${i * 4096} octets` });
    const traffic = rig.store.getState().rtkTraffic;
    expect(traffic).toHaveLength(500);
    expect(traffic[0]).toMatchObject({ id: 2, direction: "UM982", text: "8192 octets" });
    rig.store.getState().clearRtkTraffic();
    rig.bridge.emit("ntrip-traffic", { direction: "GGA", text: "Position GGA transmise au caster" });
    expect(rig.store.getState().rtkTraffic).toEqual([
      { id: 502, direction: "GGA", text: "Position GGA transmise au caster", timestamp: "09:05:07" },
    ]);
  });
});

describe("sending", () => {
  it("trims a command, counts it with its terminator and shows it as sent", async () => {
    const rig = await started();
    await rig.store.getState().sendMessage("  INFO ");
    expect(rig.bridge.sentLines()).toEqual(["INFO"]);
    expect(rig.store.getState().bytesSent).toBe(6);
    expect(rig.store.getState().consoleMessages).toEqual([{ id: 1, text: "INFO", timestamp: "09:05:07", isSent: true }]);
    await rig.store.getState().sendMessage(" \t ");
    expect(rig.bridge.sentLines()).toHaveLength(1);
    expect(rig.store.getState().consoleMessages).toHaveLength(1);
  });

  it("shows a failed send as a notice and does not count it", async () => {
    const rig = await started({ script: (b) => b.fail("send_line", "Aucun port connecte"), translate: (k) => k.toUpperCase() });
    await rig.store.getState().sendMessage("INFO");
    expect(rig.store.getState().bytesSent).toBe(0);
    expect(terminalTexts(rig.store)).toEqual(["— ENVOI IMPOSSIBLE : Aucun port connecte"]);
  });

  it("sends the configuration commands only for allowed values", async () => {
    const rig = await started();
    const s = rig.store.getState();
    await s.refreshDeviceConfig();
    await s.setAttitudeFilter("smooth");
    await s.setHeadingSource("mag");
    await s.setAttitudeRateHz(50);
    await s.setPositionRateHz(20);
    await s.setAttitudeRateHz(7);
    await s.setHeadingSource("eskf save=false");
    expect(rig.bridge.sentLines()).toEqual([
      "CONFIG_GET",
      "CONFIG_SET attitude_filter=smooth save=true",
      "CONFIG_SET heading_source=mag save=true",
      "CONFIG_SET attitude_rate_hz=50 save=true",
      "CONFIG_SET position_rate_hz=20 save=true",
    ]);
  });
});

describe("correction stream", () => {
  const streamingZero = {
    kind: "streaming",
    correctionsBytes: 0,
    forwardedBytes: 0,
    ggaSentCount: 0,
    crcErrors: 0,
    lastCorrectionAgeMs: null,
  };
  const stats = { correctionsBytes: 8192, forwardedBytes: 8000, ggaSentCount: 2, lastCorrectionAgeMs: 420, crcErrors: 1 };

  it("follows the host's states, statistics and traffic", async () => {
    const rig = await started();
    const rtk = () => rig.store.getState().rtkState;
    rig.bridge.emit("ntrip-stats", stats);
    expect(rtk()).toEqual({ kind: "idle" });
    rig.bridge.emit("ntrip-state", { state: "connecting", message: "Connexion à caster.local:2101" });
    expect(rtk()).toEqual({ kind: "connecting" });
    rig.bridge.emit("ntrip-stats", stats);
    expect(rtk()).toEqual({ kind: "streaming", ...stats });
    rig.bridge.emit("ntrip-state", { state: "connected", message: "Connexion acceptée par le caster" });
    expect(rtk()).toEqual(streamingZero);
    rig.bridge.emit("ntrip-state", { state: "paused", message: "?" });
    expect(rtk()).toEqual(streamingZero);
    rig.bridge.emit("ntrip-state", { state: "error", message: "Connexion fermée par le caster" });
    expect(rtk()).toEqual({ kind: "error", message: "Connexion fermée par le caster" });
    rig.bridge.emit("ntrip-stats", stats);
    expect(rtk().kind).toBe("error");
    rig.bridge.emit("ntrip-state", { state: "error", message: null });
    expect(rtk()).toEqual({ kind: "error", message: "Erreur NTRIP" });
    rig.bridge.emit("ntrip-state", { state: "stopped", message: "Flux RTK arrêté" });
    expect(rtk()).toEqual({ kind: "idle" });
    expect(rig.store.getState().rtkTraffic.map((e) => [e.direction, e.text])).toEqual([["ERREUR", "Connexion fermée par le caster"]]);
  });

  it("tests the caster: success and failure, each with a traffic line", async () => {
    const rig = await started({
      stored: { "stelo.rtk": JSON.stringify({ host: " caster.local ", mountPoint: "/AUTO", autoStart: true }) },
    });
    await rig.store.getState().rtkTest();
    expect(rig.store.getState().rtkState).toEqual({ kind: "success", message: "Connexion acceptée par le caster" });
    expect(rig.bridge.callsOf("ntrip_test")[0]).toEqual({
      settings: { host: "caster.local", port: 2101, mountPoint: "AUTO", username: "", password: "", sendNmeaGga: true, useTls: false },
    });
    rig.bridge.fail("ntrip_test", "Mountpoint inconnu");
    const pending = rig.store.getState().rtkTest();
    expect(rig.store.getState().rtkState).toEqual({ kind: "testing" });
    await pending;
    expect(rig.store.getState().rtkState).toEqual({ kind: "error", message: "Mountpoint inconnu" });
    expect(rig.store.getState().rtkTraffic.map((e) => [e.direction, e.text])).toEqual([
      ["NTRIP", "Connexion acceptée par le caster"],
      ["ERREUR", "Mountpoint inconnu"],
    ]);
  });

  it("starts with the last GGA handed over first; a failed start shows an error", async () => {
    const rig = await started({ script: (b) => b.fail("ntrip_start", "Serveur NTRIP manquant") });
    receive(rig, GGA + "\r\n");
    await rig.store.getState().rtkStart();
    expect(rig.bridge.calls.filter((c) => c.command.startsWith("ntrip_")).map((c) => c.command)).toEqual(["ntrip_set_gga", "ntrip_start"]);
    expect(rig.bridge.callsOf("ntrip_set_gga")).toEqual([{ line: GGA }]);
    expect(rig.store.getState().rtkState).toEqual({ kind: "error", message: "Serveur NTRIP manquant" });
    expect(rig.store.getState().rtkTraffic.at(-1)).toMatchObject({ direction: "ERREUR", text: "Serveur NTRIP manquant" });
  });

  it("a failed GGA hand-over is ignored; stop hands its failure to the caller", async () => {
    const rig = await started({ script: (b) => b.fail("ntrip_set_gga", "État NTRIP indisponible") });
    await rig.store.getState().rtkStart();
    expect(rig.store.getState().rtkState).toEqual({ kind: "idle" });
    rig.bridge.fail("ntrip_stop", "État NTRIP indisponible");
    await expect(rig.store.getState().rtkStop()).rejects.toBe("État NTRIP indisponible");
    expect(terminalTexts(rig.store)).toEqual([]);
  });

  it("is not stopped by the serial link going down", async () => {
    const rig = await started();
    rig.bridge.emit("ntrip-state", { state: "connected", message: "ok" });
    serialState(rig.bridge, "connected");
    serialState(rig.bridge, "disconnected", "Port ferme");
    await advance(1000);
    expect(rig.bridge.callsOf("ntrip_stop")).toEqual([]);
    expect(rig.store.getState().rtkState.kind).toBe("streaming");
  });
});

describe("calibration steps", () => {
  async function capture(rig: Rig, count: number, span = 360): Promise<void> {
    await rig.store.getState().magStart();
    const lines = Array.from({ length: count }, (_, i) => pmmcr((i * span) / count)).join("\r\n") + "\r\n";
    receive(rig, lines);
  }

  it("starts a capture: state reset, then MAG_RAW 1", async () => {
    const rig = await started({ translate: (k) => `«${k}»` });
    expect(rig.store.getState().mag).toEqual({
      phase: "idle",
      samples: 0,
      coverage: 0,
      fieldUt: null,
      solution: null,
      message: "«Prêt pour une calibration magnétique.»",
    });
    await capture(rig, 50, 90);
    const mag = rig.store.getState().mag;
    expect(rig.bridge.sentLines()).toEqual(["MAG_RAW 1"]);
    expect(mag).toMatchObject({ phase: "capturing", samples: 50, message: "«Capture en cours, tournez lentement.»" });
    expect(mag.coverage).toBeGreaterThan(0);
    expect(mag.fieldUt).toBeGreaterThan(10);
  });

  it("too few samples: MAG_RAW 0, phase idle and the count in the message", async () => {
    const rig = await started();
    await capture(rig, 120);
    await rig.store.getState().magFinish();
    expect(rig.bridge.sentLines()).toEqual(["MAG_RAW 1", "MAG_RAW 0"]);
    expect(rig.store.getState().mag).toMatchObject({
      phase: "idle",
      samples: 120,
      solution: null,
      message: "Pas assez de données : 120/300 mesures.",
    });
  });

  it("a full turn gives a solution; applying sends three lines in order and keeps the phase", async () => {
    const rig = await started();
    await capture(rig, 360);
    expect(rig.store.getState().mag.message).toBe("Capture suffisante, vous pouvez calculer.");
    expect(rig.store.getState().mag.coverage).toBeGreaterThanOrEqual(75);
    await rig.store.getState().magFinish();
    const mag = rig.store.getState().mag;
    expect(mag.phase).toBe("computed");
    expect(mag.message).toBe("Résultat calculé.");
    expect(mag.solution?.sampleCount).toBe(360);

    await rig.store.getState().magApply();
    const sent = rig.bridge.sentLines().slice(2);
    expect(sent).toHaveLength(3);
    expect(sent[0]).toMatch(/^MAG_CAL_SET en=1 guard=1 hx=/);
    expect(sent.slice(1)).toEqual(["MAG_CAL_SAVE", "MAG_CAL_GET"]);
    expect(rig.store.getState().mag).toMatchObject({ phase: "computed", message: "Calibration envoyée vers l'antenne." });

    // The antenna's answer replaces the message.
    receive(rig, "SL MAG_CAL en=1 saved=1\r\n");
    expect(rig.store.getState().mag).toMatchObject({ phase: "computed", message: "SL MAG_CAL en=1 saved=1" });
  });

  it("applying sends every line even when one send fails", async () => {
    const rig = await started();
    await capture(rig, 360);
    await rig.store.getState().magFinish();
    let n = 0;
    rig.bridge.on("send_line", () => {
      if (n++ === 0) throw "Port serie verrouille";
      return null;
    });
    await rig.store.getState().magApply();
    expect(
      rig.bridge
        .sentLines()
        .slice(-3)
        .map((l) => l.split(" ")[0]),
    ).toEqual(["MAG_CAL_SET", "MAG_CAL_SAVE", "MAG_CAL_GET"]);
    expect(terminalTexts(rig.store)).toContain("— Envoi impossible : Port serie verrouille");
  });

  it("cancelling sends MAG_RAW 0 only while capturing and clears everything", async () => {
    const rig = await started();
    await capture(rig, 360);
    await rig.store.getState().magCancel();
    expect(rig.bridge.sentLines()).toEqual(["MAG_RAW 1", "MAG_RAW 0"]);
    expect(rig.store.getState().mag).toEqual({
      phase: "idle",
      samples: 0,
      coverage: 0,
      fieldUt: null,
      solution: null,
      message: "Calibration annulée.",
    });

    await capture(rig, 360);
    await rig.store.getState().magFinish();
    await rig.store.getState().magCancel();
    expect(rig.bridge.sentLines().filter((l) => l === "MAG_RAW 0")).toHaveLength(2);
    expect(rig.store.getState().mag.solution).toBeNull();
    // Applying with nothing computed sends nothing.
    await rig.store.getState().magApply();
    expect(rig.bridge.sentLines().at(-1)).toBe("MAG_RAW 0");
  });

  it("a capture goes on when the send of MAG_RAW 1 fails", async () => {
    const rig = await started({ script: (b) => b.fail("send_line", "Aucun port connecte") });
    await rig.store.getState().magStart();
    expect(rig.store.getState().mag.phase).toBe("capturing");
    expect(terminalTexts(rig.store)).toEqual(["— Envoi impossible : Aucun port connecte"]);
  });
});
