// The store's recordings: the host's recording of the link, the list of
// recordings on disk, and the replay of one opened as the source.

import type { ConnectionSlice } from "./connectionSlice";
import { failureText } from "./hostPayloads";
import { IDLE_RECORDING, type RecordingClient, type RecordingExportState, type RecordingState, type ReplayState } from "./recordings";
import type { StoreCore } from "./storeCore";
import { NOTICE_PREFIX, STORAGE_KEYS, type AppActions, type AppValues } from "./storeState";
import type { TerminalSlice } from "./terminalSlice";

type RecordingFailureCause =
  | "Enregistrement impossible"
  | "Arrêt de l'enregistrement impossible"
  | "Suppression impossible"
  | "Ouverture du dossier impossible"
  | "Export impossible";

const REPLAY_NOTICE = "Lecture d'un enregistrement : les commandes saisies ne sont pas transmises";

type RecordingActions = Pick<
  AppActions,
  | "startRecording"
  | "stopRecording"
  | "setRecordEveryConnection"
  | "refreshRecordings"
  | "deleteRecording"
  | "showRecording"
  | "exportRecording"
  | "setReplaySpeed"
  | "setReplayPaused"
  | "seekReplay"
>;

export class RecordingSlice {
  /** Called once the host has moved the replay: text received before is not the start of what follows. */
  onSeek: (() => void) | null = null;

  constructor(
    private readonly core: StoreCore,
    private readonly recorder: RecordingClient,
    private readonly terminal: TerminalSlice,
    private readonly connection: ConnectionSlice,
  ) {}

  initialValues(): Pick<
    AppValues,
    "recording" | "recordEveryConnection" | "recordings" | "replay" | "recordingFailure" | "recordingExports"
  > {
    return {
      recording: IDLE_RECORDING,
      recordingFailure: null,
      recordingExports: {},
      recordEveryConnection: this.core.read(STORAGE_KEYS.recordEveryConnection) === "1",
      recordings: [],
      replay: null,
    };
  }

  actions(): RecordingActions {
    const { core, recorder } = this;
    return {
      startRecording: () => this.startRecording(),
      stopRecording: () =>
        this.act("Arrêt de l'enregistrement impossible", async () => {
          core.setState({ recording: await recorder.stop() });
        }),
      setRecordEveryConnection: (on) => {
        core.setState({ recordEveryConnection: on });
        core.write(STORAGE_KEYS.recordEveryConnection, on ? "1" : "0");
        void recorder.setRecordEveryConnection(on).catch(() => {});
      },
      refreshRecordings: () => this.refreshRecordings(),
      deleteRecording: (id) =>
        this.act("Suppression impossible", async () => {
          await recorder.remove(id);
          await this.refreshRecordings();
        }),
      showRecording: (id) => this.act("Ouverture du dossier impossible", () => recorder.show(id)),
      exportRecording: (id, format) => this.act("Export impossible", () => recorder.exportTrack(id, format, core.t("Exporter le tracé"))),
      setReplaySpeed: (speed) => this.steerReplay(() => recorder.setReplaySpeed(speed)),
      setReplayPaused: (paused) => this.steerReplay(() => recorder.setReplayPaused(paused)),
      seekReplay: (positionMs) =>
        this.steerReplay(async () => {
          const replay = await recorder.seekReplay(positionMs);
          this.onSeek?.();
          return replay;
        }),
    };
  }

  /** Listens to the host's recording and replay events. */
  start(): void {
    this.recorder.onState = (state) => this.handleRecordingState(state);
    this.recorder.onExport = (state) => this.handleExportState(state);
    this.recorder.onReplay = (replay) => {
      if (this.connection.replaying()) this.core.setState({ replay });
    };
    this.recorder.init();
  }

  /** The host must know before the first connection whether to record it. */
  async startUp(): Promise<void> {
    if (this.core.state.recordEveryConnection) await this.recorder.setRecordEveryConnection(true).catch(() => {});
  }

  /** A source opened: a recording starts its replay clock, the antenna has none. */
  linkUp(): void {
    if (this.connection.replaying()) {
      this.core.setState({ replay: { positionMs: 0, durationMs: 0, speed: 1, paused: false } });
      this.terminal.appendConsoleMessage(NOTICE_PREFIX + this.core.t(REPLAY_NOTICE), false);
    } else {
      this.core.setState({ replay: null });
    }
  }

  /** The source closed, or another is opening: no replay clock stays on screen. */
  linkEnded(): void {
    if (this.core.state.replay !== null) this.core.setState({ replay: null });
  }

  private handleRecordingState(state: RecordingState): void {
    const before = this.core.state.recording;
    this.core.batch(() => {
      this.core.setState({ recording: state });
      // A recording that ended on its own says why, once.
      if (before.active && !state.active && state.message) this.terminal.appendConsoleMessage(NOTICE_PREFIX + state.message, false);
      if (before.active !== state.active) void this.refreshRecordings();
    });
  }

  private handleExportState(state: RecordingExportState): void {
    this.core.batch(() => {
      this.core.setState({ recordingExports: { ...this.core.state.recordingExports, [state.id]: state } });
      // The outcome reaches the terminal too: the list may be off screen.
      if (state.state === "failed") this.terminal.notice(this.core.t("Export impossible"), state.message ?? "");
    });
  }

  private startRecording(): Promise<void> {
    return this.act("Enregistrement impossible", async () => {
      this.core.setState({ recording: await this.recorder.start() });
    });
  }

  /**
   * Runs one of the user's recording actions. A failure is told where the
   * action was made (`recordingFailure`, shown beside the recording
   * controls) and in the terminal; the next action clears it.
   */
  private async act(cause: RecordingFailureCause, work: () => Promise<void>): Promise<void> {
    if (this.core.state.recordingFailure !== null) this.core.setState({ recordingFailure: null });
    try {
      await work();
    } catch (reason) {
      const text = failureText(reason);
      this.core.batch(() => {
        this.core.setState({ recordingFailure: `${this.core.t(cause)} : ${text}` });
        this.terminal.notice(this.core.t(cause), text);
      });
    }
  }

  private async refreshRecordings(): Promise<void> {
    try {
      this.core.setState({ recordings: await this.recorder.list() });
    } catch {
      // The list stays as it was; the next change refreshes it.
    }
  }

  private async steerReplay(step: () => Promise<ReplayState | null>): Promise<void> {
    try {
      const replay = await step();
      if (replay && this.connection.replaying()) this.core.setState({ replay });
    } catch (reason) {
      this.terminal.notice(this.core.t("Lecture impossible"), failureText(reason));
    }
  }
}
