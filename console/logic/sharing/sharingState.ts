// What the host reports of sharing ("sharing-state", sharing_status), read
// at the edge: a malformed member reads as absent or zero instead of
// reaching the screen. The members are the host's (src/sharing/sharing_protocol.h).

export interface Endpoint {
  address: string;
  port: number;
}

export interface SharingClient {
  address: string;
  port: number;
  bytesSent: number;
}

export interface ServerState {
  enabled: boolean;
  active: boolean;
  port: number | null;
  /** The chosen port was taken: `port` is the next free one. */
  fallback: boolean;
  listening: Endpoint[];
  clients: SharingClient[];
  sentencesSent: number;
  bytesSent: number;
  clientsDropped: number;
  failure: string | null;
}

export interface UdpState {
  enabled: boolean;
  active: boolean;
  destination: Endpoint | null;
  sentencesSent: number;
  bytesSent: number;
  failure: string | null;
}

export interface SerialState {
  enabled: boolean;
  active: boolean;
  path: string | null;
  sentencesSent: number;
  bytesSent: number;
  failure: string | null;
}

export interface DiscoveryState {
  available: boolean;
  announced: boolean;
  name: string | null;
  failure: string | null;
}

export interface SharingSettings {
  network: boolean;
  shareReplayed: boolean;
  tcp: { enabled: boolean; port: number };
  udp: { enabled: boolean; interface: string; port: number };
  serial: { enabled: boolean };
  signalk: { enabled: boolean; port: number; udp: { enabled: boolean } };
}

export interface SharingState {
  settings: SharingSettings;
  replaying: boolean;
  paused: boolean;
  sentencesShared: number;
  /** This machine's addresses on the network, to type into another program. */
  addresses: { interface: string; address: string }[];
  tcp: ServerState;
  udp: UdpState;
  serial: SerialState;
  signalk: ServerState;
  discovery: DiscoveryState;
  failure: string | null;
}

type Loose = Record<string, unknown>;

function record(value: unknown): Loose {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Loose) : {};
}
function list(value: unknown): Loose[] {
  return Array.isArray(value) ? value.map(record) : [];
}
function flag(value: unknown): boolean {
  return value === true;
}
function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0;
}
function port(value: unknown): number | null {
  return typeof value === "number" && Number.isInteger(value) && value > 0 && value < 65536 ? value : null;
}
function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}
function optionalText(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}
function endpoint(value: unknown): Endpoint | null {
  const e = record(value);
  const p = port(e.port);
  return typeof e.address === "string" && p !== null ? { address: e.address, port: p } : null;
}

function readServer(value: unknown): ServerState {
  const s = record(value);
  return {
    enabled: flag(s.enabled),
    active: flag(s.active),
    port: port(s.port),
    fallback: flag(s.fallback),
    listening: list(s.listening)
      .map(endpoint)
      .filter((e): e is Endpoint => e !== null),
    clients: list(s.clients).map((c) => ({ address: text(c.address), port: port(c.port) ?? 0, bytesSent: count(c.bytesSent) })),
    sentencesSent: count(s.sentencesSent),
    bytesSent: count(s.bytesSent),
    clientsDropped: count(s.clientsDropped),
    failure: optionalText(s.failure),
  };
}

/** The host's state, or null when the payload is not one. */
export function readSharingState(payload: unknown): SharingState | null {
  const p = record(payload);
  if (!("settings" in p) || !("tcp" in p)) return null;
  const settings = record(p.settings);
  const tcp = record(settings.tcp);
  const udp = record(settings.udp);
  const signalk = record(settings.signalk);
  const udpState = record(p.udp);
  const serialState = record(p.serial);
  const discovery = record(p.discovery);
  return {
    settings: {
      network: flag(settings.network),
      shareReplayed: flag(settings.shareReplayed),
      tcp: { enabled: flag(tcp.enabled), port: port(tcp.port) ?? 10110 },
      udp: { enabled: flag(udp.enabled), interface: text(udp.interface), port: port(udp.port) ?? 10110 },
      serial: { enabled: flag(record(settings.serial).enabled) },
      signalk: { enabled: flag(signalk.enabled), port: port(signalk.port) ?? 8375, udp: { enabled: flag(record(signalk.udp).enabled) } },
    },
    replaying: flag(p.replaying),
    paused: flag(p.paused),
    sentencesShared: count(p.sentencesShared),
    addresses: list(p.addresses).map((a) => ({ interface: text(a.interface), address: text(a.address) })),
    tcp: readServer(p.tcp),
    udp: {
      enabled: flag(udpState.enabled),
      active: flag(udpState.active),
      destination: endpoint(udpState.destination),
      sentencesSent: count(udpState.sentencesSent),
      bytesSent: count(udpState.bytesSent),
      failure: optionalText(udpState.failure),
    },
    serial: {
      enabled: flag(serialState.enabled),
      active: flag(serialState.active),
      path: optionalText(serialState.path),
      sentencesSent: count(serialState.sentencesSent),
      bytesSent: count(serialState.bytesSent),
      failure: optionalText(serialState.failure),
    },
    signalk: readServer(p.signalk),
    discovery: {
      available: flag(discovery.available),
      announced: flag(discovery.announced),
      name: optionalText(discovery.name),
      failure: optionalText(discovery.failure),
    },
    failure: optionalText(p.failure),
  };
}

/**
 * The hosts another program types in: this machine, then its IPv4 network
 * addresses while shared there (the servers take IPv6 too, but chart and
 * phone apps ask for a dotted address).
 */
export function reachableHosts(state: SharingState): string[] {
  const hosts = ["127.0.0.1"];
  if (state.settings.network) {
    for (const a of state.addresses) {
      if (/^\d+\.\d+\.\d+\.\d+$/.test(a.address) && !hosts.includes(a.address)) hosts.push(a.address);
    }
  }
  return hosts;
}

/** OpenCPN's connection, as its dialog asks for it: "Network, TCP, <host>, <port>". */
export function openCpnLine(host: string, serverPort: number): string {
  return `Network, TCP, ${host}, ${serverPort}`;
}

/** A Signal K server's data connection: "Signal K, TCP, <host>, <port>". */
export function signalKLine(host: string, serverPort: number): string {
  return `Signal K, TCP, ${host}, ${serverPort}`;
}
