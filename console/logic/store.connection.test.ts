import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { advance, deferred, makeRig, serialState, settle, terminalTexts, type Rig, type RigOptions } from "./storeTestKit";
import type { ConnectionState } from "./store";

const PORTS = [
  { name: "/dev/rfcomm0", label: "Stelo", port_type: "Bluetooth" },
  { name: "/dev/ttyUSB0", label: "USB", port_type: "USB" },
];

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

function connection(rig: Rig): ConnectionState {
  return rig.store.getState().connection;
}

/** A rig connected at start-up to /dev/rfcomm0 with auto-reconnect on, its call record emptied. */
async function connectedRig(script?: RigOptions["script"]): Promise<Rig> {
  const rig = makeRig({
    stored: { "stelo.port": "/dev/rfcomm0", "stelo.autoReconnect": "1" },
    script: (b) => b.on("list_serial_ports", () => PORTS),
  });
  await settle();
  serialState(rig.bridge, "connected");
  // The start-up connection is done; the script governs what follows.
  rig.bridge.calls.length = 0;
  script?.(rig.bridge);
  return rig;
}

describe("start-up", () => {
  it("lists the ports and connects to the stored port when auto-reconnect is on, even if it is not listed", async () => {
    const rig = makeRig({
      stored: { "stelo.port": "/dev/ttyACM7", "stelo.autoReconnect": "1", "stelo.baud": "921600" },
      script: (b) => b.on("list_serial_ports", () => PORTS),
    });
    await settle();
    const serialCalls = rig.bridge.calls.map((c) => c.command).filter((c) => !c.startsWith("credential_"));
    expect(serialCalls).toEqual(["list_serial_ports", "bluetooth_status", "connect_serial"]);
    expect(rig.bridge.callsOf("connect_serial")).toEqual([{ portName: "/dev/ttyACM7", baudRate: 921600 }]);
    expect(rig.store.getState().ports).toEqual(PORTS);
    expect(rig.store.getState().selectedPort).toBe("/dev/ttyACM7");
  });

  it("selects and stores the first port without connecting when no port was stored", async () => {
    const rig = makeRig({ stored: { "stelo.autoReconnect": "1" }, script: (b) => b.on("list_serial_ports", () => PORTS) });
    await settle();
    expect(rig.store.getState().selectedPort).toBe("/dev/rfcomm0");
    expect(rig.storage.getItem("stelo.port")).toBe("/dev/rfcomm0");
    expect(rig.bridge.callsOf("connect_serial")).toEqual([]);
  });

  it("does not connect when auto-reconnect is off", async () => {
    const rig = makeRig({ stored: { "stelo.port": "/dev/rfcomm0", "stelo.autoReconnect": "0" } });
    await settle();
    expect(rig.bridge.callsOf("list_serial_ports")).toHaveLength(1);
    expect(rig.bridge.callsOf("connect_serial")).toEqual([]);
  });

  it("writes a notice when the ports cannot be listed and keeps the list", async () => {
    const rig = makeRig({ script: (b) => b.fail("list_serial_ports", "udev: permission refusée"), translate: (k) => `[${k}]` });
    await settle();
    expect(terminalTexts(rig.store)).toEqual(["— [Ports indisponibles] : udev: permission refusée"]);
    expect(rig.store.getState().ports).toEqual([]);
  });

  it("lists the ports again when the host says paired antennas or the adapter changed", async () => {
    let ports: typeof PORTS = [];
    let status: unknown = { service: true, adapter: true, powered: false, settings: false };
    const rig = makeRig({
      script: (b) => b.on("list_serial_ports", () => ports).on("bluetooth_status", () => status),
    });
    await settle();
    expect(rig.store.getState().bluetooth).toEqual({ service: true, adapter: true, powered: false, settings: false });
    const antenna = { name: "bluetooth:AA:BB:CC:DD:EE:01", label: "Stelo (AA:BB:CC:DD:EE:01) - BluetoothPort", port_type: "BluetoothPort" };
    ports = [antenna];
    status = { service: true, adapter: true, powered: true, settings: "yes" };
    rig.bridge.emit("serial-ports-changed", null);
    await settle();
    expect(rig.store.getState().ports).toEqual([antenna]);
    // A member of the wrong type reads as false.
    expect(rig.store.getState().bluetooth).toEqual({ service: true, adapter: true, powered: true, settings: false });
  });

  it("ends its subscriptions and its timer when disposed, and resubscribes without starting over", async () => {
    const rig = makeRig({ stored: { "stelo.port": "/dev/rfcomm0", "stelo.autoReconnect": "1" } });
    await settle();
    expect(rig.bridge.activeSubscriptions).toBe(9);
    rig.store.dispose();
    expect(rig.bridge.activeSubscriptions).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
    rig.store.start();
    await settle();
    expect(rig.bridge.activeSubscriptions).toBe(9);
    expect(rig.bridge.callsOf("connect_serial")).toHaveLength(1);
  });

  it("clears every timer it started when disposed: nothing reaches the host afterwards", async () => {
    // Connected with a correction stream that failed: the configuration
    // request, the stream's auto-start, its restart, the reset's request and
    // the position hand-over are all waiting.
    const settings = { providerId: "custom", host: "caster.local", port: 2101, mountPoint: "AUTO", autoStart: true };
    const rig = makeRig({ stored: { "stelo.rtk": JSON.stringify(settings) } });
    await settle();
    serialState(rig.bridge, "connected");
    await advance(1200);
    rig.bridge.emit("ntrip-state", { state: "connected", message: "ok" });
    rig.bridge.emit("ntrip-state", { state: "error", message: "Connexion perdue" });
    expect(rig.store.getState().rtkState).toMatchObject({ restart: { attempt: 1 } });
    await rig.store.getState().resetFirmwareDefaults();
    serialState(rig.bridge, "connected");
    expect(vi.getTimerCount()).toBeGreaterThanOrEqual(5);

    rig.store.dispose();
    expect(vi.getTimerCount()).toBe(0);
    rig.bridge.calls.length = 0;
    await advance(300_000);
    expect(rig.bridge.calls).toEqual([]);
  });

  it("ends a reconnection waiting between two attempts when disposed", async () => {
    const rig = await connectedRig((b) => b.fail("connect_serial", "Port introuvable"));
    serialState(rig.bridge, "error", "Lien perdu");
    await settle();
    expect(connection(rig)).toMatchObject({ kind: "reconnecting", attempt: 1 });
    expect(vi.getTimerCount()).toBeGreaterThan(0);

    rig.store.dispose();
    expect(vi.getTimerCount()).toBe(0);
    await advance(60_000);
    expect(rig.bridge.callsOf("connect_serial")).toHaveLength(1);
    expect(connection(rig)).toMatchObject({ kind: "reconnecting", attempt: 1 });
  });
});

describe("serial-state events", () => {
  const connected = { kind: "connected", portName: "/dev/rfcomm0", baudRate: 115200 };
  it.each<[string, string | null, ConnectionState | "unchanged"]>([
    ["connected", "Connecté à /dev/rfcomm0", connected as ConnectionState],
    ["connecting", null, { kind: "connecting", portName: "/dev/rfcomm0" }],
    ["disconnected", "Port ferme", { kind: "disconnected" }],
    ["error", "Lecture impossible: EIO", { kind: "error", message: "Lecture impossible: EIO" }],
    ["error", null, { kind: "error", message: "Erreur" }],
    ["suspended", "?", "unchanged"],
  ])("without a reconnection, %s (message %s)", async (state, message, expected) => {
    const rig = makeRig({ stored: { "stelo.port": "/dev/rfcomm0" } });
    await settle();
    serialState(rig.bridge, "connecting");
    const before = connection(rig);
    serialState(rig.bridge, state, message);
    expect(connection(rig)).toEqual(expected === "unchanged" ? before : expected);
    expect(terminalTexts(rig.store)).toEqual(message ? [`— ${message}`] : []);
  });

  it.each([
    ["connecting", "Ouverture de /dev/rfcomm0"],
    ["disconnected", "Port ferme"],
    ["error", "Ouverture impossible: ENOENT"],
    ["error", null],
  ])("during a reconnection, %s leaves the displayed state alone but its message reaches the terminal", async (state, message) => {
    const attempt = deferred();
    const rig = await connectedRig((b) => b.on("connect_serial", () => attempt.promise));
    serialState(rig.bridge, "error", "Lien perdu");
    await settle();
    const reconnecting = { kind: "reconnecting", attempt: 1, maxAttempts: 5, portName: "/dev/rfcomm0" };
    expect(connection(rig)).toEqual(reconnecting);
    serialState(rig.bridge, state, message);
    expect(connection(rig)).toEqual(reconnecting);
    expect(terminalTexts(rig.store).at(-1)).toBe(message ? `— ${message}` : "— Lien perdu");
  });

  it("a connected event during a reconnection ends the job: no further attempt, no failure", async () => {
    const rig = await connectedRig((b) => b.fail("connect_serial", "Port introuvable"));
    serialState(rig.bridge, "error", "Lien perdu");
    await settle();
    expect(rig.bridge.callsOf("connect_serial")).toHaveLength(1);
    serialState(rig.bridge, "connected");
    expect(connection(rig)).toEqual({ kind: "connected", portName: "/dev/rfcomm0", baudRate: 115200 });
    await advance(30_000);
    expect(rig.bridge.callsOf("connect_serial")).toHaveLength(1);
    expect(connection(rig).kind).toBe("connected");
  });
});

describe("auto-reconnection", () => {
  it("tries 1/5 … 5/5, each 2000 ms after the previous failure, then shows the failure", async () => {
    const attempts: ReturnType<typeof deferred>[] = [];
    const rig = await connectedRig((b) =>
      b.on("connect_serial", () => {
        const d = deferred();
        attempts.push(d);
        return d.promise;
      }),
    );
    serialState(rig.bridge, "error", "Lien perdu");
    await settle();
    for (let attempt = 1; attempt <= 5; attempt++) {
      expect(connection(rig)).toEqual({ kind: "reconnecting", attempt, maxAttempts: 5, portName: "/dev/rfcomm0" });
      expect(attempts).toHaveLength(attempt);
      // An attempt that takes its time delays the next one: the wait starts at its failure.
      await advance(700);
      attempts[attempt - 1].reject("Port introuvable");
      await settle();
      await advance(1999);
      expect(attempts).toHaveLength(attempt);
      expect(connection(rig)).toMatchObject({ kind: "reconnecting", attempt });
      await advance(1);
    }
    // The failure shows once the wait after the fifth attempt is over.
    expect(connection(rig)).toEqual({ kind: "error", message: "Échec de la reconnexion" });
    expect(rig.bridge.callsOf("connect_serial").every((a) => a.portName === "/dev/rfcomm0" && a.baudRate === 115200)).toBe(true);
    await advance(10_000);
    expect(attempts).toHaveLength(5);
  });

  it("translates the failure when it is written", async () => {
    const rig = makeRig({
      stored: { "stelo.port": "/dev/rfcomm0", "stelo.autoReconnect": "1" },
      script: (b) => b.fail("connect_serial", "Port introuvable"),
      translate: (k) => (k === "Échec de la reconnexion" ? "Reconnection failed" : k),
    });
    await settle();
    serialState(rig.bridge, "connected");
    serialState(rig.bridge, "error", "Lien perdu");
    await advance(5 * 2000);
    expect(connection(rig)).toEqual({ kind: "error", message: "Reconnection failed" });
  });

  it("a success ends the job and the connected event sets the state, in either order", async () => {
    let calls = 0;
    const rig = await connectedRig((b) =>
      b.on("connect_serial", () => {
        calls++;
        if (calls < 4) throw "Port introuvable";
        return null;
      }),
    );
    serialState(rig.bridge, "error", "Lien perdu");
    await advance(2 * 2000);
    expect(connection(rig)).toMatchObject({ kind: "reconnecting", attempt: 3 });
    await advance(2000);
    // The fourth attempt succeeded; the host's event follows.
    expect(connection(rig)).toMatchObject({ kind: "reconnecting", attempt: 4 });
    serialState(rig.bridge, "connected");
    expect(connection(rig).kind).toBe("connected");
    await advance(20_000);
    expect(calls).toBe(4);
    expect(connection(rig).kind).toBe("connected");
  });

  it.each([
    ["a manual connection", (rig: Rig) => rig.store.getState().connect()],
    ["a disconnection", (rig: Rig) => rig.store.getState().disconnect()],
  ])("is cancelled by %s: no further attempt and no failure afterwards", async (_name, act) => {
    const rig = await connectedRig((b) => b.fail("connect_serial", "Port introuvable"));
    serialState(rig.bridge, "error", "Lien perdu");
    await advance(2000);
    expect(connection(rig)).toMatchObject({ kind: "reconnecting", attempt: 2 });
    const before = rig.bridge.callsOf("connect_serial").length;
    await act(rig);
    await advance(20_000);
    const manual = rig.bridge.calls.at(-1)?.command === "connect_serial" ? 1 : 0;
    expect(rig.bridge.callsOf("connect_serial").length).toBe(before + manual);
    expect(connection(rig)).not.toEqual({ kind: "error", message: "Échec de la reconnexion" });
  });

  it("after a user disconnect a host error never starts a reconnection until the user connects again", async () => {
    const rig = await connectedRig();
    await rig.store.getState().disconnect();
    serialState(rig.bridge, "error", "Lien perdu");
    await advance(10_000);
    expect(rig.bridge.callsOf("connect_serial")).toEqual([]);
    expect(connection(rig)).toEqual({ kind: "error", message: "Lien perdu" });

    await rig.store.getState().connect();
    serialState(rig.bridge, "connected");
    rig.bridge.fail("connect_serial", "Port introuvable");
    serialState(rig.bridge, "error", "Lien perdu");
    await settle();
    expect(connection(rig)).toMatchObject({ kind: "reconnecting", attempt: 1 });
  });

  it.each([
    ["while connecting (never connected)", { "stelo.autoReconnect": "1" }, "connecting"],
    ["with auto-reconnect off", { "stelo.autoReconnect": "0" }, "connected"],
  ])("does not start %s", async (_name, stored, stateBefore) => {
    const rig = makeRig({ stored: { "stelo.port": "/dev/rfcomm0", ...stored } });
    await settle();
    const calls = rig.bridge.callsOf("connect_serial").length;
    serialState(rig.bridge, stateBefore);
    serialState(rig.bridge, "error", "Ouverture impossible");
    await advance(10_000);
    expect(rig.bridge.callsOf("connect_serial")).toHaveLength(calls);
    expect(connection(rig)).toEqual({ kind: "error", message: "Ouverture impossible" });
  });
});

describe("manual connection", () => {
  it("selects and stores a given port, resets the telemetry and shows a failure with its notice", async () => {
    const rig = makeRig({ script: (b) => b.fail("connect_serial", "Permission refusée"), translate: (k) => `<${k}>` });
    await settle();
    rig.bridge.emit("serial-data", { text: "$GNGGA,003956.00,4552.65403,S,17030.00668,E,1,12,0.64,14.2,M,1.8,M,,*56\r\n", bytes: 72 });
    expect(rig.store.getState().telemetry.gnss.lat).not.toBeNull();
    await rig.store.getState().connect("/dev/ttyUSB0");
    expect(rig.storage.getItem("stelo.port")).toBe("/dev/ttyUSB0");
    expect(rig.store.getState().telemetry.gnss.lat).toBeNull();
    expect(connection(rig)).toEqual({ kind: "error", message: "Permission refusée" });
    expect(terminalTexts(rig.store).at(-1)).toBe("— <Connexion impossible> : Permission refusée");
  });

  it.each([
    ["the host's event before the command's failure", true],
    ["the command's failure before the host's event", false],
  ])("a refused port keeps why it was refused, %s", async (_name, eventFirst) => {
    const access = { port: "/dev/ttyUSB0", user: "marin", group: "dialout", fix: "join-group" };
    const refusal = { state: "error", message: "Permission denied", access };
    const rig = makeRig({
      script: (b) =>
        b.on("connect_serial", () => {
          if (eventFirst) b.emit("serial-state", refusal);
          throw "Permission denied";
        }),
    });
    await settle();
    await rig.store.getState().connect("/dev/ttyUSB0");
    if (!eventFirst) rig.bridge.emit("serial-state", refusal);
    expect(connection(rig)).toEqual({ kind: "error", message: "Permission denied", access });
  });

  it("does nothing without a port, and ignores a click event handed over as the port", async () => {
    const rig = makeRig();
    await settle();
    await rig.store.getState().connect();
    await (rig.store.getState().connect as (x: unknown) => Promise<void>)({ type: "click" });
    expect(rig.bridge.callsOf("connect_serial")).toEqual([]);
  });

  it("disconnect hands a host failure to the caller without a notice", async () => {
    const rig = makeRig({ script: (b) => b.fail("disconnect_serial", "Etat serie indisponible") });
    await settle();
    await expect(rig.store.getState().disconnect()).rejects.toBe("Etat serie indisponible");
    expect(terminalTexts(rig.store)).toEqual([]);
  });
});

describe("timers", () => {
  it("sends CONFIG_GET 600 ms after every connected event, reconnections included", async () => {
    let fail = false;
    const rig = await connectedRig((b) =>
      b.on("connect_serial", () => {
        if (fail) throw "Port introuvable";
        return null;
      }),
    );
    await advance(599);
    expect(rig.bridge.sentLines()).toEqual([]);
    await advance(1);
    expect(rig.bridge.sentLines()).toEqual(["CONFIG_GET"]);

    serialState(rig.bridge, "error", "Lien perdu");
    await settle();
    serialState(rig.bridge, "connected");
    await advance(600);
    expect(rig.bridge.sentLines()).toEqual(["CONFIG_GET", "CONFIG_GET"]);
    fail = true;
  });

  it("auto-starts the correction stream 1200 ms after connecting unless it is streaming", async () => {
    const settings = { providerId: "custom", host: "caster.local", port: 2101, mountPoint: "AUTO", autoStart: true };
    const rig = makeRig({ stored: { "stelo.rtk": JSON.stringify(settings) } });
    await settle();
    serialState(rig.bridge, "connected");
    await advance(1199);
    expect(rig.bridge.callsOf("ntrip_start")).toEqual([]);
    await advance(1);
    expect(rig.bridge.callsOf("ntrip_set_gga")).toEqual([{ line: null }]);
    expect(rig.bridge.callsOf("ntrip_start")).toHaveLength(1);
    expect(rig.bridge.callsOf("ntrip_start")[0].settings).toMatchObject({ host: "caster.local", mountPoint: "AUTO" });

    rig.bridge.emit("ntrip-state", { state: "connected", message: "Connexion acceptée par le caster" });
    serialState(rig.bridge, "connected");
    await advance(5000);
    expect(rig.bridge.callsOf("ntrip_start")).toHaveLength(1);
  });

  it("does not auto-start when the option is off", async () => {
    const rig = makeRig();
    await settle();
    serialState(rig.bridge, "connected");
    await advance(5000);
    expect(rig.bridge.callsOf("ntrip_start")).toEqual([]);
  });

  it("hands the latest GGA to the host every 5000 ms while streaming only (null before any GGA)", async () => {
    const rig = makeRig();
    await settle();
    await advance(5000);
    expect(rig.bridge.callsOf("ntrip_set_gga")).toEqual([]);
    rig.bridge.emit("ntrip-state", { state: "connected", message: "ok" });
    await advance(5000);
    expect(rig.bridge.callsOf("ntrip_set_gga")).toEqual([{ line: null }]);
    const gga = "$GNGGA,003956.00,4552.65403,S,17030.00668,E,1,12,0.64,14.2,M,1.8,M,,*56";
    rig.bridge.emit("serial-data", { text: gga + "\r\n", bytes: gga.length + 2 });
    await advance(5000);
    expect(rig.bridge.callsOf("ntrip_set_gga").at(-1)).toEqual({ line: gga });
    rig.bridge.emit("ntrip-state", { state: "stopped", message: "Flux RTK arrêté" });
    await advance(15_000);
    expect(rig.bridge.callsOf("ntrip_set_gga")).toHaveLength(2);
  });

  it("sends CONFIG_GET 800 ms after a factory reset, even after a disconnection", async () => {
    const rig = makeRig();
    await settle();
    await rig.store.getState().resetFirmwareDefaults();
    expect(rig.bridge.sentLines()).toEqual(["CONFIG_SET reset_defaults=true save=true"]);
    serialState(rig.bridge, "disconnected");
    await advance(799);
    expect(rig.bridge.sentLines()).toHaveLength(1);
    await advance(1);
    expect(rig.bridge.sentLines()).toEqual(["CONFIG_SET reset_defaults=true save=true", "CONFIG_GET"]);
  });
});
