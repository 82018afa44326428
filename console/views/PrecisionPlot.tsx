// The position screen's precision card: every kept epoch east and north of
// the reference, coloured by fix type, with the CEP50 and CEP95 circles of
// the current fix type, its figures, and the reference's controls. See
// logic/positionPrecision for the definitions.

import { memo, useEffect, useRef, useState } from "react";
import uPlot from "./uplot";
import { FIX_CLASSES, type FixClass, type PrecisionStats } from "../logic/positionPrecision";
import { chartScheduler, type ChartDrawer } from "./chartScheduler";
import { canvasAvailable, readChartTheme } from "./chartTheme";
import { useI18n } from "./i18n";
import { formatNumberUpTo } from "./format";
import { formatDistance, formatDuration, plotExtent } from "./precisionFormat";
import { useLiveHistory, useStore } from "./storeContext";
import { Button, Card, Metric, NO_VALUE, SectionHeader, upper } from "./widgets";

/** The decoder's fix labels, translated as its texts are. */
/** The unit of the plot's axes: centimetres up to a metre, metres up to a kilometre, then kilometres. */
function axisUnit(r: number): string {
  return r <= 1 ? "cm" : r <= 1000 ? "m" : "km";
}

function axisText(v: number, r: number): string {
  const unit = axisUnit(r);
  const scaled = unit === "cm" ? v * 100 : unit === "km" ? v / 1000 : v;
  const span = unit === "cm" ? r * 100 : unit === "km" ? r / 1000 : r;
  return formatNumberUpTo(scaled, span < 5 ? 1 : 0);
}

export const FIX_CLASS_LABELS: Readonly<Record<FixClass, string>> = {
  rtkFixed: "RTK fixé",
  rtkFloat: "RTK flottant",
  dgnss: "DGNSS",
  gnss: "GNSS",
};

const FIX_CLASS_COLORS: Readonly<Record<FixClass, string>> = {
  rtkFixed: "--fix-rtk-fixed",
  rtkFloat: "--fix-rtk-float",
  dgnss: "--fix-dgnss",
  gnss: "--fix-gnss",
};

/** The figures are sorted afresh at most this often. */
const STATS_INTERVAL_MS = 1000;
const SIZE = 320;

function usePrecisionStats(): PrecisionStats | null {
  const live = useLiveHistory();
  const [stats, setStats] = useState(() => live.precision.stats());
  useEffect(() => {
    let last = -1;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const refresh = () => {
      timer = null;
      last = live.precision.version;
      setStats(live.precision.stats());
    };
    const unsubscribe = live.subscribe(() => {
      if (timer === null && live.precision.version !== last) timer = setTimeout(refresh, STATS_INTERVAL_MS);
    });
    return () => {
      unsubscribe();
      if (timer !== null) clearTimeout(timer);
    };
  }, [live]);
  return stats;
}

function Scatter({ stats }: { stats: PrecisionStats | null }) {
  const box = useRef<HTMLDivElement>(null);
  const live = useLiveHistory();
  const { tText } = useI18n();
  const circles = useRef(stats);
  circles.current = stats;
  const drawer = useRef<ChartDrawer | null>(null);
  const legend = FIX_CLASSES.map((c) => tText(FIX_CLASS_LABELS[c])).join("\n");

  useEffect(() => {
    const el = box.current;
    if (el === null || !canvasAvailable()) return;
    const theme = readChartTheme();
    let r = 0.01;
    const values = (_u: uPlot, splits: number[]) => splits.map((v) => axisText(v, r));
    const axis = (label: string) => ({
      stroke: theme.axis,
      font: theme.font,
      labelFont: theme.font,
      label,
      labelSize: 16,
      grid: { stroke: theme.grid, width: 1 },
      ticks: { stroke: theme.grid, width: 1 },
      size: 40,
      values,
    });
    const opts = {
      mode: 2,
      width: SIZE,
      height: SIZE,
      legend: { show: false },
      cursor: { show: false },
      scales: { x: { time: false, auto: false, range: () => [-r, r] }, y: { auto: false, range: () => [-r, r] } },
      axes: [axis(`E (${axisUnit(r)})`), axis(`N (${axisUnit(r)})`)],
      series: [
        {},
        ...FIX_CLASSES.map((c) => ({
          label: tText(FIX_CLASS_LABELS[c]),
          stroke: theme.color(FIX_CLASS_COLORS[c]),
          fill: theme.color(FIX_CLASS_COLORS[c]),
          paths: uPlot.paths.points!(),
          points: { show: true, size: 4, width: 0 },
          facets: [
            { scale: "x", auto: false },
            { scale: "y", auto: false },
          ],
        })),
      ],
      hooks: {
        draw: [
          (u: uPlot) => {
            const s = circles.current;
            if (s === null) return;
            const ctx = u.ctx;
            const cx = u.valToPos(0, "x", true);
            const cy = u.valToPos(0, "y", true);
            ctx.save();
            ctx.strokeStyle = theme.axis;
            ctx.setLineDash([4, 3]);
            for (const radius of [s.cep50, s.cep95]) {
              const px = Math.abs(u.valToPos(radius, "x", true) - cx);
              ctx.beginPath();
              ctx.arc(cx, cy, px, 0, 2 * Math.PI);
              ctx.stroke();
            }
            ctx.restore();
          },
        ],
      },
    } as unknown as uPlot.Options;
    const empty = [null, ...FIX_CLASSES.map(() => [[], []])] as unknown as uPlot.AlignedData;
    const plot = new uPlot(opts, empty, el);
    let drawn = -1;
    const d: ChartDrawer = {
      visible: true,
      // Thousands of points: twice a second is plenty for a cloud that grows by one per epoch.
      minIntervalMs: 500,
      draw() {
        const p = live.precision;
        if (p.version === drawn) return;
        drawn = p.version;
        const scatter = p.scatter();
        const extent = plotExtent(scatter?.extent ?? 0);
        const unitChanged = axisUnit(extent) !== axisUnit(r);
        r = extent;
        if (unitChanged) {
          plot.axes[0].label = `E (${axisUnit(r)})`;
          plot.axes[1].label = `N (${axisUnit(r)})`;
        }
        const data = [null, ...FIX_CLASSES.map((_, k) => [scatter?.east[k] ?? [], scatter?.north[k] ?? []])];
        plot.batch(() => {
          plot.setData(data as unknown as uPlot.AlignedData, false);
          plot.setScale("x", { min: -r, max: r });
          plot.setScale("y", { min: -r, max: r });
        });
      },
    };
    drawer.current = d;
    const unsubscribe = live.subscribe(() => chartScheduler.invalidate(d));
    const seen = new IntersectionObserver((entries) => {
      d.visible = entries.some((e) => e.isIntersecting) && document.visibilityState !== "hidden";
      if (d.visible) chartScheduler.shown(d);
    });
    seen.observe(el);
    chartScheduler.invalidate(d);
    return () => {
      unsubscribe();
      seen.disconnect();
      chartScheduler.forget(d);
      drawer.current = null;
      plot.destroy();
    };
  }, [live, legend, tText]);

  return <div className="precision-scatter" ref={box} style={{ minHeight: SIZE }} />;
}

/** A metric whose label starts with σ, which must stay a small sigma (a capital one reads as a sum). */
function SigmaMetric({ label, value }: { label: string; value: string | null }) {
  return (
    <div className="metric horizontal">
      <span className="metric-label">{upper(label).replace(/^Σ/, "σ")}</span>
      <span className="metric-value reading">
        <strong>{value ?? NO_VALUE}</strong>
      </span>
    </div>
  );
}

/** Shown while the live charts are on; memoised, as the screen around it redraws with every display update. */
export const PrecisionCard = memo(function PrecisionCard() {
  const enabled = useStore((s) => s.liveCharts);
  return enabled ? <PrecisionCardBody /> : null;
});

function PrecisionCardBody() {
  const { t, tText } = useI18n();
  const live = useLiveHistory();
  const stats = usePrecisionStats();
  const [, redraw] = useState(0);
  const p = live.precision;
  const changed = () => {
    live.publish();
    redraw((n) => n + 1);
  };
  const reference = p.reference;
  const referenceText = reference
    ? `${t("Point fixé")} ${reference.lat.toFixed(7)}, ${reference.lon.toFixed(7)}`
    : stats
      ? `${t("Moyenne glissante")} (${tText(FIX_CLASS_LABELS[stats.fixClass])})`
      : t("Moyenne glissante");
  return (
    <>
      <SectionHeader title={t("Précision de la position")} />
      <Card className="precision-card">
        <div className="precision-layout">
          <div>
            <Scatter stats={stats} />
            <div className="chart-legend">
              {FIX_CLASSES.map((c) => (
                <span key={c} className="legend-entry">
                  <span className="legend-dot" style={{ background: `var(${FIX_CLASS_COLORS[c]})` }} />
                  {tText(FIX_CLASS_LABELS[c])}
                </span>
              ))}
            </div>
          </div>
          <div className="precision-figures">
            <Metric label={t("Type de fix")} value={stats ? tText(FIX_CLASS_LABELS[stats.fixClass]) : null} horizontal />
            <Metric label="CEP50" value={stats ? formatDistance(stats.cep50) : null} horizontal />
            <Metric label="CEP95" value={stats ? formatDistance(stats.cep95) : null} horizontal />
            <Metric label="2DRMS" value={stats ? formatDistance(stats.drms2) : null} horizontal />
            <SigmaMetric label={t("σ est")} value={stats ? formatDistance(stats.sigmaE) : null} />
            <SigmaMetric label={t("σ nord")} value={stats ? formatDistance(stats.sigmaN) : null} />
            <SigmaMetric label={t("σ haut")} value={stats ? formatDistance(stats.sigmaU) : null} />
            <Metric label={t("Échantillons")} value={stats ? String(stats.count) : null} horizontal />
            <Metric label={t("Durée")} value={stats ? formatDuration(stats.spanMs) : null} horizontal />
            <Metric label={t("Référence")} value={referenceText} horizontal />
            <div className="precision-actions">
              <Button
                text={t("Fixer la référence ici")}
                ghost
                disabled={stats === null}
                onClick={() => {
                  if (p.fixReferenceHere()) changed();
                }}
              />
              {reference && (
                <Button
                  text={t("Moyenne glissante")}
                  ghost
                  onClick={() => {
                    p.setReference(null);
                    changed();
                  }}
                />
              )}
              <Button
                text={t("Réinitialiser")}
                ghost
                onClick={() => {
                  p.reset();
                  changed();
                }}
              />
            </div>
          </div>
        </div>
      </Card>
    </>
  );
}
