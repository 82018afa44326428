// The commissioning session: the installer's details, then each step with
// its progress (skippable), the compass step with the calibration wizard
// itself, and at the end the report saved beside the recording.

import { useState, useSyncExternalStore } from "react";
import type { CommissioningStepId } from "../logic/commissioning/commissioningRun";
import { COMMISSIONING_STEPS, DEFAULT_PLAN } from "../logic/commissioning/commissioningRun";
import type { TranslationKey } from "./dictionary";
import { useI18n } from "./i18n";
import { MagScreen } from "./MagScreen";
import { useCommissioning, useStore } from "./storeContext";
import { Button, Card } from "./widgets";

const STEP_TITLES: Readonly<Record<CommissioningStepId, TranslationKey>> = {
  details: "Coordonnées",
  dock: "Ponton immobile",
  compass: "Calibration du compas",
  turn: "Tour complet lent",
  rtk: "Période RTK",
};

const STEP_HINTS: Readonly<Record<CommissioningStepId, TranslationKey>> = {
  details: "Coordonnées",
  dock: "Laissez le bateau immobile au ponton : le ciel et la position sont mesurés.",
  compass: "Calibrez le compas avec l'assistant, appliquez le résultat, puis passez à l'étape suivante.",
  turn: "Faites faire au bateau un tour complet lent pour vérifier le cap.",
  rtk: "Les corrections sont lancées : la position RTK est mesurée au ponton.",
};

const RESULT_TITLES: Readonly<Record<string, TranslationKey>> = {
  pass: "Conforme",
  attention: "À surveiller",
  fail: "Non conforme",
};

function minutesField(value: string, onChange: (v: string) => void, id: string, label: string) {
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <input id={id} type="number" min="0" step="0.1" value={value} onChange={(e) => onChange(e.target.value)} />
    </div>
  );
}

function seconds(minutes: string, fallback: number): number {
  const value = Number(minutes);
  return Number.isFinite(value) && value >= 0 ? value * 60 : fallback;
}

function DetailsForm() {
  const { t } = useI18n();
  const run = useCommissioning();
  const connected = useStore((s) => s.connection.kind === "connected");
  const correctionsConfigured = useStore((s) => s.rtkSettings.host.trim() !== "" && s.rtkSettings.mountPoint.trim() !== "");
  const [vessel, setVessel] = useState("");
  const [installer, setInstaller] = useState("");
  const [notes, setNotes] = useState("");
  const [dock, setDock] = useState(String(DEFAULT_PLAN.dockSeconds / 60));
  const [turn, setTurn] = useState(String(DEFAULT_PLAN.turnSeconds / 60));
  const [rtk, setRtk] = useState(String(DEFAULT_PLAN.rtkSeconds / 60));
  const begin = () =>
    void run.begin(
      { vessel, installer, notes },
      {
        dockSeconds: seconds(dock, DEFAULT_PLAN.dockSeconds),
        turnSeconds: seconds(turn, DEFAULT_PLAN.turnSeconds),
        rtkSeconds: seconds(rtk, DEFAULT_PLAN.rtkSeconds),
        withRtk: correctionsConfigured,
      },
    );
  return (
    <Card title={t("Coordonnées")}>
      <div className="field wide">
        <label htmlFor="commissioning-vessel">{t("Bateau")}</label>
        <input id="commissioning-vessel" type="text" value={vessel} onChange={(e) => setVessel(e.target.value)} />
      </div>
      <div className="field wide">
        <label htmlFor="commissioning-installer">{t("Installateur")}</label>
        <input id="commissioning-installer" type="text" value={installer} onChange={(e) => setInstaller(e.target.value)} />
      </div>
      <div className="field wide">
        <label htmlFor="commissioning-notes">{t("Notes")}</label>
        <textarea id="commissioning-notes" value={notes} rows={3} onChange={(e) => setNotes(e.target.value)} />
      </div>
      {minutesField(dock, setDock, "commissioning-dock", t("Ponton immobile (min)"))}
      {minutesField(turn, setTurn, "commissioning-turn", t("Tour complet lent (min)"))}
      {correctionsConfigured ? (
        minutesField(rtk, setRtk, "commissioning-rtk", t("Période RTK (min)"))
      ) : (
        <p className="hint">{t("Sans corrections configurées, la période RTK est laissée de côté.")}</p>
      )}
      <div className="actions">
        <Button text={t("Commencer la mise en service")} disabled={!connected} onClick={begin} />
      </div>
    </Card>
  );
}

export function CommissioningScreen() {
  const { t, lang } = useI18n();
  const run = useCommissioning();
  const state = useSyncExternalStore(run.subscribe, run.snapshot);
  const steps = COMMISSIONING_STEPS.filter((s) => s !== "rtk" || state.plan.withRtk);

  return (
    <div className="commissioning">
      <Card title={t("Étapes")}>
        <ol className="commissioning-steps">
          {steps.map((id) => (
            <li key={id} data-step={id} data-status={state.statuses[id]} className={`step ${state.statuses[id]}`}>
              {t(STEP_TITLES[id])}
            </li>
          ))}
        </ol>
      </Card>
      {state.error ? (
        <p className="hint bad" role="alert">
          {state.error}
        </p>
      ) : null}
      {state.phase === "idle" ? <DetailsForm /> : null}
      {state.phase === "step" && state.step ? (
        <Card title={t(STEP_TITLES[state.step])}>
          <p className="hint">{t(STEP_HINTS[state.step])}</p>
          {state.progress !== null ? (
            <div className="progress-track" role="progressbar" aria-valuenow={Math.round(state.progress * 100)}>
              <div className="progress-bar" style={{ width: `${Math.round(state.progress * 100)}%` }} />
            </div>
          ) : null}
          {state.step === "compass" ? <MagScreen /> : null}
          <div className="actions">
            <Button text={t("Étape suivante")} onClick={() => void run.next()} />
            <Button text={t("Passer l'étape")} ghost onClick={() => void run.skip()} />
          </div>
        </Card>
      ) : null}
      {state.phase === "step" && !state.step ? (
        <Card title={t("Rapport d'installation")}>
          <div className="actions">
            <Button text={t("Terminer et créer le rapport")} onClick={() => void run.finish(lang)} />
          </div>
        </Card>
      ) : null}
      {state.phase === "reporting" ? <p className="hint">{t("Création du rapport…")}</p> : null}
      {state.phase === "done" && state.report ? (
        <Card title={t("Rapport d'installation")}>
          <ul className="commissioning-verdicts">
            {state.report.verdicts.map((v) => (
              <li key={v.item} data-item={v.item} className={`verdict ${v.result}`}>
                <strong>{v.title}</strong> : {t(RESULT_TITLES[v.result] ?? "À surveiller")}
                {v.advice ? <span className="hint"> {v.advice}</span> : null}
              </li>
            ))}
          </ul>
          <p className="hint" data-report-path>
            {state.report.pdf}
          </p>
          <div className="actions">
            <Button text={t("Ouvrir le rapport")} onClick={() => void run.open("pdf", false)} />
            <Button text={t("Ouvrir avec…")} ghost onClick={() => void run.open("pdf", true)} />
            <Button text={t("Afficher dans le dossier")} ghost onClick={() => void run.showInFolder()} />
            <Button text={t("Nouvelle mise en service")} ghost onClick={() => run.reset()} />
          </div>
        </Card>
      ) : null}
    </div>
  );
}
