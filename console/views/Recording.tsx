// Recording the session: the start/stop control with the running time and
// size (terminal toolbar and dashboard), and the list of recordings kept on
// disk (system screen).

import { useEffect, useState, type MouseEvent } from "react";
import {
  REPLAY_PREFIX,
  TRACK_FORMATS,
  formatElapsed,
  isReplayPort,
  type RecordingExportState,
  type RecordingSummary,
} from "../logic/recordings";
import { useI18n } from "./i18n";
import { useStore } from "./storeContext";
import { fmt } from "./format";
import { Card, Metric, SectionHeader, Switch, upper } from "./widgets";

/** "● 02:13 · 1.2 MB", and the bytes the disk could not keep up with. */
export function RecordingProgress() {
  const { t } = useI18n();
  const recording = useStore((s) => s.recording);
  if (!recording.active) return null;
  let text = `${formatElapsed(recording.elapsedMs)} · ${fmt.bytes(recording.bytes)}`;
  if (recording.droppedBytes > 0) text += ` · ${t("perdus")} ${fmt.bytes(recording.droppedBytes)}`;
  return (
    <span className="recording-progress" role="status">
      <span className="recording-dot" aria-hidden="true" />
      {text}
    </span>
  );
}

/** Why the last recording action failed, where it was made. */
export function RecordingFailure() {
  const failure = useStore((s) => s.recordingFailure);
  if (failure === null) return null;
  return (
    <span className="note error recording-failure" role="alert">
      {failure}
    </span>
  );
}

export function RecordButton() {
  const { t } = useI18n();
  const active = useStore((s) => s.recording.active);
  // The host records the antenna's link only: a replay is on disk already.
  const canRecord = useStore((s) => s.connection.kind === "connected" && !isReplayPort(s.connection.portName));
  const startRecording = useStore((s) => s.startRecording);
  const stopRecording = useStore((s) => s.stopRecording);
  const label = t(active ? "Arrêter l'enregistrement" : "Enregistrer");
  return (
    <>
      <button
        type="button"
        className={active ? "filter-chip active record-chip" : "filter-chip record-chip"}
        disabled={!active && !canRecord}
        onClick={(e: MouseEvent) => {
          // The dashboard's card opens a screen on a click; this one is the button's.
          e.stopPropagation();
          void (active ? stopRecording() : startRecording());
        }}
      >
        {label}
      </button>
      <RecordingProgress />
      <RecordingFailure />
    </>
  );
}

/** The dashboard's card: the control and what is being written. */
export function RecordingCard() {
  const { t } = useI18n();
  return (
    <Card title={t("Enregistrement")}>
      <div className="recording-card">
        <RecordButton />
      </div>
    </Card>
  );
}

function startedText(summary: RecordingSummary, lang?: string): string {
  if (!summary.startedAt) return summary.id;
  const date = new Date(summary.startedAt);
  if (Number.isNaN(date.getTime())) return summary.id;
  try {
    return date.toLocaleString(lang, { day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit" });
  } catch {
    return date.toLocaleString();
  }
}

/** "Recording — 16 Dec 2026, 10:42, 12 min" */
export function recordingSourceLabel(summary: RecordingSummary, t: (key: string) => string, lang?: string): string {
  const minutes = Math.max(1, Math.round(summary.durationMs / 60000));
  return `${t("Enregistrement")} — ${startedText(summary, lang)}, ${minutes} min`;
}

/** Where a recording's track export stands: its progress, where it went, or why it failed. */
function ExportProgress({ state }: { state: RecordingExportState | undefined }) {
  const { t } = useI18n();
  if (state === undefined || state.state === "cancelled") return null;
  if (state.state === "running") {
    const percent = Math.round(state.progress * 100);
    return (
      <div className="recording-export-state" role="status">
        <progress max={100} value={percent} aria-label={t("Export en cours")} /> {t("Export en cours")} {percent} %
      </div>
    );
  }
  if (state.state === "failed")
    return (
      <div className="recording-export-state error-text" role="alert">
        {t("Export impossible")} : {state.message}
      </div>
    );
  return (
    <div className="recording-export-state" role="status">
      {t("Exporté")} ({state.format.toUpperCase()}, {state.points ?? 0} {t("points")}) : {state.path}
    </div>
  );
}

export function RecordingsSection() {
  const { t, lang } = useI18n();
  const recordings = useStore((s) => s.recordings);
  const recordEveryConnection = useStore((s) => s.recordEveryConnection);
  const setRecordEveryConnection = useStore((s) => s.setRecordEveryConnection);
  const refreshRecordings = useStore((s) => s.refreshRecordings);
  const deleteRecording = useStore((s) => s.deleteRecording);
  const showRecording = useStore((s) => s.showRecording);
  const exportRecording = useStore((s) => s.exportRecording);
  const exports = useStore((s) => s.recordingExports);
  // Deleting asks once more: a recording cannot be brought back.
  const [confirming, setConfirming] = useState<string | null>(null);
  useEffect(() => {
    void refreshRecordings();
  }, [refreshRecordings]);

  return (
    <>
      <SectionHeader title={t("Enregistrements")} />
      <Card>
        <div className="metric horizontal">
          <div>
            <div className="row-title">{upper(t("Enregistrer chaque connexion"))}</div>
            <div className="row-subtitle">{t("Chaque connexion à l'antenne est enregistrée sur le disque")}</div>
          </div>
          <Switch checked={recordEveryConnection} onChange={setRecordEveryConnection} label={t("Enregistrer chaque connexion")} />
        </div>
      </Card>
      <RecordingFailure />
      {recordings.length === 0 ? (
        <Card>
          <p className="muted-paragraph">{t("Aucun enregistrement.")}</p>
        </Card>
      ) : (
        <Card>
          <ul className="recording-list" aria-label={t("Enregistrements")}>
            {recordings.map((r) => (
              <li key={r.id} className="recording-row" data-recording={r.id}>
                <div className="recording-facts">
                  <Metric label={t("Date")} value={startedText(r, lang)} horizontal />
                  <Metric label={t("Durée")} value={formatElapsed(r.durationMs)} horizontal />
                  <Metric label={t("Taille")} value={fmt.bytes(r.bytes)} horizontal />
                  <Metric label={t("Port")} value={r.port} horizontal />
                </div>
                {r.damaged !== null && (
                  <span className="note error recording-damaged" role="note">
                    {`${t("Enregistrement endommagé")} : ${r.damaged}`}
                  </span>
                )}
                <div className="recording-actions">
                  <button type="button" className="filter-chip" onClick={() => void showRecording(r.id)}>
                    {t("Afficher dans le dossier")}
                  </button>
                  <span className="recording-export" role="group" aria-label={t("Exporter le tracé")}>
                    {TRACK_FORMATS.map((format) => (
                      <button
                        key={format}
                        type="button"
                        className="filter-chip"
                        title={t("Exporter le tracé")}
                        disabled={r.active || exports[r.id]?.state === "running"}
                        onClick={() => void exportRecording(r.id, format)}
                      >
                        {format.toUpperCase()}
                      </button>
                    ))}
                  </span>
                  {confirming === r.id ? (
                    <>
                      <button
                        type="button"
                        className="filter-chip danger"
                        onClick={() => {
                          setConfirming(null);
                          void deleteRecording(r.id);
                        }}
                      >
                        {t("Confirmer la suppression")}
                      </button>
                      <button type="button" className="filter-chip" onClick={() => setConfirming(null)}>
                        {t("Annuler")}
                      </button>
                    </>
                  ) : (
                    <button type="button" className="filter-chip" disabled={r.active} onClick={() => setConfirming(r.id)}>
                      {t("Supprimer")}
                    </button>
                  )}
                </div>
                <ExportProgress state={exports[r.id]} />
              </li>
            ))}
          </ul>
        </Card>
      )}
    </>
  );
}

/** The recordings offered as sources on the connection screen. */
export function ReplaySources({ connectedPort }: { connectedPort: string | null }) {
  const { t, lang, tText } = useI18n();
  const recordings = useStore((s) => s.recordings);
  const connect = useStore((s) => s.connect);
  const refreshRecordings = useStore((s) => s.refreshRecordings);
  useEffect(() => {
    void refreshRecordings();
  }, [refreshRecordings]);
  const finished = recordings.filter((r) => !r.active);
  if (finished.length === 0) return null;
  return (
    <>
      <SectionHeader title={t("Enregistrements")} />
      <div className="device-list">
        {finished.map((r) => {
          const port = REPLAY_PREFIX + r.id;
          return (
            <Card key={r.id} onClick={() => void connect(port)}>
              <div className="device-row" data-replay={r.id}>
                <div className={port === connectedPort ? "device-icon connected" : "device-icon"}>▶</div>
                <div>
                  <div className="device-name">{recordingSourceLabel(r, tText, lang)}</div>
                  <div className="device-sub">{`${r.port ?? ""} · ${fmt.bytes(r.bytes)}`}</div>
                </div>
              </div>
            </Card>
          );
        })}
      </div>
    </>
  );
}

const REPLAY_SPEEDS: readonly { speed: number; label: string }[] = [
  { speed: 1, label: "1×" },
  { speed: 4, label: "4×" },
  { speed: 16, label: "16×" },
  { speed: 0, label: "max" },
];

/** Speed, pause and position of the replay that is the open source. */
export function ReplayControls() {
  const { t } = useI18n();
  const replay = useStore((s) => s.replay);
  const setReplaySpeed = useStore((s) => s.setReplaySpeed);
  const setReplayPaused = useStore((s) => s.setReplayPaused);
  const seekReplay = useStore((s) => s.seekReplay);
  if (!replay) return null;
  return (
    <div className="replay-controls">
      <div className="replay-buttons">
        <button type="button" className="filter-chip" onClick={() => void setReplayPaused(!replay.paused)}>
          {t(replay.paused ? "Reprendre" : "Pause")}
        </button>
        {REPLAY_SPEEDS.map(({ speed, label }) => (
          <button
            key={speed}
            type="button"
            className={replay.speed === speed ? "filter-chip active" : "filter-chip"}
            aria-pressed={replay.speed === speed}
            onClick={() => void setReplaySpeed(speed)}
          >
            {speed === 0 ? t("max") : label}
          </button>
        ))}
      </div>
      <div className="replay-position">
        <input
          type="range"
          min={0}
          max={Math.max(1, replay.durationMs)}
          step={100}
          value={Math.min(replay.positionMs, Math.max(1, replay.durationMs))}
          aria-label={t("Position")}
          onChange={(e) => void seekReplay(Number(e.target.value))}
        />
        <span className="recording-progress">{`${formatElapsed(replay.positionMs)} / ${formatElapsed(replay.durationMs)}`}</span>
      </div>
    </div>
  );
}
