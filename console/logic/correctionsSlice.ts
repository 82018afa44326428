// The store's correction stream: the caster settings (the password kept in
// protected storage through the vault), testing and browsing the caster, the
// stream's states and counters, the data used this month, the automatic
// restart after a failure, and the receiver's position handed to the caster.

import type { ConnectionSlice } from "./connectionSlice";
import { addDataUsage, ggaDifferentialAge, lastInjectionAt, parseDataUsage, resetDataUsage, rollDataUsage } from "./correctionHealth";
import { StreamRestarter, type RestartClock } from "./correctionRestart";
import { CasterPasswordVault } from "./credentials";
import type { Bridge } from "./bridge";
import { failureText, type NtripStatsPayload } from "./hostPayloads";
import type { NtripClient } from "./ntripClient";
import { captureGgaLine } from "./protocol";
import { parseStoredRtkSettings, storedRtkSettingsJson, type RtkSettings } from "./rtkSettings";
import { readSourcetable } from "./sourcetable";
import type { Handle, StoreCore } from "./storeCore";
import {
  AUTO_START_DELAY_MS,
  DATA_USAGE_SAVE_INTERVAL_MS,
  GGA_HANDOVER_INTERVAL_MS,
  STORAGE_KEYS,
  type AppActions,
  type AppValues,
} from "./storeState";
import type { TerminalSlice } from "./terminalSlice";

const PASSWORD_SESSION_ONLY = "Mot de passe conservé pour cette session seulement";
const REPLAY_STOPS_STREAM = "Lecture d'un enregistrement : le flux de corrections est arrêté";
export const REPLAY_REFUSES_STREAM = "Lecture d'un enregistrement : aucune correction n'est transmise";
const RESTART_DROPPED_BY_EDIT = "Réglages du caster modifiés : nouvelle tentative annulée";

/** Who asked for a stream: the user, the start with the link, or the restart after a failure. */
type StartOrigin = "user" | "auto" | "restart";

type CorrectionValues = Pick<
  AppValues,
  "rtkSettings" | "rtkState" | "rtkDataUsage" | "rtkSourcetable" | "rtkStreamClock" | "receiverCorrectionAgeS"
>;

type CorrectionActions = Pick<
  AppActions,
  "setRtkSettings" | "rtkTest" | "rtkStart" | "rtkStop" | "rtkBrowse" | "rtkCloseBrowse" | "rtkPickMountpoint" | "rtkResetDataUsage"
>;

/** Whether an edit changes where or how the stream connects (the start-with-the-link switch does not). */
function casterChanged(a: RtkSettings, b: RtkSettings): boolean {
  return (Object.keys(b) as (keyof RtkSettings)[]).some((key) => key !== "autoStart" && a[key] !== b[key]);
}

export class CorrectionsSlice {
  private rtkStreaming = false;
  /** The user (or the auto-start) asked for a stream and has not stopped it. */
  private rtkWanted = false;
  private readonly restarter: StreamRestarter;
  private readonly vault: CasterPasswordVault;
  /** correctionsBytes of the running stream already added to the month. */
  private countedBytes = 0;
  private browseRequest = 0;
  private lastGgaLine: string | null = null;
  /** A password found in the stored JSON, waiting to move to protected storage. */
  private legacyPassword: string | null = null;
  private passwordEdited = false;
  private sessionOnlyNoticeShown = false;
  private ggaTimer: ReturnType<typeof setInterval> | null = null;
  private monthTimer: ReturnType<typeof setInterval> | null = null;
  private autoStartTimer: Handle | null = null;
  /** Settles when the start-up read of the password has; a stream waits for it. */
  private readonly passwordSettled: Promise<void>;
  private settlePassword!: () => void;
  private passwordReady = false;
  /** Counts the starts asked for: a start that waited sees whether it is still the latest. */
  private startRequest = 0;
  /** A start waiting for the password, before the host was asked. */
  private startWaiting = false;
  private testRequest = 0;
  /** The settings of the stream last started: a restart uses them, not a form being edited. */
  private streamSettings: RtkSettings | null = null;
  /** When the month's total was last written; it is written at most once a minute while streaming. */
  private usageSavedAt = 0;
  private usageUnsaved = false;

  constructor(
    private readonly core: StoreCore,
    private readonly ntrip: NtripClient,
    bridge: Bridge,
    restartClock: RestartClock,
    private readonly terminal: TerminalSlice,
    private readonly connection: ConnectionSlice,
  ) {
    this.vault = new CasterPasswordVault(bridge, (text) => this.passwordNotStored(text));
    this.restarter = new StreamRestarter(() => this.restartStream(), restartClock);
    this.passwordSettled = new Promise<void>((resolve) => {
      this.settlePassword = () => {
        this.passwordReady = true;
        resolve();
      };
    });
  }

  initialValues(): CorrectionValues {
    const rtkSettings = parseStoredRtkSettings(this.core.read(STORAGE_KEYS.rtk));
    if (typeof rtkSettings.password === "string" && rtkSettings.password !== "") {
      this.legacyPassword = rtkSettings.password;
    } else if (typeof rtkSettings.password !== "string") {
      rtkSettings.password = "";
    }
    return {
      rtkSettings,
      rtkState: { kind: "idle" },
      rtkDataUsage: parseDataUsage(this.core.read(STORAGE_KEYS.rtkDataUsage), this.core.now()),
      rtkSourcetable: { kind: "closed" },
      rtkStreamClock: null,
      receiverCorrectionAgeS: null,
    };
  }

  actions(): CorrectionActions {
    const { core } = this;
    return {
      setRtkSettings: (settings) => this.setRtkSettings(settings),
      rtkTest: () => this.rtkTest(),
      rtkStart: () => this.startStream("user"),
      rtkStop: async () => {
        this.cancelAutoStart();
        this.abandonStream();
        const rtk = core.state.rtkState;
        if (rtk.kind === "error" && rtk.restart) core.setState({ rtkState: { kind: "error", message: rtk.message } });
        await this.ntrip.stop();
      },
      rtkBrowse: () => this.rtkBrowse(),
      rtkCloseBrowse: () => {
        this.browseRequest++;
        core.setState({ rtkSourcetable: { kind: "closed" } });
      },
      rtkPickMountpoint: (entry) => {
        const settings = { ...core.state.rtkSettings, mountPoint: entry.mountpoint };
        if (entry.nmea) settings.sendNmeaGga = true;
        this.browseRequest++;
        core.batch(() => {
          this.setRtkSettings(settings);
          core.setState({ rtkSourcetable: { kind: "closed" } });
        });
      },
      rtkResetDataUsage: () => {
        core.setState({ rtkDataUsage: resetDataUsage(core.state.rtkDataUsage, core.now()) });
        this.saveDataUsage();
      },
    };
  }

  /** Listens to the stream's events and hands the latest position over while a stream runs. */
  start(): void {
    this.ntrip.onState = (p) => this.handleNtripState(p.state, p.message);
    this.ntrip.onStats = (p) => this.handleNtripStats(p);
    this.ntrip.onTraffic = (p) => this.terminal.appendRtkTraffic(p.direction, p.text);
    this.ntrip.init();
    this.ggaTimer = this.core.timers.every(GGA_HANDOVER_INTERVAL_MS, () => {
      if (this.rtkStreaming && !this.connection.replaying()) this.ntrip.setGga(this.lastGgaLine).catch(() => {});
    });
    // A month can end while no stream runs: the screen shows the new one's zero.
    this.monthTimer = this.core.timers.every(DATA_USAGE_SAVE_INTERVAL_MS, () => {
      const usage = this.core.state.rtkDataUsage;
      const rolled = rollDataUsage(usage, this.core.now());
      if (rolled !== usage) this.core.setState({ rtkDataUsage: rolled });
      if (this.usageUnsaved) this.saveDataUsage();
    });
  }

  /** Ends the events, the timers and a restart that was waiting; the month's total is written. */
  dispose(): void {
    this.ntrip.dispose();
    if (this.ggaTimer !== null) this.core.timers.stop(this.ggaTimer);
    if (this.monthTimer !== null) this.core.timers.stop(this.monthTimer);
    this.ggaTimer = null;
    this.monthTimer = null;
    this.cancelAutoStart();
    this.dropPendingRestart();
    this.flushDataUsage();
  }

  /** Writes a month's total not yet written (the page is going away). */
  flushDataUsage(): void {
    if (this.usageUnsaved) this.saveDataUsage();
  }

  /** Keeps the receiver's latest position for the caster, and its differential age. */
  takeLine(line: string): void {
    const gga = captureGgaLine(line);
    if (gga === null) return;
    // A recording's position is never handed to a caster.
    if (!this.connection.replaying()) this.lastGgaLine = gga;
    const age = ggaDifferentialAge(gga);
    if (age !== this.core.state.receiverCorrectionAgeS) this.core.setState({ receiverCorrectionAgeS: age });
  }

  /**
   * A source is about to open. What the last one said (its position, its
   * differential age) is dropped, and a start that waited for the last link
   * is not for this one. Opening a recording ends the stream: nothing of a
   * replay reaches a caster.
   */
  opening(replay: boolean): void {
    this.forgetReceiver();
    this.cancelAutoStart();
    if (!replay) return;
    const running = this.rtkWanted || this.rtkStreaming || this.restarter.pending !== null || this.startWaiting;
    this.dropPendingRestart();
    if (!running) return;
    this.abandonStream();
    this.ntrip.stop().catch(() => {});
    this.terminal.notice(this.core.t("Corrections RTK"), this.core.t(REPLAY_STOPS_STREAM));
  }

  /** The antenna is connected: a stream set to start by itself starts shortly after. */
  linkUp(): void {
    this.cancelAutoStart();
    if (this.core.state.rtkSettings.autoStart && !this.rtkStreaming && !this.connection.replaying()) {
      this.autoStartTimer = this.core.timers.after(AUTO_START_DELAY_MS, () => {
        this.autoStartTimer = null;
        void this.startStream("auto");
      });
    }
  }

  /** The antenna link went: no start or restart waits for it, and an automatic stream ends with it. */
  linkLost(): void {
    this.cancelAutoStart();
    this.forgetReceiver();
    this.dropPendingRestart();
    const rtk = this.core.state.rtkState.kind;
    if (this.core.state.rtkSettings.autoStart && (this.rtkStreaming || rtk === "connecting" || this.startWaiting)) {
      this.abandonStream();
      this.ntrip.stop().catch(() => {});
    }
  }

  /** Moves a password an older version stored in the page, or reads the protected one. */
  async loadPassword(): Promise<void> {
    try {
      await this.readPassword();
    } finally {
      this.settlePassword();
    }
  }

  private async readPassword(): Promise<void> {
    const legacy = this.legacyPassword;
    if (legacy !== null) {
      // An older version kept the password in the page's storage: move it
      // to protected storage and take it out of the stored settings.
      this.legacyPassword = null;
      // The password is in the settings already: a stream need not wait for the move.
      this.settlePassword();
      await this.vault.save(legacy);
      this.core.write(STORAGE_KEYS.rtk, storedRtkSettingsJson(this.core.state.rtkSettings));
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
    this.core.setState({ rtkSettings: { ...this.core.state.rtkSettings, password } });
  }

  /** A pending restart is dropped, and the stream is no longer wanted. */
  private dropPendingRestart(): void {
    const pending = this.restarter.pending !== null;
    this.restarter.cancel();
    if (!pending) return;
    this.rtkWanted = false;
    const rtk = this.core.state.rtkState;
    if (rtk.kind === "error") this.core.setState({ rtkState: { kind: "error", message: rtk.message } });
  }

  /** The stream is no longer wanted: nothing restarts it, and a start still waiting gives up. */
  private abandonStream(): void {
    this.startRequest++;
    this.rtkWanted = false;
    this.rtkStreaming = false;
    this.restarter.reset();
    if (this.startWaiting) {
      this.startWaiting = false;
      this.core.setState({ rtkState: { kind: "idle" } });
    }
  }

  private cancelAutoStart(): void {
    this.core.timers.cancel(this.autoStartTimer);
    this.autoStartTimer = null;
  }

  /** The receiver's position and differential age belong to the link that gave them. */
  private forgetReceiver(): void {
    this.lastGgaLine = null;
    if (this.core.state.receiverCorrectionAgeS !== null) this.core.setState({ receiverCorrectionAgeS: null });
  }

  private saveDataUsage(): void {
    this.usageSavedAt = this.core.now();
    this.usageUnsaved = false;
    this.core.write(STORAGE_KEYS.rtkDataUsage, JSON.stringify(this.core.state.rtkDataUsage));
  }

  private passwordNotStored(text: string): void {
    if (this.sessionOnlyNoticeShown) return;
    this.sessionOnlyNoticeShown = true;
    this.terminal.notice(this.core.t(PASSWORD_SESSION_ONLY), text);
  }

  private handleNtripState(state: string, message: string | null): void {
    const { core } = this;
    core.batch(() => {
      switch (state) {
        case "connecting":
          core.setState({ rtkState: { kind: "connecting" } });
          break;
        case "connected":
          this.rtkStreaming = true;
          this.countedBytes = 0;
          this.restarter.connected();
          core.setState({
            rtkState: {
              kind: "streaming",
              correctionsBytes: 0,
              forwardedBytes: 0,
              ggaSentCount: 0,
              crcErrors: 0,
              lastCorrectionAgeMs: null,
            },
            rtkStreamClock: { connectedAt: core.now(), lastInjectionAt: null },
          });
          break;
        case "error": {
          this.rtkStreaming = false;
          const text = message || "Erreur NTRIP";
          // Only a stream someone asked for comes back, and only while the
          // antenna can take its corrections.
          const restart = this.rtkWanted && this.antennaTakesCorrections() ? this.restarter.failed(text) : null;
          if (restart === null) this.rtkWanted = false;
          core.setState({ rtkState: { kind: "error", message: text, ...(restart ? { restart } : {}) }, rtkStreamClock: null });
          if (message) this.terminal.appendRtkTraffic("ERREUR", message);
          this.flushDataUsage();
          break;
        }
        case "stopped":
          this.rtkStreaming = false;
          core.setState({ rtkState: { kind: "idle" }, rtkStreamClock: null });
          this.flushDataUsage();
          break;
      }
    });
  }

  private handleNtripStats(p: NtripStatsPayload): void {
    const { core } = this;
    const current = core.state.rtkState;
    if (!this.rtkStreaming && current.kind !== "streaming" && current.kind !== "connecting") return;
    const now = core.now();
    const patch: Partial<AppValues> = {};
    if (p.correctionsBytes > this.countedBytes) {
      patch.rtkDataUsage = addDataUsage(core.state.rtkDataUsage, p.correctionsBytes - this.countedBytes, now);
      this.countedBytes = p.correctionsBytes;
      this.usageUnsaved = true;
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
      connectedAt: core.state.rtkStreamClock?.connectedAt ?? now,
      lastInjectionAt: lastInjectionAt(now, p.lastInjectionAgeMs),
    };
    core.setState(patch);
    // The storage of a small boat computer is worn by a write a second.
    if (this.usageUnsaved && now - this.usageSavedAt >= DATA_USAGE_SAVE_INTERVAL_MS) this.saveDataUsage();
  }

  /** The antenna, not a recording, is the open source. */
  private antennaTakesCorrections(): boolean {
    return this.core.state.connection.kind === "connected" && !this.connection.replaying();
  }

  private restartStream(): void {
    if (!this.rtkWanted || !this.antennaTakesCorrections()) return;
    void this.startStream("restart");
  }

  private setRtkSettings(settings: RtkSettings): void {
    // Only a password the user changed is written: the screen holds "" until
    // the start-up read has filled it, and saving that would erase it.
    const before = this.core.state.rtkSettings;
    const passwordChanged = settings.password !== before.password;
    if (passwordChanged) this.passwordEdited = true;
    if (!settings.autoStart) this.cancelAutoStart();
    // A restart waiting with the old settings would try what the user is changing.
    if (this.restarter.pending !== null && casterChanged(before, settings)) {
      this.dropPendingRestart();
      this.terminal.notice(this.core.t("Corrections RTK"), this.core.t(RESTART_DROPPED_BY_EDIT));
    }
    this.core.setState({ rtkSettings: settings });
    this.core.write(STORAGE_KEYS.rtk, storedRtkSettingsJson(settings));
    if (passwordChanged) void this.vault.save(typeof settings.password === "string" ? settings.password : "");
  }

  private async rtkTest(): Promise<void> {
    const request = ++this.testRequest;
    this.core.setState({ rtkState: { kind: "testing" } });
    // A stream that started meanwhile owns the state: the test's answer only reaches the traffic.
    const stillTesting = () => request === this.testRequest && this.core.state.rtkState.kind === "testing";
    try {
      const message = await this.ntrip.test(this.core.state.rtkSettings);
      this.core.batch(() => {
        if (stillTesting()) this.core.setState({ rtkState: { kind: "success", message } });
        this.terminal.appendRtkTraffic("NTRIP", message);
      });
    } catch (reason) {
      const text = failureText(reason);
      if (stillTesting()) this.rtkFailed(text);
      else this.terminal.appendRtkTraffic("ERREUR", text);
    }
  }

  private async rtkBrowse(): Promise<void> {
    const request = ++this.browseRequest;
    this.core.setState({ rtkSourcetable: { kind: "loading" } });
    try {
      const table = readSourcetable(await this.ntrip.sourcetable(this.core.state.rtkSettings));
      if (request === this.browseRequest) this.core.setState({ rtkSourcetable: { kind: "loaded", table } });
    } catch (reason) {
      if (request === this.browseRequest) this.core.setState({ rtkSourcetable: { kind: "error", message: failureText(reason) } });
    }
  }

  /**
   * Starts the stream once the password read has settled: a start before it
   * would send an empty password, and the caster's refusal is final.
   */
  private async startStream(origin: StartOrigin): Promise<void> {
    const { core } = this;
    const request = ++this.startRequest;
    this.cancelAutoStart();
    this.restarter.cancel();
    if (this.connection.replaying()) {
      this.rtkWanted = false;
      this.rtkFailed(core.t(REPLAY_REFUSES_STREAM));
      return;
    }
    const settings = origin === "restart" && this.streamSettings !== null ? this.streamSettings : core.state.rtkSettings;
    this.rtkWanted = true;
    if (!this.passwordReady) {
      // The keyring may be waiting for its unlock prompt: the screen shows the start under way.
      this.startWaiting = true;
      core.setState({ rtkState: { kind: "connecting" } });
      await this.passwordSettled;
      if (request !== this.startRequest) return;
      this.startWaiting = false;
    }
    // The password read may have filled the settings the start was asked with.
    const password = core.state.rtkSettings.password;
    const chosen = origin === "restart" || settings.password !== "" ? settings : { ...settings, password };
    this.streamSettings = chosen;
    this.ntrip.setGga(this.lastGgaLine).catch(() => {});
    try {
      await this.ntrip.start(chosen);
    } catch (reason) {
      if (request !== this.startRequest) return;
      this.rtkWanted = false;
      this.rtkFailed(failureText(reason));
    }
  }

  private rtkFailed(text: string): void {
    this.core.batch(() => {
      this.core.setState({ rtkState: { kind: "error", message: text } });
      this.terminal.appendRtkTraffic("ERREUR", text);
    });
  }
}
