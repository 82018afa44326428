// The application store: the console's one state container and its
// conductor. It owns the decoder, the calibrator, the serial transport and the
// correction client, listens to the host's events (link, corrections, recording), runs the console's
// timers and offers the screens a fixed set of values and operations.
//
// It is an external store (getState / subscribe over a set of listeners):
// every change replaces the state object, and all the changes caused by one
// received chunk are published together, once.

import type { Bridge } from "./bridge";
import { MagCalibrator, isCaptureSufficient, magMinSamples, type MagSample, type MagState } from "./calibration";
import { CasterPasswordVault } from "./credentials";
import { failureText, type BluetoothStatus, type NtripStatsPayload, type PortAccess, type SerialPortInfo, type SerialStatePayload } from "./hostPayloads";
import { NtripClient } from "./ntripClient";
import { PreferenceStorage } from "./preferences";
import {
  CONFIG_GET_COMMAND,
  MAG_CAL_GET_COMMAND,
  MAG_CAL_SAVE_COMMAND,
  MAG_RAW_OFF_COMMAND,
  MAG_RAW_ON_COMMAND,
  RESET_DEFAULTS_COMMAND,
  applyConfigLine,
  attitudeFilterCommand,
  attitudeRateCommand,
  buildMagCalSetCommand,
  captureGgaLine,
  defaultDeviceConfig,
  headingSourceCommand,
  parsePmmcr,
  positionRateCommand,
  type DeviceConfig,
} from "./protocol";
import { parseStoredRtkSettings, storedRtkSettingsJson, type RtkSettings } from "./rtkSettings";
import { addDataUsage, ggaDifferentialAge, lastInjectionAt, parseDataUsage, type DataUsage } from "./correctionHealth";
import { StreamRestarter, realRestartClock, type PendingRestart, type RestartClock } from "./correctionRestart";
import { readSourcetable, type MountpointEntry, type Sourcetable } from "./sourcetable";
import { SerialTransport } from "./serialTransport";
import {
  IDLE_RECORDING,
  RecordingClient,
  isReplayPort,
  type RecordingState,
  type RecordingSummary,
  type ReplayState,
} from "./recordings";
import { TelemetryDecoder, cloneTelemetry, type Telemetry } from "./telemetry";

export type { BluetoothStatus, PortAccess, SerialPortInfo } from "./hostPayloads";
export { SerialTransport } from "./serialTransport";
export { NtripClient } from "./ntripClient";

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
  | { kind: "closed" }
  | { kind: "loading" }
  | { kind: "loaded"; table: Sourcetable }
  | { kind: "error"; message: string };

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
  setReplaySpeed(speed: number): Promise<void>;
  setReplayPaused(paused: boolean): Promise<void>;
  seekReplay(positionMs: number): Promise<void>;
}

/** What the screens read: the values and the operations (whose identities never change). */
export type AppState = AppValues & AppActions;

export type KeyValueStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

export interface AppStoreOptions {
  transport: SerialTransport;
  /** Defaults to the transport's bridge. */
  bridge?: Bridge;
  /** The page's persistent storage; defaults to localStorage when there is one. */
  storage?: KeyValueStorage | null;
  /** The translation lookup for the texts the store writes; defaults to French as written. */
  translate?: (key: string) => string;
  /** Wall clock for the decoder and the terminal's timestamps. */
  now?: () => number;
  /** Timers of the correction stream's automatic restart. */
  restartClock?: RestartClock;
}

interface ReconnectJob {
  cancelled: boolean;
}

const PASSWORD_SESSION_ONLY = "Mot de passe conservé pour cette session seulement";
const PREFERENCE_FAILURES = ["Préférences non enregistrées", "Préférences illisibles"] as const;
const REPLAY_NOTICE = "Lecture d'un enregistrement : les commandes saisies ne sont pas transmises";
const REPLAY_CONFIG_REFUSED = "Lecture d'un enregistrement : la configuration de l'antenne ne peut pas être modifiée";

function pageStorage(): KeyValueStorage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

function twoDigits(n: number): string {
  return n < 10 ? "0" + n : String(n);
}

/** "hh:mm:ss" in local time; a chunk's lines share their second, so the text is kept. */
class WallClock {
  private second = Number.NaN;
  private text = "";

  textAt(ms: number): string {
    const second = Math.floor(ms / 1000);
    if (second !== this.second) {
      const d = new Date(ms);
      this.second = second;
      this.text = `${twoDigits(d.getHours())}:${twoDigits(d.getMinutes())}:${twoDigits(d.getSeconds())}`;
    }
    return this.text;
  }
}

function initialMag(message: string): MagState {
  return { phase: "idle", samples: 0, coverage: 0, fieldUt: null, solution: null, message };
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class AppStore {
  private state: AppState;
  private readonly listeners = new Set<() => void>();
  private batchDepth = 0;
  private dirty = false;
  private pendingMessages: ConsoleMessage[] = [];
  private pendingTraffic: RtkTrafficEntry[] = [];

  readonly transport: SerialTransport;
  readonly ntrip: NtripClient;
  readonly recorder: RecordingClient;
  private readonly decoder: TelemetryDecoder;
  private readonly calibrator = new MagCalibrator();
  private readonly vault: CasterPasswordVault;
  private readonly storage: KeyValueStorage | null;
  private readonly t: (key: string) => string;
  private readonly now: () => number;

  private readonly clock = new WallClock();
  private messageCounter = 0;
  private trafficCounter = 0;
  private reconnectJob: ReconnectJob | null = null;
  private userDisconnected = false;
  private rtkStreaming = false;
  /** The user (or the auto-start) asked for a stream and has not stopped it. */
  private rtkWanted = false;
  private readonly restarter: StreamRestarter;
  /** correctionsBytes of the running stream already added to the month. */
  private countedBytes = 0;
  private browseRequest = 0;
  private lastGgaLine: string | null = null;
  /** The port remembered by an earlier run, read once at creation. */
  private readonly storedPort: string;
  /** A password found in the stored JSON, waiting to move to protected storage. */
  private legacyPassword: string | null = null;
  private passwordEdited = false;
  private sessionOnlyNoticeShown = false;

  private ggaTimer: ReturnType<typeof setInterval> | null = null;
  private started = false;
  private running = false;

  constructor(options: AppStoreOptions) {
    this.transport = options.transport;
    const bridge = options.bridge ?? options.transport.bridge;
    this.ntrip = new NtripClient(bridge);
    this.recorder = new RecordingClient(bridge);
    this.storage = options.storage === undefined ? pageStorage() : options.storage;
    this.t = options.translate ?? ((key) => key);
    this.now = options.now ?? Date.now;
    this.decoder = new TelemetryDecoder({ now: this.now });
    this.vault = new CasterPasswordVault(bridge, (text) => this.passwordNotStored(text));
    this.restarter = new StreamRestarter(() => this.restartStream(), options.restartClock ?? realRestartClock);

    this.storedPort = this.read(STORAGE_KEYS.port) ?? "";
    const baud = Number(this.read(STORAGE_KEYS.baud));
    const rtkSettings = parseStoredRtkSettings(this.read(STORAGE_KEYS.rtk));
    if (typeof rtkSettings.password === "string" && rtkSettings.password !== "") {
      this.legacyPassword = rtkSettings.password;
    } else if (typeof rtkSettings.password !== "string") {
      rtkSettings.password = "";
    }

    this.state = {
      connection: { kind: "disconnected" },
      ports: [],
      bluetooth: null,
      selectedPort: this.storedPort,
      baudRate: Number.isFinite(baud) && baud !== 0 ? baud : DEFAULT_BAUD_RATE,
      autoReconnect: this.read(STORAGE_KEYS.autoReconnect) === "1",
      bytesSent: 0,
      bytesReceived: 0,
      telemetry: cloneTelemetry(this.decoder.telemetry),
      consoleMessages: [],
      mag: initialMag(this.t("Prêt pour une calibration magnétique.")),
      rtkSettings,
      rtkState: { kind: "idle" },
      rtkTraffic: [],
      rtkDataUsage: parseDataUsage(this.read(STORAGE_KEYS.rtkDataUsage), this.now()),
      rtkSourcetable: { kind: "closed" },
      rtkStreamClock: null,
      receiverCorrectionAgeS: null,
      deviceConfig: { ...defaultDeviceConfig },
      recording: IDLE_RECORDING,
      recordEveryConnection: this.read(STORAGE_KEYS.recordEveryConnection) === "1",
      recordings: [],
      replay: null,
      ...this.actions(),
    };
  }

  // ---- external store ------------------------------------------------------------

  getState = (): AppState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Replaces some values; published at once unless a batch is open. */
  setState(patch: Partial<AppValues>): void {
    this.state = { ...this.state, ...patch };
    this.dirty = true;
    this.publish();
  }

  private batch(work: () => void): void {
    this.batchDepth++;
    try {
      work();
    } finally {
      this.batchDepth--;
      this.publish();
    }
  }

  private publish(): void {
    if (this.batchDepth > 0) return;
    if (this.pendingMessages.length > 0 || this.pendingTraffic.length > 0) this.flushLines();
    if (!this.dirty) return;
    this.dirty = false;
    for (const listener of [...this.listeners]) listener();
  }

  private flushLines(): void {
    const patch: Partial<AppValues> = {};
    if (this.pendingMessages.length > 0) {
      patch.consoleMessages = keepLast(this.state.consoleMessages, this.pendingMessages, MAX_CONSOLE_MESSAGES);
      this.pendingMessages = [];
    }
    if (this.pendingTraffic.length > 0) {
      patch.rtkTraffic = keepLast(this.state.rtkTraffic, this.pendingTraffic, MAX_RTK_TRAFFIC);
      this.pendingTraffic = [];
    }
    this.state = { ...this.state, ...patch };
    this.dirty = true;
  }

  // ---- life ---------------------------------------------------------------------

  /**
   * Subscribes to the host's events and starts the GGA timer. The first call
   * also lists the ports, connects to the remembered port when asked to, and
   * loads the protected password; later calls (after `dispose`) only
   * resubscribe.
   */
  start(): void {
    if (this.running) return;
    this.running = true;
    this.ntrip.onState = (p) => this.handleNtripState(p.state, p.message);
    this.ntrip.onStats = (p) => this.handleNtripStats(p);
    this.ntrip.onTraffic = (p) => this.appendRtkTraffic(p.direction, p.text);
    this.transport.onData = (p) => this.handleData(p.text);
    this.transport.onState = (p) => this.handleSerialState(p);
    this.transport.onPortsChanged = () => void this.refreshPorts();
    this.ntrip.init();
    this.recorder.onState = (state) => this.handleRecordingState(state);
    this.recorder.onReplay = (replay) => {
      if (this.replaying()) this.setState({ replay });
    };
    this.recorder.init();
    this.ggaTimer = setInterval(() => {
      if (this.rtkStreaming) this.ntrip.setGga(this.lastGgaLine).catch(() => {});
    }, GGA_HANDOVER_INTERVAL_MS);
    this.transport.init();
    if (this.storage instanceof PreferenceStorage) this.storage.onFailure((text) => this.preferencesNotStored(text));
    if (this.started) return;
    this.started = true;
    void this.startUp();
    void this.loadPassword();
  }

  dispose(): void {
    if (!this.running) return;
    this.running = false;
    if (this.storage instanceof PreferenceStorage) this.storage.onFailure(null);
    this.transport.dispose();
    this.ntrip.dispose();
    this.recorder.dispose();
    if (this.ggaTimer !== null) clearInterval(this.ggaTimer);
    this.ggaTimer = null;
  }

  private async startUp(): Promise<void> {
    // The host must know before the first connection whether to record it.
    if (this.state.recordEveryConnection) await this.recorder.setRecordEveryConnection(true).catch(() => {});
    await this.refreshPorts();
    if (this.state.autoReconnect && this.storedPort !== "") await this.connect();
  }

  // ---- storage -------------------------------------------------------------------

  private read(key: string): string | null {
    try {
      return this.storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  private write(key: string, value: string): void {
    try {
      this.storage?.setItem(key, value);
    } catch {
      // A refused or full storage loses the preference for the next start only.
    }
  }

  private async loadPassword(): Promise<void> {
    const legacy = this.legacyPassword;
    if (legacy !== null) {
      // An older version kept the password in the page's storage: move it
      // to protected storage and take it out of the stored settings.
      this.legacyPassword = null;
      await this.vault.save(legacy);
      this.write(STORAGE_KEYS.rtk, storedRtkSettingsJson(this.state.rtkSettings));
      return;
    }
    let password: string;
    try {
      password = await this.vault.load();
    } catch {
      // Without protected storage there is nothing to read; the user is told
      // once a password has to be kept.
      return;
    }
    if (password === "" || this.passwordEdited) return;
    this.setState({ rtkSettings: { ...this.state.rtkSettings, password } });
  }

  /** The host's text names what failed ("Préférences …") before its reason. */
  private preferencesNotStored(text: string): void {
    const cause = PREFERENCE_FAILURES.find((c) => text.startsWith(c + " : "));
    if (cause) this.notice(this.t(cause), text.slice(cause.length + 3));
    else this.notice(this.t(PREFERENCE_FAILURES[0]), text);
  }

  private passwordNotStored(text: string): void {
    if (this.sessionOnlyNoticeShown) return;
    this.sessionOnlyNoticeShown = true;
    this.notice(this.t(PASSWORD_SESSION_ONLY), text);
  }

  // ---- terminal and traffic -----------------------------------------------------

  appendConsoleMessage(text: string, isSent: boolean): void {
    this.pendingMessages.push({ id: ++this.messageCounter, text, timestamp: this.clock.textAt(this.now()), isSent });
    this.publish();
  }

  appendRtkTraffic(direction: string, text: string): void {
    this.pendingTraffic.push({ id: ++this.trafficCounter, direction, text, timestamp: this.clock.textAt(this.now()) });
    this.publish();
  }

  /** "— cause : text", the cause already translated. */
  private notice(cause: string, text: string): void {
    this.appendConsoleMessage(`${NOTICE_PREFIX}${cause} : ${text}`, false);
  }

  // ---- received data ------------------------------------------------------------

  private handleData(text: string): void {
    this.batch(() => {
      const patch: Partial<AppValues> = { bytesReceived: this.transport.bytesReceived };
      const { lines, updated } = this.decoder.pushText(text);
      for (const line of lines) this.handleReceivedLine(line);
      if (updated) patch.telemetry = cloneTelemetry(this.decoder.telemetry);
      this.setState(patch);
    });
  }

  private handleReceivedLine(line: string): void {
    const gga = captureGgaLine(line);
    if (gga !== null) {
      this.lastGgaLine = gga;
      const age = ggaDifferentialAge(gga);
      if (age !== this.state.receiverCorrectionAgeS) this.setState({ receiverCorrectionAgeS: age });
    }
    const sample = parsePmmcr(line);
    if (sample !== null) {
      if (this.state.mag.phase === "capturing") this.addMagSample(sample);
      return;
    }
    this.appendConsoleMessage(line, false);
    if (line.startsWith("SL MAG_CAL")) this.setState({ mag: { ...this.state.mag, message: line } });
    if (line.startsWith("SL")) {
      const next = applyConfigLine(line, this.state.deviceConfig);
      if (next !== this.state.deviceConfig) this.setState({ deviceConfig: next });
    }
  }

  private addMagSample(sample: MagSample): void {
    this.calibrator.add(sample);
    const samples = this.calibrator.count;
    const coverage = this.calibrator.coveragePercent();
    const message = isCaptureSufficient(samples, coverage)
      ? "Capture suffisante, vous pouvez calculer."
      : "Capture en cours, tournez lentement.";
    this.setState({
      mag: { ...this.state.mag, samples, coverage, fieldUt: this.calibrator.lastFieldUt, message: this.t(message) },
    });
  }

  // ---- serial link --------------------------------------------------------------

  private handleSerialState(payload: SerialStatePayload): void {
    this.batch(() => this.applySerialState(payload));
  }

  private applySerialState(payload: SerialStatePayload): void {
    const { state, message } = payload;
    const job = this.reconnectJob;
    const before = this.state.connection;
    if (state === "connected") {
      if (job) {
        // The link is back: the job's control ends here, and it must not try again.
        job.cancelled = true;
        this.reconnectJob = null;
      }
      this.setState({
        connection: { kind: "connected", portName: this.state.selectedPort, baudRate: this.state.baudRate },
      });
      if (this.replaying()) {
        this.setState({ replay: { positionMs: 0, durationMs: 0, speed: 1, paused: false } });
        this.appendConsoleMessage(NOTICE_PREFIX + this.t(REPLAY_NOTICE), false);
      } else {
        this.setState({ replay: null });
        setTimeout(() => void this.sendMessage(CONFIG_GET_COMMAND), CONFIG_GET_DELAY_MS);
      }
      if (this.state.rtkSettings.autoStart && !this.rtkStreaming && !this.replaying()) {
        setTimeout(() => void this.rtkStart(), AUTO_START_DELAY_MS);
      }
    } else {
      if (before.kind === "connected") this.antennaLinkLost();
    }
    if (state !== "connected" && !job) {
      if (state === "connecting") {
        this.setState({ connection: { kind: "connecting", portName: this.state.selectedPort } });
      } else if (state === "disconnected") {
        this.setState({ connection: { kind: "disconnected" } });
      } else if (state === "error") {
        const error: ConnectionState = { kind: "error", message: message || "Erreur" };
        if (payload.access) error.access = payload.access;
        this.setState({ connection: error });
        // The end of a replay is final: there is nothing to reconnect to.
        if (before.kind === "connected" && !this.replaying()) void this.runAutoReconnect();
      }
    }
    if (message) this.appendConsoleMessage(NOTICE_PREFIX + message, false);
  }

  private async runAutoReconnect(): Promise<void> {
    if (this.reconnectJob || this.userDisconnected || !this.state.autoReconnect || !this.state.selectedPort) return;
    const job: ReconnectJob = { cancelled: false };
    this.reconnectJob = job;
    const portName = this.state.selectedPort;
    for (let attempt = 1; attempt <= RECONNECT_ATTEMPTS && !job.cancelled; attempt++) {
      this.setState({ connection: { kind: "reconnecting", attempt, maxAttempts: RECONNECT_ATTEMPTS, portName } });
      try {
        await this.transport.connect(portName, this.state.baudRate);
        if (this.reconnectJob === job) this.reconnectJob = null;
        return;
      } catch {
        // The host's own error event already reached the terminal.
      }
      await sleep(RECONNECT_DELAY_MS);
    }
    if (this.reconnectJob === job) this.reconnectJob = null;
    if (!job.cancelled) this.setState({ connection: { kind: "error", message: this.t("Échec de la reconnexion") } });
  }

  /** Marks a running reconnection cancelled; it stops before its next attempt. */
  private cancelReconnection(): void {
    if (!this.reconnectJob) return;
    this.reconnectJob.cancelled = true;
    this.reconnectJob = null;
  }

  // ---- correction stream ----------------------------------------------------------

  private handleNtripState(state: string, message: string | null): void {
    this.batch(() => {
      switch (state) {
        case "connecting":
          this.setState({ rtkState: { kind: "connecting" } });
          break;
        case "connected":
          this.rtkStreaming = true;
          this.countedBytes = 0;
          this.restarter.connected();
          this.setState({
            rtkState: {
              kind: "streaming",
              correctionsBytes: 0,
              forwardedBytes: 0,
              ggaSentCount: 0,
              crcErrors: 0,
              lastCorrectionAgeMs: null,
            },
            rtkStreamClock: { connectedAt: this.now(), lastInjectionAt: null },
          });
          break;
        case "error": {
          this.rtkStreaming = false;
          const text = message || "Erreur NTRIP";
          // Only a stream someone asked for comes back, and only while the
          // antenna can take its corrections.
          const restart =
            this.rtkWanted && this.state.connection.kind === "connected" ? this.restarter.failed(text) : null;
          if (restart === null) this.rtkWanted = false;
          this.setState({ rtkState: { kind: "error", message: text, ...(restart ? { restart } : {}) }, rtkStreamClock: null });
          if (message) this.appendRtkTraffic("ERREUR", message);
          break;
        }
        case "stopped":
          this.rtkStreaming = false;
          this.setState({ rtkState: { kind: "idle" }, rtkStreamClock: null });
          break;
      }
    });
  }

  private handleNtripStats(p: NtripStatsPayload): void {
    const current = this.state.rtkState;
    if (current.kind !== "streaming" && current.kind !== "connecting") return;
    const now = this.now();
    const patch: Partial<AppValues> = {};
    if (p.correctionsBytes > this.countedBytes) {
      patch.rtkDataUsage = addDataUsage(this.state.rtkDataUsage, p.correctionsBytes - this.countedBytes, now);
      this.countedBytes = p.correctionsBytes;
      this.write(STORAGE_KEYS.rtkDataUsage, JSON.stringify(patch.rtkDataUsage));
    }
    patch.rtkState = {
      kind: "streaming",
      correctionsBytes: p.correctionsBytes,
      forwardedBytes: p.forwardedBytes,
      ggaSentCount: p.ggaSentCount,
      crcErrors: p.crcErrors,
      lastCorrectionAgeMs: p.lastCorrectionAgeMs,
    };
    patch.rtkStreamClock = {
      connectedAt: this.state.rtkStreamClock?.connectedAt ?? now,
      lastInjectionAt: lastInjectionAt(now, p.lastInjectionAgeMs),
    };
    this.setState(patch);
  }

  /** The antenna link went: no restart waits for it, and an automatic stream ends with it. */
  private antennaLinkLost(): void {
    const pending = this.restarter.pending !== null;
    this.restarter.cancel();
    if (pending) {
      this.rtkWanted = false;
      const rtk = this.state.rtkState;
      if (rtk.kind === "error") this.setState({ rtkState: { kind: "error", message: rtk.message } });
    }
    if (this.state.rtkSettings.autoStart && (this.rtkStreaming || this.state.rtkState.kind === "connecting")) {
      this.rtkWanted = false;
      this.rtkStreaming = false;
      this.ntrip.stop().catch(() => {});
    }
  }

  private restartStream(): void {
    if (!this.rtkWanted || this.state.connection.kind !== "connected") return;
    void this.rtkStart();
  }

  // ---- recording --------------------------------------------------------------------

  private handleRecordingState(state: RecordingState): void {
    const before = this.state.recording;
    this.batch(() => {
      this.setState({ recording: state });
      // A recording that ended on its own says why, once.
      if (before.active && !state.active && state.message) this.appendConsoleMessage(NOTICE_PREFIX + state.message, false);
      if (before.active !== state.active) void this.refreshRecordings();
    });
  }

  private async startRecording(): Promise<void> {
    try {
      const state = await this.recorder.start();
      this.setState({ recording: state });
    } catch (reason) {
      this.notice(this.t("Enregistrement impossible"), failureText(reason));
    }
  }

  private async refreshRecordings(): Promise<void> {
    try {
      this.setState({ recordings: await this.recorder.list() });
    } catch {
      // The list stays as it was; the next change refreshes it.
    }
  }

  // ---- operations -------------------------------------------------------------------

  private actions(): AppActions {
    return {
      setSelectedPort: (name) => {
        this.setState({ selectedPort: name });
        // A recording is never the port to reopen at the next start.
        if (!isReplayPort(name)) this.write(STORAGE_KEYS.port, name);
      },
      setBaudRate: (n) => {
        this.setState({ baudRate: n });
        this.write(STORAGE_KEYS.baud, String(n));
      },
      setAutoReconnect: (on) => {
        this.setState({ autoReconnect: on });
        this.write(STORAGE_KEYS.autoReconnect, on ? "1" : "0");
      },
      refreshPorts: () => this.refreshPorts(),
      bluetoothPowerOn: async () => {
        try {
          await this.transport.bluetoothPowerOn();
        } catch (reason) {
          this.notice(this.t("Bluetooth"), failureText(reason));
        }
        await this.refreshPorts();
      },
      openBluetoothSettings: async () => {
        try {
          await this.transport.openBluetoothSettings();
        } catch (reason) {
          this.notice(this.t("Bluetooth"), failureText(reason));
        }
      },
      connect: (portName) => this.connect(portName),
      disconnect: async () => {
        this.userDisconnected = true;
        this.cancelReconnection();
        await this.transport.disconnect();
      },
      sendMessage: (text) => this.sendMessage(text),
      clearConsole: () => {
        this.pendingMessages = [];
        this.setState({ consoleMessages: [] });
      },
      magStart: () => this.magStart(),
      magFinish: () => this.magFinish(),
      magCancel: () => this.magCancel(),
      magApply: () => this.magApply(),
      setRtkSettings: (settings) => this.setRtkSettings(settings),
      clearRtkTraffic: () => {
        this.pendingTraffic = [];
        this.setState({ rtkTraffic: [] });
      },
      rtkTest: () => this.rtkTest(),
      rtkStart: () => this.rtkStart(),
      rtkStop: async () => {
        this.rtkStreaming = false;
        this.rtkWanted = false;
        this.restarter.reset();
        const rtk = this.state.rtkState;
        if (rtk.kind === "error" && rtk.restart) this.setState({ rtkState: { kind: "error", message: rtk.message } });
        await this.ntrip.stop();
      },
      rtkBrowse: () => this.rtkBrowse(),
      rtkCloseBrowse: () => {
        this.browseRequest++;
        this.setState({ rtkSourcetable: { kind: "closed" } });
      },
      rtkPickMountpoint: (entry) => {
        const settings = { ...this.state.rtkSettings, mountPoint: entry.mountpoint };
        if (entry.nmea) settings.sendNmeaGga = true;
        this.browseRequest++;
        this.batch(() => {
          this.setRtkSettings(settings);
          this.setState({ rtkSourcetable: { kind: "closed" } });
        });
      },
      rtkResetDataUsage: () => {
        const usage = { month: this.state.rtkDataUsage.month, monthBytes: 0 };
        this.setState({ rtkDataUsage: usage });
        this.write(STORAGE_KEYS.rtkDataUsage, JSON.stringify(usage));
      },
      refreshDeviceConfig: () => this.sendMessage(CONFIG_GET_COMMAND),
      setAttitudeFilter: (value) => this.sendIfAllowed(attitudeFilterCommand(value)),
      setHeadingSource: (value) => this.sendIfAllowed(headingSourceCommand(value)),
      setAttitudeRateHz: (hz) => this.sendIfAllowed(attitudeRateCommand(hz)),
      setPositionRateHz: (hz) => this.sendIfAllowed(positionRateCommand(hz)),
      setReplaySpeed: (speed) => this.steerReplay(() => this.recorder.setReplaySpeed(speed)),
      setReplayPaused: (paused) => this.steerReplay(() => this.recorder.setReplayPaused(paused)),
      seekReplay: (positionMs) => this.steerReplay(() => this.recorder.seekReplay(positionMs)),
      startRecording: () => this.startRecording(),
      stopRecording: async () => {
        this.setState({ recording: await this.recorder.stop() });
      },
      setRecordEveryConnection: (on) => {
        this.setState({ recordEveryConnection: on });
        this.write(STORAGE_KEYS.recordEveryConnection, on ? "1" : "0");
        void this.recorder.setRecordEveryConnection(on).catch(() => {});
      },
      refreshRecordings: () => this.refreshRecordings(),
      deleteRecording: async (id) => {
        await this.recorder.remove(id);
        await this.refreshRecordings();
      },
      showRecording: (id) => this.recorder.show(id),
      resetFirmwareDefaults: async () => {
        if (this.refuseConfigurationWrite()) return;
        await this.sendMessage(RESET_DEFAULTS_COMMAND);
        setTimeout(() => void this.sendMessage(CONFIG_GET_COMMAND), RESET_CONFIG_GET_DELAY_MS);
      },
    };
  }

  private async refreshPorts(): Promise<void> {
    let ports: SerialPortInfo[];
    try {
      ports = await this.transport.listPorts();
    } catch (reason) {
      this.notice(this.t("Ports indisponibles"), failureText(reason));
      return;
    }
    // A host without Bluetooth support has nothing to add.
    const bluetooth = await this.transport.bluetoothStatus().catch(() => null);
    this.batch(() => {
      this.setState({ ports, bluetooth });
      if (this.state.selectedPort === "" && ports.length > 0) this.state.setSelectedPort(ports[0].name);
    });
  }

  private async connect(portName?: string): Promise<void> {
    // A screen may hand its click event over; only a text names a port.
    const given = typeof portName === "string" && portName !== "" ? portName : null;
    const port = given ?? this.state.selectedPort;
    if (!port) return;
    this.batch(() => {
      if (given !== null) this.state.setSelectedPort(given);
      this.userDisconnected = false;
      this.cancelReconnection();
      this.decoder.reset();
      this.setState({ telemetry: cloneTelemetry(this.decoder.telemetry) });
    });
    try {
      await this.transport.connect(port, this.state.baudRate);
    } catch (reason) {
      const text = failureText(reason);
      this.batch(() => {
        // The host's "error" event may have come first, with why the port
        // was refused: keep that.
        const now = this.state.connection;
        const kept = now.kind === "error" && now.message === text && now.access !== undefined;
        if (!kept) this.setState({ connection: { kind: "error", message: text } });
        this.notice(this.t("Connexion impossible"), text);
      });
    }
  }

  private async sendMessage(text: string): Promise<void> {
    const line = typeof text === "string" ? text.trim() : "";
    if (line === "") return;
    try {
      await this.transport.sendLine(line);
    } catch (reason) {
      this.notice(this.t("Envoi impossible"), failureText(reason));
      return;
    }
    this.batch(() => {
      this.setState({ bytesSent: this.transport.bytesSent });
      this.appendConsoleMessage(line, true);
    });
  }

  private sendIfAllowed(command: string | null): Promise<void> {
    if (command === null || this.refuseConfigurationWrite()) return Promise.resolve();
    return this.sendMessage(command);
  }

  // ---- replay ---------------------------------------------------------------------------

  /** True while the open source is a recording rather than the antenna. */
  private replaying(): boolean {
    const c = this.state.connection;
    const port = c.kind === "connected" || c.kind === "connecting" ? c.portName : this.state.selectedPort;
    return isReplayPort(port);
  }

  /** A replay cannot change the antenna's configuration: says so and refuses. */
  private refuseConfigurationWrite(): boolean {
    if (!this.replaying()) return false;
    this.appendConsoleMessage(NOTICE_PREFIX + this.t(REPLAY_CONFIG_REFUSED), false);
    return true;
  }

  private async steerReplay(step: () => Promise<ReplayState | null>): Promise<void> {
    try {
      const replay = await step();
      if (replay && this.replaying()) this.setState({ replay });
    } catch (reason) {
      this.notice(this.t("Lecture impossible"), failureText(reason));
    }
  }

  // ---- calibration ------------------------------------------------------------------

  private async magStart(): Promise<void> {
    this.calibrator.reset();
    this.setState({
      mag: { ...initialMag(this.t("Tournez lentement le bateau sur un tour complet.")), phase: "capturing" },
    });
    await this.sendMessage(MAG_RAW_ON_COMMAND);
  }

  private async magFinish(): Promise<void> {
    await this.sendMessage(MAG_RAW_OFF_COMMAND);
    const solution = this.calibrator.fit();
    const mag = this.state.mag;
    if (solution === null || solution.sampleCount < magMinSamples) {
      const count = this.calibrator.count;
      const message = `${this.t("Pas assez de données")} : ${count}/${magMinSamples} ${this.t("mesures")}.`;
      this.setState({ mag: { ...mag, phase: "idle", solution: null, message } });
      return;
    }
    this.setState({ mag: { ...mag, phase: "computed", solution, message: this.t("Résultat calculé.") } });
  }

  private async magCancel(): Promise<void> {
    if (this.state.mag.phase === "capturing") await this.sendMessage(MAG_RAW_OFF_COMMAND);
    this.calibrator.reset();
    this.setState({ mag: initialMag(this.t("Calibration annulée.")) });
  }

  private async magApply(): Promise<void> {
    const solution = this.state.mag.solution;
    if (solution === null || this.refuseConfigurationWrite()) return;
    await this.sendMessage(buildMagCalSetCommand(solution));
    await this.sendMessage(MAG_CAL_SAVE_COMMAND);
    await this.sendMessage(MAG_CAL_GET_COMMAND);
    this.setState({ mag: { ...this.state.mag, message: this.t("Calibration envoyée vers l'antenne.") } });
  }

  // ---- correction settings and stream -------------------------------------------------

  private setRtkSettings(settings: RtkSettings): void {
    // Only a password the user changed is written: the screen holds "" until
    // the start-up read has filled it, and saving that would erase it.
    const passwordChanged = settings.password !== this.state.rtkSettings.password;
    if (passwordChanged) this.passwordEdited = true;
    this.setState({ rtkSettings: settings });
    this.write(STORAGE_KEYS.rtk, storedRtkSettingsJson(settings));
    if (passwordChanged) void this.vault.save(typeof settings.password === "string" ? settings.password : "");
  }

  private async rtkTest(): Promise<void> {
    this.setState({ rtkState: { kind: "testing" } });
    try {
      const message = await this.ntrip.test(this.state.rtkSettings);
      this.batch(() => {
        this.setState({ rtkState: { kind: "success", message } });
        this.appendRtkTraffic("NTRIP", message);
      });
    } catch (reason) {
      this.rtkFailed(failureText(reason));
    }
  }

  private async rtkBrowse(): Promise<void> {
    const request = ++this.browseRequest;
    this.setState({ rtkSourcetable: { kind: "loading" } });
    try {
      const table = readSourcetable(await this.ntrip.sourcetable(this.state.rtkSettings));
      if (request === this.browseRequest) this.setState({ rtkSourcetable: { kind: "loaded", table } });
    } catch (reason) {
      if (request === this.browseRequest) this.setState({ rtkSourcetable: { kind: "error", message: failureText(reason) } });
    }
  }

  private async rtkStart(): Promise<void> {
    this.rtkWanted = true;
    this.restarter.cancel();
    this.ntrip.setGga(this.lastGgaLine).catch(() => {});
    try {
      await this.ntrip.start(this.state.rtkSettings);
    } catch (reason) {
      this.rtkWanted = false;
      this.rtkFailed(failureText(reason));
    }
  }

  private rtkFailed(text: string): void {
    this.batch(() => {
      this.setState({ rtkState: { kind: "error", message: text } });
      this.appendRtkTraffic("ERREUR", text);
    });
  }
}

function keepLast<T>(current: readonly T[], added: readonly T[], limit: number): T[] {
  if (added.length >= limit) return added.slice(added.length - limit);
  const keep = Math.max(0, current.length + added.length - limit);
  const next = current.slice(keep);
  for (const item of added) next.push(item);
  return next;
}

export function createAppStore(options: AppStoreOptions): AppStore {
  return new AppStore(options);
}
