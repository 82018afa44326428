// How fresh the corrections are, the data they used, and the countdown of
// an automatic restart. The ages tick on their own: while a caster is
// silent no event arrives to redraw them.

import { useEffect, useState } from "react";
import { correctionHealth, correctionHealthColor } from "../logic/correctionHealth";
import type { PendingRestart } from "../logic/correctionRestart";
import { useI18n } from "./i18n";
import { useStore } from "./storeContext";
import { formatCorrectionAge, formatNumberUpTo, formatRtkBytes } from "./format";
import { Button, Card, Metric, StatusMetric } from "./widgets";

/** The wall clock at each render, rendered again every `periodMs` while
 * `ticking`: a clock nobody shows would wake the page every period for
 * nothing, and one that starts shows the time it starts at. */
export function useNow(periodMs = 1000, ticking = true): number {
  const [, setTicks] = useState(0);
  useEffect(() => {
    if (!ticking) return;
    const timer = setInterval(() => setTicks((n) => n + 1), periodMs);
    return () => clearInterval(timer);
  }, [periodMs, ticking]);
  // eslint-disable-next-line react-hooks/purity -- the time of this render is the point
  return Date.now();
}

export interface CorrectionAge {
  /** Since the last frame reached the antenna; null before the first. */
  ageMs: number | null;
  health: ReturnType<typeof correctionHealth>;
}

/** The age and its health while a stream runs; null otherwise. */
function useCorrectionAge(): CorrectionAge | null {
  const clock = useStore((s) => s.rtkStreamClock);
  const now = useNow(1000, clock !== null);
  if (clock === null) return null;
  const ageMs = clock.lastInjectionAt === null ? null : Math.max(0, now - clock.lastInjectionAt);
  // Before the first frame, the time since the caster accepted the stream
  // says how late the corrections are.
  return { ageMs, health: correctionHealth(ageMs ?? Math.max(0, now - clock.connectedAt)) };
}

function formatSeconds(s: number | null): string | null {
  return s === null ? null : formatNumberUpTo(s, 1) + " s";
}

export function CorrectionAgeMetrics() {
  const { t } = useI18n();
  const age = useCorrectionAge();
  const receiverAge = useStore((s) => s.receiverCorrectionAgeS);
  if (age === null) return null;
  return (
    <>
      <StatusMetric
        label={t("Âge des corrections")}
        status={age.ageMs === null ? "—" : formatCorrectionAge(age.ageMs)}
        color={correctionHealthColor(age.health)}
        horizontal
      />
      <Metric label={t("Âge différentiel (récepteur)")} value={formatSeconds(receiverAge)} horizontal />
      {age.health === "error" && (
        <p className="note error" role="alert">
          {t("Corrections en retard")}
        </p>
      )}
    </>
  );
}

/** The dashboard's line: the age in its colour while a stream runs. */
export function DashboardCorrectionAge() {
  const { t } = useI18n();
  const age = useCorrectionAge();
  if (age === null) return null;
  return (
    <StatusMetric
      label={age.health === "error" ? t("Corrections en retard") : t("Âge des corrections")}
      status={age.ageMs === null ? "—" : formatCorrectionAge(age.ageMs)}
      color={correctionHealthColor(age.health)}
      horizontal
    />
  );
}

export function RestartCountdown({ restart }: { restart: PendingRestart }) {
  const { t } = useI18n();
  const now = useNow(250);
  const seconds = Math.max(0, Math.ceil((restart.dueAt - now) / 1000));
  return (
    <p className="note warning" role="status">
      {`${t("Nouvelle tentative dans")} ${seconds} s (${t("essai")} ${restart.attempt})`}
    </p>
  );
}

export function DataUsedMetrics() {
  const { t } = useI18n();
  const usage = useStore((s) => s.rtkDataUsage);
  const rtkState = useStore((s) => s.rtkState);
  const reset = useStore((s) => s.rtkResetDataUsage);
  // The total cannot be brought back: a reset asks once more.
  const [confirming, setConfirming] = useState(false);
  return (
    <Card>
      <div className="stack-6">
        <Metric
          label={t("Données reçues, ce flux")}
          value={rtkState.kind === "streaming" ? formatRtkBytes(rtkState.correctionsBytes) : null}
          horizontal
        />
        <Metric label={t("Données reçues, ce mois")} value={formatRtkBytes(usage.monthBytes)} horizontal />
      </div>
      <div className="actions">
        {confirming ? (
          <>
            <Button
              text={t("Confirmer la remise à zéro")}
              danger
              onClick={() => {
                setConfirming(false);
                reset();
              }}
            />
            <Button text={t("Annuler")} ghost onClick={() => setConfirming(false)} />
          </>
        ) : (
          <Button text={t("Remettre à zéro")} ghost onClick={() => setConfirming(true)} />
        )}
      </div>
    </Card>
  );
}
