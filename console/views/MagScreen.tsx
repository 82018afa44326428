// The assisted magnetic calibration: capture progress on the left, the fitted
// hard-iron / soft-iron solution and the command that applies it on the right.

import { isCaptureSufficient, magQualityGrade, type MagSolution } from "../logic/calibration";
import { buildMagCalSetCommand } from "../logic/protocol";
import { useI18n } from "./i18n";
import { useStore } from "./storeContext";
import { formatNumberUpTo } from "./format";
import { Button, Card, NO_VALUE, upper } from "./widgets";

function Mini({ label, value }: { label: string; value: string }) {
  return (
    <div className="mini">
      <span className="mini-label">{label}</span>
      <strong className="mini-value">{value}</strong>
    </div>
  );
}

function ResultCard({ solution, connected, onApply }: { solution: MagSolution | null; connected: boolean; onApply: () => void }) {
  const { t } = useI18n();
  if (!solution) {
    return (
      <Card title={t("Résultat")}>
        <p className="hint">{t("Terminez une capture pour afficher la solution hard-iron / soft-iron.")}</p>
      </Card>
    );
  }
  const grade = magQualityGrade(solution);
  return (
    <Card title={t("Résultat")}>
      <div className={`quality ${grade.toLowerCase()}`}>{`${t("QUALITÉ")} : ${upper(t(grade))}`}</div>
      <div className="mag-stats">
        <Mini label={t("RÉGULARITÉ AVANT")} value={`±${formatNumberUpTo(solution.cvBeforePercent, 1)}%`} />
        <Mini label={t("RÉGULARITÉ APRÈS")} value={`±${formatNumberUpTo(solution.cvAfterPercent, 1)}%`} />
        <Mini label={t("RÉFÉRENCE")} value={`${formatNumberUpTo(solution.normRefMilliUt / 1000, 1)} µT`} />
        <Mini label={t("TYPE")} value={solution.mode2d ? "2D" : "3D"} />
      </div>
      <div className="command">{buildMagCalSetCommand(solution)}</div>
      <div className="actions">
        <Button text={t("Appliquer et enregistrer")} full disabled={!connected} onClick={onApply} />
      </div>
    </Card>
  );
}

export function MagScreen() {
  const { t, tText } = useI18n();
  const mag = useStore((s) => s.mag);
  const connection = useStore((s) => s.connection);
  const magStart = useStore((s) => s.magStart);
  const magFinish = useStore((s) => s.magFinish);
  const magCancel = useStore((s) => s.magCancel);
  const magApply = useStore((s) => s.magApply);
  const connected = connection.kind === "connected";
  const capturing = mag.phase === "capturing";
  const met = isCaptureSufficient(mag.samples, mag.coverage);

  return (
    <div className="mag-layout">
      <Card title={t("Calibration magnétique assistée")}>
        <p className="hint">{t("L'antenne diffuse les trames $PMMCR pendant que vous tournez lentement le bateau sur un tour complet.")}</p>
        <div className="coverage-value">{`${Math.round(mag.coverage)}%`}</div>
        <div className="progress-track">
          <div className="progress-bar" style={{ width: `${Math.max(0, Math.min(100, mag.coverage))}%` }} />
        </div>
        <div className="mag-stats">
          <Mini label={t("MESURES")} value={String(mag.samples)} />
          <Mini label={t("CHAMP")} value={mag.fieldUt === null ? NO_VALUE : `${formatNumberUpTo(mag.fieldUt, 1)} µT`} />
          <Mini label={t("OBJECTIF")} value={met ? "OK" : "300 / 75%"} />
        </div>
        <p className={met ? "hint good" : "hint"}>{tText(mag.message)}</p>
        <div className="actions">
          <Button text={t("Démarrer")} disabled={capturing || !connected} onClick={() => void magStart()} />
          <Button text={t("Terminer et calculer")} ghost disabled={!capturing} onClick={() => void magFinish()} />
          <Button text={t("Annuler")} ghost onClick={() => void magCancel()} />
        </div>
      </Card>
      <ResultCard solution={mag.solution} connected={connected} onApply={() => void magApply()} />
    </div>
  );
}
