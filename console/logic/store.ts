// The application store: the console's one state container and its
// conductor. A small core (storeCore.ts) holds the state and publishes it;
// the slices hold the work, one job each:
//
//   connectionSlice      ports, Bluetooth, connecting, link states, reconnection
//   terminalSlice        the terminal's and the correction traffic's lines, notices
//   correctionsSlice     the caster settings and password, the correction stream
//   recordingSlice       recordings and the replay of one
//   calibrationSlice     the magnetic calibration
//   deviceSettingsSlice  the antenna's configuration
//
// The store owns the decoder, the serial transport, the correction and
// recording clients, routes the received lines to the slices, and offers the
// screens a fixed set of values and operations. It is an external store
// (getState / subscribe): every change replaces the state object, and all
// the changes caused by one received chunk are published together, once.
// Every timer it starts is cleared by `dispose`.

import type { Bridge } from "./bridge";
import { CalibrationSlice } from "./calibrationSlice";
import { CommissioningRun } from "./commissioning/commissioningRun";
import { ConnectionSlice } from "./connectionSlice";
import { realRestartClock, type RestartClock } from "./correctionRestart";
import { CorrectionsSlice } from "./correctionsSlice";
import { DeviceSettingsSlice } from "./deviceSettingsSlice";
import { LiveHistory } from "./liveHistory";
import { NtripClient } from "./ntripClient";
import { PreferenceStorage } from "./preferences";
import { RecordingClient } from "./recordings";
import { SharingClient } from "./sharing/sharingClient";
import { RecordingSlice } from "./recordingSlice";
import type { SerialTransport } from "./serialTransport";
import { StoreCore } from "./storeCore";
import { STORAGE_KEYS, type AppState, type AppValues, type KeyValueStorage } from "./storeState";
import { TerminalSlice } from "./terminalSlice";
import { TelemetryDecoder, cloneTelemetry } from "./telemetry";

export type { BluetoothStatus, PortAccess, SerialPortInfo } from "./hostPayloads";
export { SerialTransport } from "./serialTransport";
export { NtripClient } from "./ntripClient";
export * from "./storeState";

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

const PREFERENCE_FAILURES = ["Préférences non enregistrées", "Préférences illisibles"] as const;

export class AppStore {
  readonly transport: SerialTransport;
  readonly ntrip: NtripClient;
  readonly recorder: RecordingClient;
  /** Sharing's state, for the Sharing screen (started when it first shows). */
  readonly sharing: SharingClient;
  /** The charts', the precision plot's and the fix times' data, fed as sentences are read. */
  readonly live: LiveHistory;
  /** The commissioning session under way, which outlives its screen. */
  readonly commissioning: CommissioningRun;
  private readonly core: StoreCore;
  private readonly decoder: TelemetryDecoder;
  private readonly terminal: TerminalSlice;
  private readonly connection: ConnectionSlice;
  private readonly corrections: CorrectionsSlice;
  private readonly recording: RecordingSlice;
  private readonly calibration: CalibrationSlice;
  private readonly settings: DeviceSettingsSlice;
  private readonly bridge: Bridge;

  private started = false;
  private running = false;

  constructor(options: AppStoreOptions) {
    this.transport = options.transport;
    const bridge = options.bridge ?? options.transport.bridge;
    this.bridge = bridge;
    this.ntrip = new NtripClient(bridge);
    this.recorder = new RecordingClient(bridge);
    this.sharing = new SharingClient(bridge);
    const core = new StoreCore(options);
    this.core = core;
    this.live = new LiveHistory({
      now: core.now,
      streamClock: () => core.state.rtkStreamClock,
      satellites: () => this.decoder.telemetry.gnss.satellites,
    });
    this.live.enabled = core.read(STORAGE_KEYS.liveCharts) !== "0";
    this.decoder = new TelemetryDecoder({ now: core.now, observer: this.live });

    this.terminal = new TerminalSlice(core, this.transport);
    this.connection = new ConnectionSlice(core, this.transport, this.terminal);
    this.settings = new DeviceSettingsSlice(core, this.terminal, this.connection);
    this.calibration = new CalibrationSlice(core, this.terminal, this.settings);
    this.recording = new RecordingSlice(core, this.recorder, this.terminal, this.connection);
    this.corrections = new CorrectionsSlice(
      core,
      this.ntrip,
      bridge,
      options.restartClock ?? realRestartClock,
      this.terminal,
      this.connection,
    );
    // What a link started (a stream, a timer, a capture, a replay clock) ends with it.
    this.recording.onSeek = () => this.decoder.dropPartialLine();
    this.connection.listener = {
      opening: (replay) => {
        this.resetTelemetry();
        this.live.clear();
        this.corrections.opening(replay);
        this.calibration.linkChanged();
        this.recording.linkEnded();
      },
      linkUp: () => {
        this.live.linkUp();
        this.calibration.linkChanged();
        this.recording.linkUp();
        this.settings.linkUp();
        this.corrections.linkUp();
      },
      linkLost: () => {
        this.live.linkLost();
        this.corrections.linkLost();
        this.calibration.linkChanged();
        this.recording.linkEnded();
      },
    };

    core.init({
      ...this.connection.initialValues(),
      ...TerminalSlice.initialValues(),
      telemetry: cloneTelemetry(this.decoder.telemetry),
      ...this.calibration.initialValues(),
      ...this.corrections.initialValues(),
      ...DeviceSettingsSlice.initialValues(),
      ...this.recording.initialValues(),
      ...this.connection.actions(),
      ...this.terminal.actions(),
      ...this.calibration.actions(),
      ...this.corrections.actions(),
      ...this.settings.actions(),
      ...this.recording.actions(),
      liveCharts: this.live.enabled,
      setLiveCharts: (on) => {
        this.live.enabled = on;
        core.setState({ liveCharts: on });
        core.write(STORAGE_KEYS.liveCharts, on ? "1" : "0");
      },
    });
    this.commissioning = new CommissioningRun(bridge, {
      startRecording: async () => {
        if (!core.state.recording.active) await core.state.startRecording();
        // The slice reports a refused start as a value, not a rejection.
        if (!core.state.recording.active) throw new Error(core.state.recordingFailure ?? "Enregistrement impossible");
      },
      sendLine: (line) => this.transport.sendLine(line),
      startCorrections: () => core.state.rtkStart(),
      stopCorrections: () => core.state.rtkStop(),
      now: core.now,
    });
    // A stream the user stopped makes the next corrections a new start for the fix times.
    core.subscribe(() => {
      const kind = core.state.rtkState.kind;
      if (kind === "idle" && this.lastRtkKind !== "idle") this.live.fixTimes.streamStopped();
      this.lastRtkKind = kind;
    });
  }

  private lastRtkKind = "idle";

  // ---- external store ------------------------------------------------------------

  getState = (): AppState => this.core.state;

  subscribe = (listener: () => void): (() => void) => this.core.subscribe(listener);

  /** Replaces some values; published at once unless a batch is open. */
  setState(patch: Partial<AppValues>): void {
    this.core.setState(patch);
  }

  appendConsoleMessage(text: string, isSent: boolean): void {
    this.terminal.appendConsoleMessage(text, isSent);
  }

  appendRtkTraffic(direction: string, text: string): void {
    this.terminal.appendRtkTraffic(direction, text);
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
    this.corrections.start();
    this.transport.onData = (p) => this.handleData(p.text);
    this.transport.onState = (p) => this.connection.handleSerialState(p);
    this.transport.onPortsChanged = () => void this.connection.refreshPorts();
    this.recording.start();
    this.transport.init();
    globalThis.addEventListener?.("pagehide", this.pageHidden);
    this.bridge.onClosing?.(this.closing);
    const storage = this.core.storage;
    if (storage instanceof PreferenceStorage) storage.onFailure((text) => this.preferencesNotStored(text));
    if (this.started) return;
    this.started = true;
    void this.startUp();
    void this.corrections.loadPassword();
  }

  /** Ends the subscriptions, a running reconnection and every timer the store started. */
  dispose(): void {
    if (!this.running) return;
    this.running = false;
    const storage = this.core.storage;
    if (storage instanceof PreferenceStorage) storage.onFailure(null);
    globalThis.removeEventListener?.("pagehide", this.pageHidden);
    this.bridge.onClosing?.(null);
    this.transport.dispose();
    this.corrections.dispose();
    this.sharing.dispose();
    this.recorder.dispose();
    this.connection.dispose();
    this.core.timers.clear();
  }

  /** The page is going away: what is kept in memory between writes is written now. */
  private readonly pageHidden = (): void => this.corrections.flushDataUsage();

  /** The host is closing the window: the same writes, settled once the host has stored them. */
  private readonly closing = async (): Promise<void> => {
    this.corrections.flushDataUsage();
    const storage = this.core.storage;
    if (storage instanceof PreferenceStorage) await storage.whenSaved();
  };

  private async startUp(): Promise<void> {
    await this.recording.startUp();
    await this.connection.refreshPorts();
    if (this.core.state.autoReconnect && this.connection.storedPort !== "") await this.connection.connect();
  }

  /** The host's text names what failed ("Préférences …") before its reason. */
  private preferencesNotStored(text: string): void {
    const cause = PREFERENCE_FAILURES.find((c) => text.startsWith(c + " : "));
    if (cause) this.terminal.notice(this.core.t(cause), text.slice(cause.length + 3));
    else this.terminal.notice(this.core.t(PREFERENCE_FAILURES[0]), text);
  }

  // ---- received data ------------------------------------------------------------

  private resetTelemetry(): void {
    this.decoder.reset();
    this.core.setState({ telemetry: cloneTelemetry(this.decoder.telemetry) });
  }

  private handleData(text: string): void {
    this.core.batch(() => {
      const patch: Partial<AppValues> = { bytesReceived: this.transport.bytesReceived };
      const { lines, updated } = this.decoder.pushText(text);
      for (const line of lines) this.handleReceivedLine(line);
      if (updated) patch.telemetry = cloneTelemetry(this.decoder.telemetry);
      this.core.setState(patch);
    });
    this.live.publish();
  }

  /** Each received line goes to the slices that read it, and to the terminal unless it is a raw sample. */
  private handleReceivedLine(line: string): void {
    this.corrections.takeLine(line);
    if (this.calibration.takeSample(line)) return;
    this.terminal.appendConsoleMessage(line, false);
    this.calibration.takeLine(line);
    this.settings.takeLine(line);
  }
}

export function createAppStore(options: AppStoreOptions): AppStore {
  return new AppStore(options);
}
