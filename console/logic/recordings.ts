// The console's side of session recordings: the host records the link and
// reports a "recording-state" event (at start, about every second, at the
// end); the list of recordings on disk comes from a command.

import type { Bridge } from "./bridge";

export interface RecordingState {
  active: boolean;
  id: string | null;
  elapsedMs: number;
  bytes: number;
  droppedBytes: number;
  /** Why the recording ended early (a full disk, a folder that cannot be written). */
  message: string | null;
}

export interface RecordingSummary {
  id: string;
  /** ISO 8601 UTC, or null when the metadata lacks it. */
  startedAt: string | null;
  durationMs: number;
  bytes: number;
  port: string | null;
  active: boolean;
  /** Why its metadata could not be read (the host's text), null when it could. */
  damaged: string | null;
}

/** The formats a recording's track exports to. */
export const TRACK_FORMATS = ["gpx", "kml", "csv"] as const;
export type TrackFormat = (typeof TRACK_FORMATS)[number];

/** An export under way or ended, as the host tells it. */
export interface RecordingExportState {
  id: string;
  format: TrackFormat;
  state: "running" | "done" | "failed" | "cancelled";
  /** 0 to 1. */
  progress: number;
  path: string | null;
  points: number | null;
  message: string | null;
}

const EXPORT_STATES: readonly RecordingExportState["state"][] = ["running", "done", "failed", "cancelled"];

/** Reads the host's payload; null for one that names no recording or no state. */
export function readRecordingExportState(raw: unknown): RecordingExportState | null {
  if (typeof raw !== "object" || raw === null) return null;
  const p = raw as Record<string, unknown>;
  const state = EXPORT_STATES.find((s) => s === p.state);
  const format = TRACK_FORMATS.find((f) => f === p.format);
  if (typeof p.id !== "string" || state === undefined || format === undefined) return null;
  return {
    id: p.id,
    format,
    state,
    progress: Math.min(1, count(p.progress)),
    path: textOrNull(p.path),
    points: typeof p.points === "number" && Number.isFinite(p.points) ? p.points : null,
    message: textOrNull(p.message),
  };
}

export const IDLE_RECORDING: RecordingState = Object.freeze({
  active: false,
  id: null,
  elapsedMs: 0,
  bytes: 0,
  droppedBytes: 0,
  message: null,
});

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0;
}

function textOrNull(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

/** Reads the host's payload; anything malformed reads as no recording. */
export function readRecordingState(raw: unknown): RecordingState {
  if (typeof raw !== "object" || raw === null) return IDLE_RECORDING;
  const p = raw as Record<string, unknown>;
  return {
    active: p.active === true,
    id: textOrNull(p.id),
    elapsedMs: count(p.elapsedMs),
    bytes: count(p.bytes),
    droppedBytes: count(p.droppedBytes),
    message: textOrNull(p.message),
  };
}

export function readRecordingList(raw: unknown): RecordingSummary[] {
  if (!Array.isArray(raw)) return [];
  const out: RecordingSummary[] = [];
  for (const item of raw) {
    if (typeof item !== "object" || item === null) continue;
    const p = item as Record<string, unknown>;
    if (typeof p.id !== "string") continue;
    out.push({
      id: p.id,
      startedAt: textOrNull(p.startedAt),
      durationMs: count(p.durationMs),
      bytes: count(p.bytes),
      port: textOrNull(p.port),
      active: p.active === true,
      damaged: textOrNull(p.damaged),
    });
  }
  return out;
}

/** "12:05" under an hour, "1:02:05" beyond. */
export function formatElapsed(ms: number): string {
  const total = Math.floor(Math.max(0, ms) / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n: number) => (n < 10 ? "0" + n : String(n));
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

/** Port names that open a recording instead of a device. */
export const REPLAY_PREFIX = "replay:";

export function isReplayPort(name: string): boolean {
  return name.startsWith(REPLAY_PREFIX);
}

export interface ReplayState {
  positionMs: number;
  durationMs: number;
  /** 1, 4, 16, or 0 for as fast as possible. */
  speed: number;
  paused: boolean;
}

export function readReplayState(raw: unknown): ReplayState | null {
  if (typeof raw !== "object" || raw === null) return null;
  const p = raw as Record<string, unknown>;
  return { positionMs: count(p.positionMs), durationMs: count(p.durationMs), speed: count(p.speed), paused: p.paused === true };
}

export class RecordingClient {
  onState: ((state: RecordingState) => void) | null = null;
  onReplay: ((state: ReplayState | null) => void) | null = null;
  onExport: ((state: RecordingExportState) => void) | null = null;
  private unsubscribe: (() => void) | null = null;
  private unsubscribeReplay: (() => void) | null = null;
  private unsubscribeExport: (() => void) | null = null;

  constructor(private readonly bridge: Bridge) {}

  init(): void {
    if (this.unsubscribe) return;
    this.unsubscribe = this.bridge.subscribe("recording-state", (event) => this.onState?.(readRecordingState(event.payload)));
    this.unsubscribeReplay = this.bridge.subscribe("replay-state", (event) => this.onReplay?.(readReplayState(event.payload)));
    this.unsubscribeExport = this.bridge.subscribe("recording-export-state", (event) => {
      const state = readRecordingExportState(event.payload);
      if (state !== null) this.onExport?.(state);
    });
  }

  dispose(): void {
    this.unsubscribe?.();
    this.unsubscribeReplay?.();
    this.unsubscribeExport?.();
    this.unsubscribe = null;
    this.unsubscribeReplay = null;
    this.unsubscribeExport = null;
  }

  async setReplaySpeed(speed: number): Promise<ReplayState | null> {
    return readReplayState(await this.bridge.invoke("replay_speed", { speed }));
  }

  async setReplayPaused(paused: boolean): Promise<ReplayState | null> {
    return readReplayState(await this.bridge.invoke("replay_pause", { paused }));
  }

  async seekReplay(positionMs: number): Promise<ReplayState | null> {
    return readReplayState(await this.bridge.invoke("replay_seek", { positionMs: Math.max(0, Math.round(positionMs)) }));
  }

  async start(): Promise<RecordingState> {
    return readRecordingState(await this.bridge.invoke("recording_start"));
  }

  async stop(): Promise<RecordingState> {
    return readRecordingState(await this.bridge.invoke("recording_stop"));
  }

  async status(): Promise<RecordingState> {
    return readRecordingState(await this.bridge.invoke("recording_status"));
  }

  async setRecordEveryConnection(enabled: boolean): Promise<void> {
    await this.bridge.invoke("recording_auto", { enabled });
  }

  async list(): Promise<RecordingSummary[]> {
    return readRecordingList(await this.bridge.invoke("recording_list"));
  }

  async remove(id: string): Promise<void> {
    await this.bridge.invoke("recording_delete", { id });
  }

  async show(id: string): Promise<void> {
    await this.bridge.invoke("recording_show", { id });
  }

  /** Asks where to save, in a dialog titled `title`; the outcome comes through `onExport`. */
  async exportTrack(id: string, format: TrackFormat, title: string): Promise<void> {
    await this.bridge.invoke("recording_export", { id, format, title });
  }
}
