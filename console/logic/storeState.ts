// The application store's records: the values the screens read, the
// operations they call, and the limits and delays the store works with.

import type { MagState } from "./calibration";
import type { DataUsage } from "./correctionHealth";
import type { PendingRestart } from "./correctionRestart";
import type { BluetoothStatus, PortAccess, SerialPortInfo } from "./hostPayloads";
import type { DeviceConfig } from "./protocol";
import type { RecordingExportState, RecordingState, RecordingSummary, ReplayState, TrackFormat } from "./recordings";
import type { RtkSettings } from "./rtkSettings";
import type { MountpointEntry, Sourcetable } from "./sourcetable";
import type { Telemetry } from "./telemetry";

// ---- records ------------------------------------------------------------------

export type ConnectionState =
  | { kind: "disconnected" }
  | { kind: "connecting"; portName: string }
  | { kind: "connected"; portName: string; baudRate: number }
  | { kind: "reconnecting"; attempt: number; maxAttempts: number; portName: string }
  | { kind: "error"; message: string; access?: PortAccess };

export interface RtkStreamCounters {
  correctionsBytes: number;
  forwardedBytes: number;
  ggaSentCount: number;
  crcErrors: number;
  lastCorrectionAgeMs: number | null;
}

/** What the console adds to the host's counters while a stream runs. */
export interface RtkStreamClock {
  /** When the caster accepted the stream, on the console's clock (ms). */
  connectedAt: number;
  /** When the last frame reached the antenna, on the console's clock; null before the first. */
  lastInjectionAt: number | null;
}

/** The mountpoint browser's list. */
export type RtkBrowseState =
  { kind: "closed" } | { kind: "loading" } | { kind: "loaded"; table: Sourcetable } | { kind: "error"; message: string };

export type RtkState =
  | { kind: "idle" }
  | { kind: "testing" }
  | { kind: "success"; message: string }
  | { kind: "connecting" }
  | ({ kind: "streaming" } & RtkStreamCounters)
  | { kind: "error"; message: string; restart?: PendingRestart };

export interface ConsoleMessage {
  id: number;
  text: string;
  /** Local wall-clock time, "hh:mm:ss" on a 24-hour clock. */
  timestamp: string;
  isSent: boolean;
}

export interface RtkTrafficEntry {
  id: number;
  direction: string;
  text: string;
  timestamp: string;
}

// ---- constants ------------------------------------------------------------------

export const STORAGE_KEYS = Object.freeze({
  port: "stelo.port",
  baud: "stelo.baud",
  autoReconnect: "stelo.autoReconnect",
  rtk: "stelo.rtk",
  rtkDataUsage: "stelo.rtkDataUsage",
  recordEveryConnection: "stelo.recordEveryConnection",
  liveCharts: "stelo.liveCharts",
});

export const DEFAULT_BAUD_RATE = 115200;
export const MAX_CONSOLE_MESSAGES = 1200;
export const MAX_RTK_TRAFFIC = 500;
export const RECONNECT_ATTEMPTS = 5;
export const RECONNECT_DELAY_MS = 2000;
export const CONFIG_GET_DELAY_MS = 600;
export const AUTO_START_DELAY_MS = 1200;
export const GGA_HANDOVER_INTERVAL_MS = 5000;
export const RESET_CONFIG_GET_DELAY_MS = 800;
/** The month's correction total is written at most this often while streaming (and at each stream's end). */
export const DATA_USAGE_SAVE_INTERVAL_MS = 60_000;

/** The notice prefix the terminal shows before a console message. */
export const NOTICE_PREFIX = "— ";

// ---- state ----------------------------------------------------------------------

export interface AppValues {
  connection: ConnectionState;
  ports: SerialPortInfo[];
  /** Null until the host answered (or when it has nothing to say). */
  bluetooth: BluetoothStatus | null;
  selectedPort: string;
  baudRate: number;
  autoReconnect: boolean;
  bytesSent: number;
  bytesReceived: number;
  telemetry: Telemetry;
  consoleMessages: ConsoleMessage[];
  mag: MagState;
  rtkSettings: RtkSettings;
  rtkState: RtkState;
  rtkTraffic: RtkTrafficEntry[];
  /** Bytes from the caster this calendar month, kept across runs. */
  rtkDataUsage: DataUsage;
  rtkSourcetable: RtkBrowseState;
  /** The running stream's times; null while none runs. */
  rtkStreamClock: RtkStreamClock | null;
  /** Differential age (s) from the receiver's latest GGA; null when it gives none. */
  receiverCorrectionAgeS: number | null;
  deviceConfig: DeviceConfig;
  recording: RecordingState;
  recordEveryConnection: boolean;
  recordings: RecordingSummary[];
  /** The replay's clock while a recording is open as the source; null otherwise. */
  replay: ReplayState | null;
  /** Why the user's last recording action (start, stop, delete, show) failed; null once another is made. */
  recordingFailure: string | null;
  /** The latest track export of each recording, by its id. */
  recordingExports: Readonly<Record<string, RecordingExportState>>;
  /** Whether the live charts, the precision plot and the fix times take in data and show. */
  liveCharts: boolean;
}

export interface AppActions {
  setSelectedPort(name: string): void;
  setBaudRate(n: number): void;
  setAutoReconnect(on: boolean): void;
  refreshPorts(): Promise<void>;
  /** Turns the Bluetooth adapter on; a failure becomes a notice. */
  bluetoothPowerOn(): Promise<void>;
  /** Opens the desktop's Bluetooth settings, where pairing is done. */
  openBluetoothSettings(): Promise<void>;
  connect(portName?: string): Promise<void>;
  /** Rejects with the host's text when the command fails. */
  disconnect(): Promise<void>;
  sendMessage(text: string): Promise<void>;
  clearConsole(): void;
  magStart(): Promise<void>;
  magFinish(): Promise<void>;
  magCancel(): Promise<void>;
  magApply(): Promise<void>;
  setRtkSettings(settings: RtkSettings): void;
  clearRtkTraffic(): void;
  rtkTest(): Promise<void>;
  rtkStart(): Promise<void>;
  /** Rejects with the host's text when the command fails. */
  rtkStop(): Promise<void>;
  /** Loads the caster's table of sources into `rtkSourcetable`. */
  rtkBrowse(): Promise<void>;
  rtkCloseBrowse(): void;
  /** Takes a mountpoint from the table: its name, and GGA when it wants the position. */
  rtkPickMountpoint(entry: MountpointEntry): void;
  rtkResetDataUsage(): void;
  refreshDeviceConfig(): Promise<void>;
  setAttitudeFilter(value: string): Promise<void>;
  setHeadingSource(value: string): Promise<void>;
  setAttitudeRateHz(hz: number): Promise<void>;
  setPositionRateHz(hz: number): Promise<void>;
  resetFirmwareDefaults(): Promise<void>;
  startRecording(): Promise<void>;
  stopRecording(): Promise<void>;
  setRecordEveryConnection(on: boolean): void;
  refreshRecordings(): Promise<void>;
  deleteRecording(id: string): Promise<void>;
  showRecording(id: string): Promise<void>;
  /** Asks where to save the recording's track, then has the host write it. */
  exportRecording(id: string, format: TrackFormat): Promise<void>;
  setReplaySpeed(speed: number): Promise<void>;
  setReplayPaused(paused: boolean): Promise<void>;
  seekReplay(positionMs: number): Promise<void>;
  setLiveCharts(on: boolean): void;
}

/** What the screens read: the values and the operations (whose identities never change). */
export type AppState = AppValues & AppActions;

export type KeyValueStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;
