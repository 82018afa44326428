// The live charts of the position, heading and attitude, and correction
// screens, each set under one bar that picks the window (1 min, 10 min,
// 1 h) and pauses the drawing (the data keep coming in meanwhile).

import { memo, useState, type ReactNode } from "react";
import type { ChartWindow } from "../logic/chartHistory";
import { ATTITUDE, EPOCH, HEADING_SOURCES } from "../logic/liveHistory";
import { useI18n } from "./i18n";
import { useLiveHistory, useStore } from "./storeContext";
import { TimeChart } from "./TimeChart";
import { Card, SectionHeader, upper } from "./widgets";

const WINDOWS: readonly { window: ChartWindow; label: string }[] = [
  { window: 0, label: "1 min" },
  { window: 1, label: "10 min" },
  { window: 2, label: "1 h" },
];

interface ChartView {
  window: ChartWindow;
  paused: boolean;
}

function ChartPanel({ title, children }: { title: string; children: (view: ChartView) => ReactNode }) {
  const { t } = useI18n();
  const enabled = useStore((s) => s.liveCharts);
  const [window, setWindow] = useState<ChartWindow>(0);
  const [paused, setPaused] = useState(false);
  const bar = (
    <div className="chart-bar" role="group" aria-label={t("Fenêtre des courbes")}>
      {WINDOWS.map((w) => (
        <button
          key={w.window}
          type="button"
          className={w.window === window ? "chip-button active" : "chip-button"}
          aria-pressed={w.window === window}
          onClick={() => setWindow(w.window)}
        >
          <bdi>{w.label}</bdi>
        </button>
      ))}
      <button
        type="button"
        className={paused ? "chip-button active" : "chip-button"}
        aria-pressed={paused}
        onClick={() => setPaused(!paused)}
      >
        {upper(paused ? t("Reprendre") : t("Pause"))}
      </button>
    </div>
  );
  if (!enabled) return null;
  return (
    <>
      <SectionHeader title={title} action={bar} />
      <Card className="chart-card">{children({ window, paused })}</Card>
    </>
  );
}

const FIX_LEVEL_LABELS = ["Aucun", "GNSS", "DGNSS", "RTK flottant", "RTK fixé"] as const;

// Memoised: the screen around it redraws with every display update, and this takes no props.
export const PositionCharts = memo(function PositionCharts() {
  const { t, tText } = useI18n();
  const h = useLiveHistory().epochs;
  const fixText = (v: number) => tText(FIX_LEVEL_LABELS[Math.round(v)] ?? "");
  return (
    <ChartPanel title={t("Historique")}>
      {(view) => (
        <>
          <TimeChart
            {...view}
            title={t("Type de fix")}
            history={h}
            stepped
            range={[-0.3, 4.3]}
            ticks={[0, 1, 2, 3, 4]}
            valueText={fixText}
            series={[{ column: EPOCH.fix, label: t("Fix"), color: "--fix-rtk-float" }]}
          />
          <TimeChart
            {...view}
            title={t("Satellites utilisés")}
            history={h}
            stepped
            decimals={0}
            series={[{ column: EPOCH.satellites, label: t("Satellites"), color: "--primary" }]}
          />
          <TimeChart {...view} title="HDOP" history={h} decimals={2} series={[{ column: EPOCH.hdop, label: "HDOP", color: "--warning" }]} />
          <TimeChart
            {...view}
            title={t("C/N0 moyen des satellites utilisés")}
            history={h}
            unit="dB-Hz"
            series={[{ column: EPOCH.cn0, label: "C/N0", color: "--success" }]}
          />
        </>
      )}
    </ChartPanel>
  );
});

const HEADING_COLORS = ["--primary", "--success", "--warning", "--fix-rtk-float"] as const;

// Memoised: the screen around it redraws with every display update, and this takes no props.
export const AttitudeCharts = memo(function AttitudeCharts() {
  const { t, tText } = useI18n();
  const h = useLiveHistory().attitudes;
  return (
    <ChartPanel title={t("Historique")}>
      {(view) => (
        <>
          <TimeChart
            {...view}
            title={t("Cap")}
            history={h}
            unit="°"
            range={[0, 360]}
            ticks={[0, 90, 180, 270, 360]}
            series={HEADING_SOURCES.map((source, i) => ({
              column: ATTITUDE.headingGnss + i,
              label: tText(source),
              color: HEADING_COLORS[i],
            }))}
          />
          <TimeChart
            {...view}
            title={`${t("Roulis")} / ${t("Tangage")}`}
            history={h}
            unit="°"
            series={[
              { column: ATTITUDE.roll, label: t("Roulis"), color: "--primary" },
              { column: ATTITUDE.pitch, label: t("Tangage"), color: "--warning" },
            ]}
          />
          <TimeChart
            {...view}
            title={t("Houle")}
            history={h}
            unit="m"
            decimals={2}
            series={[{ column: ATTITUDE.heave, label: t("Houle"), color: "--success" }]}
          />
          <TimeChart
            {...view}
            title={t("Vitesse de giration")}
            history={h}
            unit="°/min"
            series={[{ column: ATTITUDE.rateOfTurn, label: "ROT", color: "--fix-rtk-float" }]}
          />
        </>
      )}
    </ChartPanel>
  );
});

// Memoised: the screen around it redraws with every display update, and this takes no props.
export const CorrectionCharts = memo(function CorrectionCharts() {
  const { t } = useI18n();
  const h = useLiveHistory().epochs;
  return (
    <ChartPanel title={t("Historique")}>
      {(view) => (
        <TimeChart
          {...view}
          title={t("Âge des corrections")}
          history={h}
          unit="s"
          series={[
            { column: EPOCH.streamAge, label: t("Flux"), color: "--primary" },
            { column: EPOCH.receiverAge, label: t("Récepteur"), color: "--warning" },
          ]}
        />
      )}
    </ChartPanel>
  );
});
