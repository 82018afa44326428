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

export interface SerialStatePayload {
  state: string;
  message: string | null;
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

export function readStatePayload(payload: unknown): SerialStatePayload {
  const p = record(payload);
  return { state: text(p?.state), message: optionalText(p?.message) };
}

export function readNtripStats(payload: unknown): NtripStatsPayload {
  const p = record(payload);
  const age = p?.lastCorrectionAgeMs;
  return {
    correctionsBytes: count(p?.correctionsBytes),
    forwardedBytes: count(p?.forwardedBytes),
    ggaSentCount: count(p?.ggaSentCount),
    lastCorrectionAgeMs: typeof age === "number" && Number.isFinite(age) ? age : null,
    crcErrors: count(p?.crcErrors),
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
