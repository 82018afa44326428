// Payloads of the host's events as the console reads them. They cross a
// process boundary, so each is checked at the edge: a member of the wrong
// type reads as absent rather than reaching the store.

export interface SerialPortInfo {
  name: string;
  label: string;
  port_type: string;
}

/** What the host knows of the computer's Bluetooth, besides the ports. */
export interface BluetoothStatus {
  /** The system's Bluetooth service answers. */
  service: boolean;
  adapter: boolean;
  powered: boolean;
  /** The desktop has Bluetooth settings the host can open. */
  settings: boolean;
}

export interface SerialDataPayload {
  text: string;
  bytes: number;
}

/** Why the system refused to open a port, and what would let the user do it
 *  ("join-group": add the user to `group`; "new-login": the user is in it
 *  already but this session started before; "administrator": nothing the
 *  user can do alone). */
export interface PortAccess {
  port: string;
  user: string;
  group: string | null;
  fix: "join-group" | "new-login" | "administrator";
}

export interface SerialStatePayload {
  state: string;
  message: string | null;
  /** Only on an "error" whose cause is a refused open. */
  access?: PortAccess;
}

export interface NtripStatePayload {
  state: string;
  message: string | null;
}

export interface NtripStatsPayload {
  correctionsBytes: number;
  forwardedBytes: number;
  ggaSentCount: number;
  lastCorrectionAgeMs: number | null;
  crcErrors: number;
  /** Since the last frame reached the antenna; null before the first. */
  lastInjectionAgeMs: number | null;
}

export interface NtripTrafficPayload {
  direction: string;
  text: string;
}

type Loose = Record<string, unknown> | null | undefined;

function record(payload: unknown): Loose {
  return typeof payload === "object" && payload !== null ? (payload as Record<string, unknown>) : null;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function optionalText(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0;
}

export function readBluetoothStatus(payload: unknown): BluetoothStatus {
  const p = record(payload);
  return {
    service: p?.service === true,
    adapter: p?.adapter === true,
    powered: p?.powered === true,
    settings: p?.settings === true,
  };
}

export function readSerialData(payload: unknown): SerialDataPayload {
  const p = record(payload);
  return { text: text(p?.text), bytes: count(p?.bytes) };
}

const ACCESS_FIXES: readonly PortAccess["fix"][] = ["join-group", "new-login", "administrator"];

export function readPortAccess(value: unknown): PortAccess | undefined {
  const a = record(value);
  if (!a || typeof a.port !== "string" || typeof a.user !== "string") return undefined;
  const fix = ACCESS_FIXES.find((f) => f === a.fix) ?? "administrator";
  const group = typeof a.group === "string" && a.group !== "" ? a.group : null;
  // Without a group there is nothing to join.
  return { port: a.port, user: a.user, group, fix: group === null ? "administrator" : fix };
}

export function readStatePayload(payload: unknown): SerialStatePayload {
  const p = record(payload);
  const read: SerialStatePayload = { state: text(p?.state), message: optionalText(p?.message) };
  const access = readPortAccess(p?.access);
  if (access) read.access = access;
  return read;
}

export function readNtripStats(payload: unknown): NtripStatsPayload {
  const p = record(payload);
  const age = p?.lastCorrectionAgeMs;
  const injection = p?.lastInjectionAgeMs;
  return {
    correctionsBytes: count(p?.correctionsBytes),
    forwardedBytes: count(p?.forwardedBytes),
    ggaSentCount: count(p?.ggaSentCount),
    lastCorrectionAgeMs: typeof age === "number" && Number.isFinite(age) ? age : null,
    crcErrors: count(p?.crcErrors),
    lastInjectionAgeMs: typeof injection === "number" && Number.isFinite(injection) && injection >= 0 ? injection : null,
  };
}

export function readNtripTraffic(payload: unknown): NtripTrafficPayload {
  const p = record(payload);
  return { direction: text(p?.direction), text: text(p?.text) };
}

export function readPortList(value: unknown): SerialPortInfo[] {
  if (!Array.isArray(value)) return [];
  const ports: SerialPortInfo[] = [];
  for (const item of value) {
    const p = record(item);
    if (!p || typeof p.name !== "string" || p.name === "") continue;
    ports.push({ name: p.name, label: text(p.label) || p.name, port_type: text(p.port_type) });
  }
  return ports;
}

/** The text of a failed command: the host rejects with its failure text. */
export function failureText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}
