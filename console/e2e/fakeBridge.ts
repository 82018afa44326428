// A scripted stand-in for the desktop host, installed into the page before the
// console loads. It speaks the host's real transport (see logic/hostCommands):
// the page posts the JSON text of a request to the host's message handler and
// gets back the JSON text of a reply, {"ok":true,"value":…} or
// {"ok":false,"error":"…"}; events reach the page in batches through the
// host's event entry point. A real receiver capture is replayed as
// serial-data events once a port is connected.

import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import {
  BRIDGE_READY_COMMAND,
  HOST_EVENT_ENTRY,
  HOST_MESSAGE_HANDLER,
  type CommandArgs,
  type HostCommand,
  type HostEventName,
  type HostReply,
  type HostRequest,
} from "../logic/hostCommands";

export interface FakeHostOptions {
  /** Language stored before the page loads ("en" when absent). */
  lang?: string;
  /** Start replaying the capture as soon as a port connects. */
  replayOnConnect?: boolean;
  /** Lines per replay tick and the tick interval. */
  linesPerTick?: number;
  intervalMs?: number;
  /** Preferences stored before the page loads. */
  storage?: Record<string, string>;
  /** The recordings on disk, as the host lists them. */
  recordings?: FakeRecording[];
}

export interface FakeRecording {
  id: string;
  startedAt: string;
  durationMs: number;
  bytes: number;
  port: string;
}

export interface FakePort {
  name: string;
  label: string;
  port_type: string;
}

export const FAKE_PORTS: FakePort[] = [
  { name: "/dev/rfcomm0", label: "Stelo (Bluetooth)", port_type: "bluetooth" },
  { name: "/dev/ttyUSB0", label: "FT232R USB UART", port_type: "usb" },
];

const CAPTURE = fileURLToPath(new URL("../logic/fixtures/ublox-zed-f9p-nmea.log", import.meta.url));

/** The capture's sentences, without the log's comment header. */
export function captureLines(): string[] {
  return readFileSync(CAPTURE, "utf8")
    .split(/\r?\n/)
    .filter((l) => l !== "" && !l.startsWith("#"));
}

interface InstallArgs {
  /** The host's names, handed in: the function below runs in the page and imports nothing. */
  handlerName: typeof HOST_MESSAGE_HANDLER;
  eventEntry: typeof HOST_EVENT_ENTRY;
  readyCommand: typeof BRIDGE_READY_COMMAND;
  lines: string[];
  ports: FakePort[];
  replayOnConnect: boolean;
  linesPerTick: number;
  intervalMs: number;
  storage: Record<string, string>;
  recordings: FakeRecording[];
}

// Runs inside the page, before any of its scripts. Self-contained on purpose.
function installInPage(args: InstallArgs) {
  // Seed the preferences once per tab, so that a reload sees what the page stored.
  if (!sessionStorage.getItem("fakeHostSeeded")) {
    for (const [k, v] of Object.entries(args.storage)) localStorage.setItem(k, v);
    sessionStorage.setItem("fakeHostSeeded", "1");
  }

  type Batch = [HostEventName, unknown][];
  type Scripts = { [C in HostCommand]?: (a: CommandArgs<C>) => unknown };
  const queued: Batch = [];
  let ready = false;
  let connected: string | null = null;
  let replayTimer: number | undefined;
  let cursor = 0;
  let linesFed = 0;
  const failures = new Map<HostCommand, string>();
  const calls: HostRequest[] = [];
  const config: Record<string, string> = {
    version: "3",
    loaded: "1",
    writes: "1",
    attitude_filter: "dynamic",
    heading_source: "eskf",
    attitude_rate_hz: "10",
    position_rate_hz: "10",
  };

  const deliver = (batch: Batch) => {
    const bridge = (window as unknown as Record<string, { deliver(b: Batch): void } | undefined>)[args.eventEntry];
    if (!ready || !bridge) {
      queued.push(...batch);
      return;
    }
    bridge.deliver(batch);
  };

  /** Received text, cut like the host's reads (at most 1024 bytes each). */
  const dataEvents = (text: string): Batch => {
    const bytes = new TextEncoder().encode(text);
    const out: Batch = [];
    for (let i = 0; i < bytes.length; i += 1024) {
      const piece = bytes.subarray(i, i + 1024);
      out.push(["serial-data", { text: new TextDecoder().decode(piece), bytes: piece.length }]);
    }
    return out;
  };

  const feed = (text: string) => deliver(dataEvents(text));
  const later = (ms: number, fn: () => void) => window.setTimeout(fn, ms);

  const stopReplay = () => {
    window.clearInterval(replayTimer);
    replayTimer = undefined;
  };
  const replay = (linesPerTick = args.linesPerTick, intervalMs = args.intervalMs) => {
    stopReplay();
    replayTimer = window.setInterval(() => {
      let text = "";
      for (let i = 0; i < linesPerTick; i++) {
        text += args.lines[cursor] + "\r\n";
        cursor = (cursor + 1) % args.lines.length;
      }
      linesFed += linesPerTick;
      feed(text);
    }, intervalMs);
  };

  const configLine = () =>
    "SL CONFIG " +
    Object.entries(config)
      .map(([k, v]) => `${k}=${v}`)
      .join(" ");

  const answerLine = (line: string): string | null => {
    const word = line.split(" ")[0];
    switch (word) {
      case "INFO":
        return "SL INFO fw=2.4.1 hw=B uptime=812";
      case "CONFIG_GET":
        return configLine();
      case "CONFIG_SET": {
        for (const token of line.split(" ").slice(1)) {
          const [k, v] = token.split("=");
          if (k in config) config[k] = v;
        }
        return configLine();
      }
      case "STORAGE_STATUS":
        return "SL STORAGE_STATUS log_used=1572864 log_free=6815744";
      case "N2K_STATUS":
        return "SL N2K_STATUS depth_valid=1 depth_cm=1250 engine_rpm_valid=0";
      default:
        return `SL ${word} OK`;
    }
  };

  // Sharing as the host reports it: the NMEA server on loopback, a client of
  // it, and the choices merged member by member.
  const sharingSettings: Record<string, unknown> = {
    network: false,
    shareReplayed: false,
    tcp: { enabled: true, port: 10110 },
    udp: { enabled: false, interface: "", port: 10110 },
    serial: { enabled: false },
    signalk: { enabled: true, port: 8375, udp: { enabled: false, interface: "", port: 8375 } },
  };
  const server = (key: "tcp" | "signalk", port: number, clients: unknown[]) => {
    const on = (sharingSettings[key] as { enabled: boolean }).enabled;
    const network = sharingSettings.network === true;
    return {
      enabled: on,
      active: on,
      port: on ? port : null,
      fallback: false,
      listening: on ? [{ address: network ? "::" : "127.0.0.1", port }] : [],
      clients: on ? clients : [],
      sentencesSent: on ? 1234 : 0,
      bytesSent: on ? 56789 : 0,
      clientsDropped: on ? 1 : 0,
      failure: null,
    };
  };
  const sharing = {
    state: () => ({
      settings: sharingSettings,
      replaying: false,
      paused: false,
      sentencesShared: 1234,
      addresses: [{ interface: "wlan0", address: "192.0.2.20" }],
      tcp: server("tcp", 10110, [{ address: "127.0.0.1", port: 50312, bytesSent: 4096, connectedMs: 1000 }]),
      udp: { enabled: false, active: false, destination: null, datagramsSent: 0, sentencesSent: 0, bytesSent: 0, failure: null },
      serial: {
        enabled: false,
        active: false,
        path: "/run/user/1000/corvel-stelo/nmea",
        device: null,
        sentencesSent: 0,
        bytesSent: 0,
        failure: null,
      },
      signalk: { ...server("signalk", 8375, []), udp: { enabled: false, active: false, destination: null, failure: null } },
      discovery: {
        available: true,
        announced: sharingSettings.network === true,
        name: sharingSettings.network ? "Corvel Stelo" : null,
        services: [],
        failure: null,
      },
      failure: null,
    }),
    merge: (change: Record<string, unknown>) => {
      for (const [key, value] of Object.entries(change)) {
        const current = sharingSettings[key];
        sharingSettings[key] =
          value !== null && typeof value === "object" && current !== null && typeof current === "object" ? { ...current, ...value } : value;
      }
    },
  };

  const commands: Scripts = {
    [args.readyCommand]: () => {
      ready = true;
      const batch = queued.splice(0);
      if (batch.length) later(0, () => deliver(batch));
      return null;
    },
    list_serial_ports: () => args.ports,
    serial_status: () => connected,
    connect_serial: (a) => {
      const port = String(a.portName);
      later(5, () => deliver([["serial-state", { state: "connecting", message: null }]]));
      later(15, () => {
        connected = port;
        deliver([["serial-state", { state: "connected", message: `Connecte a ${port}` }]]);
        if (args.replayOnConnect) replay();
      });
      return null;
    },
    disconnect_serial: () => {
      if (!connected) throw "Aucun port connecte";
      connected = null;
      stopReplay();
      later(5, () => deliver([["serial-state", { state: "disconnected", message: null }]]));
      return null;
    },
    send_line: (a) => {
      if (!connected) throw "Aucun port connecte";
      const answer = answerLine(String(a.line).trim());
      if (answer) later(10, () => feed(answer + "\r\n"));
      return null;
    },
    open_url: () => null,
    ntrip_test: () => "ICY 200 OK",
    ntrip_start: () => {
      later(5, () => deliver([["ntrip-state", { state: "connecting", message: null }]]));
      later(15, () =>
        deliver([
          ["ntrip-state", { state: "connected", message: null }],
          ["ntrip-traffic", { direction: "NTRIP", text: "ICY 200 OK" }],
          ["ntrip-stats", { correctionsBytes: 4096, forwardedBytes: 4096, ggaSentCount: 1, lastCorrectionAgeMs: 420, crcErrors: 0 }],
        ]),
      );
      return null;
    },
    ntrip_stop: () => {
      later(5, () => deliver([["ntrip-state", { state: "stopped", message: null }]]));
      return null;
    },
    ntrip_set_gga: () => null,
    ntrip_sourcetable: () => ({
      mountpoints: [
        {
          mountpoint: "NEAR",
          identifier: "Brest",
          format: "RTCM 3.3",
          navSystems: "GPS+GLO+GAL",
          network: "CENT",
          country: "FRA",
          latitude: 48.39,
          longitude: -4.49,
          nmea: true,
        },
      ],
      casters: [],
      networks: [],
      skipped: 0,
    }),
    credential_get: () => null,
    credential_set: () => null,
    credential_delete: () => null,
    recording_list: () => args.recordings.map((r) => ({ ...r, active: false })),
    recording_auto: () => null,
    recording_status: () => ({ active: false }),
    recording_start: () => {
      if (!connected) throw "Aucun port connecte";
      return { active: true, id: "new", elapsedMs: 0, bytes: 0, droppedBytes: 0, message: null };
    },
    recording_stop: () => ({ active: false }),
    recording_delete: () => null,
    recording_show: () => null,
    replay_speed: (a) => ({ positionMs: 0, durationMs: 60_000, speed: a.speed, paused: false }),
    replay_pause: (a) => ({ positionMs: 0, durationMs: 60_000, speed: 1, paused: a.paused }),
    replay_seek: (a) => ({ positionMs: a.positionMs, durationMs: 60_000, speed: 1, paused: false }),
    sharing_status: () => sharing.state(),
    sharing_set: (a) => {
      sharing.merge(a.settings);
      later(5, () => deliver([["sharing-state", sharing.state()]]));
      return sharing.state();
    },
  };
  const reply = (r: HostReply) => Promise.resolve(JSON.stringify(r));

  const handler = {
    postMessage(message: string): Promise<string> {
      let request: HostRequest;
      try {
        request = JSON.parse(message);
      } catch {
        return reply({ ok: false, error: "bridge: unreadable message" });
      }
      calls.push(request);
      const failure = failures.get(request.cmd);
      if (failure !== undefined) {
        failures.delete(request.cmd);
        return reply({ ok: false, error: failure });
      }
      const run = commands[request.cmd] as ((a: unknown) => unknown) | undefined;
      if (!run) return reply({ ok: false, error: `bridge: unknown command "${request.cmd}"` });
      try {
        const value = run(request.args ?? {});
        return reply({ ok: true, value: value ?? null });
      } catch (error) {
        return reply({ ok: false, error: String(error) });
      }
    },
  };

  Object.defineProperty(window, "webkit", { value: { messageHandlers: { [args.handlerName]: handler } }, configurable: true });
  // Tests reach it as fakeHost() from functions they evaluate in the page.
  Object.defineProperty(window, "fakeHost", { value: () => (window as unknown as { __fakeHost: unknown }).__fakeHost });
  Object.defineProperty(window, "__fakeHost", {
    value: {
      calls,
      emit: (event: HostEventName, payload: unknown) => deliver([[event, payload]]),
      feed,
      replay,
      stopReplay,
      failNext: (cmd: HostCommand, error: string) => failures.set(cmd, error),
      connectedPort: () => connected,
      linesFed: () => linesFed,
    },
  });
}

/** What tests reach in the page as window.__fakeHost. */
export interface FakeHostHandle {
  calls: HostRequest[];
  emit(event: HostEventName, payload: unknown): void;
  feed(text: string): void;
  replay(linesPerTick?: number, intervalMs?: number): void;
  stopReplay(): void;
  failNext(cmd: HostCommand, error: string): void;
  connectedPort(): string | null;
  /** Lines the replay has delivered so far. */
  linesFed(): number;
}

export async function installFakeBridge(page: Page, options: FakeHostOptions = {}): Promise<void> {
  const storage: Record<string, string> = { ...(options.storage ?? {}) };
  if (options.lang) storage["stelo.lang"] = options.lang;
  await page.addInitScript(installInPage, {
    handlerName: HOST_MESSAGE_HANDLER,
    eventEntry: HOST_EVENT_ENTRY,
    readyCommand: BRIDGE_READY_COMMAND,
    lines: captureLines(),
    ports: FAKE_PORTS,
    replayOnConnect: options.replayOnConnect ?? true,
    linesPerTick: options.linesPerTick ?? 12,
    intervalMs: options.intervalMs ?? 100,
    storage,
    recordings: options.recordings ?? [],
  } satisfies InstallArgs);
}
