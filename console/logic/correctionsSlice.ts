// The store's correction stream: the caster settings (the password kept in
// protected storage through the vault), testing and browsing the caster, the
// stream's states and counters, the data used this month, the automatic
// restart after a failure, and the receiver's position handed to the caster.

import type { ConnectionSlice } from "./connectionSlice";
import { addDataUsage, ggaDifferentialAge, lastInjectionAt, parseDataUsage } from "./correctionHealth";
import { StreamRestarter, type RestartClock } from "./correctionRestart";
import { CasterPasswordVault } from "./credentials";
import type { Bridge } from "./bridge";
import { failureText, type NtripStatsPayload } from "./hostPayloads";
import type { NtripClient } from "./ntripClient";
import { captureGgaLine } from "./protocol";
import { parseStoredRtkSettings, storedRtkSettingsJson, type RtkSettings } from "./rtkSettings";
import { readSourcetable } from "./sourcetable";
import type { StoreCore } from "./storeCore";
import { AUTO_START_DELAY_MS, GGA_HANDOVER_INTERVAL_MS, STORAGE_KEYS, type AppActions, type AppValues } from "./storeState";
import type { TerminalSlice } from "./terminalSlice";

const PASSWORD_SESSION_ONLY = "Mot de passe conservé pour cette session seulement";

type CorrectionValues = Pick<
  AppValues,
  "rtkSettings" | "rtkState" | "rtkDataUsage" | "rtkSourcetable" | "rtkStreamClock" | "receiverCorrectionAgeS"
>;

type CorrectionActions = Pick<
  AppActions,
  "setRtkSettings" | "rtkTest" | "rtkStart" | "rtkStop" | "rtkBrowse" | "rtkCloseBrowse" | "rtkPickMountpoint" | "rtkResetDataUsage"
>;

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
      rtkStart: () => this.rtkStart(),
      rtkStop: async () => {
        this.rtkStreaming = false;
        this.rtkWanted = false;
        this.restarter.reset();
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
        const usage = { month: core.state.rtkDataUsage.month, monthBytes: 0 };
        core.setState({ rtkDataUsage: usage });
        core.write(STORAGE_KEYS.rtkDataUsage, JSON.stringify(usage));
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
      if (this.rtkStreaming) this.ntrip.setGga(this.lastGgaLine).catch(() => {});
    });
  }

  /** Ends the events, the hand-over timer and a restart that was waiting. */
  dispose(): void {
    this.ntrip.dispose();
    if (this.ggaTimer !== null) this.core.timers.stop(this.ggaTimer);
    this.ggaTimer = null;
    this.dropPendingRestart();
  }

  /** Keeps the receiver's latest position for the caster, and its differential age. */
  takeLine(line: string): void {
    const gga = captureGgaLine(line);
    if (gga === null) return;
    this.lastGgaLine = gga;
    const age = ggaDifferentialAge(gga);
    if (age !== this.core.state.receiverCorrectionAgeS) this.core.setState({ receiverCorrectionAgeS: age });
  }

  /** The antenna is connected: a stream set to start by itself starts shortly after. */
  linkUp(): void {
    if (this.core.state.rtkSettings.autoStart && !this.rtkStreaming && !this.connection.replaying()) {
      this.core.timers.after(AUTO_START_DELAY_MS, () => void this.rtkStart());
    }
  }

  /** The antenna link went: no restart waits for it, and an automatic stream ends with it. */
  linkLost(): void {
    this.dropPendingRestart();
    if (this.core.state.rtkSettings.autoStart && (this.rtkStreaming || this.core.state.rtkState.kind === "connecting")) {
      this.rtkWanted = false;
      this.rtkStreaming = false;
      this.ntrip.stop().catch(() => {});
    }
  }

  /** Moves a password an older version stored in the page, or reads the protected one. */
  async loadPassword(): Promise<void> {
    const legacy = this.legacyPassword;
    if (legacy !== null) {
      // An older version kept the password in the page's storage: move it
      // to protected storage and take it out of the stored settings.
      this.legacyPassword = null;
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
          const restart = this.rtkWanted && core.state.connection.kind === "connected" ? this.restarter.failed(text) : null;
          if (restart === null) this.rtkWanted = false;
          core.setState({ rtkState: { kind: "error", message: text, ...(restart ? { restart } : {}) }, rtkStreamClock: null });
          if (message) this.terminal.appendRtkTraffic("ERREUR", message);
          break;
        }
        case "stopped":
          this.rtkStreaming = false;
          core.setState({ rtkState: { kind: "idle" }, rtkStreamClock: null });
          break;
      }
    });
  }

  private handleNtripStats(p: NtripStatsPayload): void {
    const { core } = this;
    const current = core.state.rtkState;
    if (current.kind !== "streaming" && current.kind !== "connecting") return;
    const now = core.now();
    const patch: Partial<AppValues> = {};
    if (p.correctionsBytes > this.countedBytes) {
      patch.rtkDataUsage = addDataUsage(core.state.rtkDataUsage, p.correctionsBytes - this.countedBytes, now);
      this.countedBytes = p.correctionsBytes;
      core.write(STORAGE_KEYS.rtkDataUsage, JSON.stringify(patch.rtkDataUsage));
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
  }

  private restartStream(): void {
    if (!this.rtkWanted || this.core.state.connection.kind !== "connected") return;
    void this.rtkStart();
  }

  private setRtkSettings(settings: RtkSettings): void {
    // Only a password the user changed is written: the screen holds "" until
    // the start-up read has filled it, and saving that would erase it.
    const passwordChanged = settings.password !== this.core.state.rtkSettings.password;
    if (passwordChanged) this.passwordEdited = true;
    this.core.setState({ rtkSettings: settings });
    this.core.write(STORAGE_KEYS.rtk, storedRtkSettingsJson(settings));
    if (passwordChanged) void this.vault.save(typeof settings.password === "string" ? settings.password : "");
  }

  private async rtkTest(): Promise<void> {
    this.core.setState({ rtkState: { kind: "testing" } });
    try {
      const message = await this.ntrip.test(this.core.state.rtkSettings);
      this.core.batch(() => {
        this.core.setState({ rtkState: { kind: "success", message } });
        this.terminal.appendRtkTraffic("NTRIP", message);
      });
    } catch (reason) {
      this.rtkFailed(failureText(reason));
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

  private async rtkStart(): Promise<void> {
    this.rtkWanted = true;
    this.restarter.cancel();
    this.ntrip.setGga(this.lastGgaLine).catch(() => {});
    try {
      await this.ntrip.start(this.core.state.rtkSettings);
    } catch (reason) {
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
