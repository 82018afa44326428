// One live time-series chart: some columns of a chart history over the
// chosen window, drawn by uPlot on a canvas, with the values under the
// pointer in its legend. It redraws through the chart scheduler: after new
// data, at most once per display frame, and only while it is on screen and
// not paused.

import { useEffect, useRef } from "react";
import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";
import { CHART_TIERS, type ChartHistory, type ChartWindow } from "../logic/chartHistory";
import { chartScheduler, type ChartDrawer } from "./chartScheduler";
import { canvasAvailable, readChartTheme } from "./chartTheme";
import { formatNumber } from "./format";
import { useLiveHistory } from "./storeContext";
import { NO_VALUE } from "./widgets";

export interface ChartSeries {
  column: number;
  /** Already translated. */
  label: string;
  /** The theme's custom property for its colour. */
  color: string;
}

export interface TimeChartProps {
  /** Already translated. */
  title: string;
  history: ChartHistory;
  series: readonly ChartSeries[];
  window: ChartWindow;
  paused: boolean;
  unit?: string;
  decimals?: number;
  /** Levels held until the next sample (fix type, satellite count). */
  stepped?: boolean;
  /** A fixed vertical range; automatic otherwise. */
  range?: [number, number];
  /** Axis and legend text of a value, instead of the number and unit. */
  valueText?: (v: number) => string;
  /** Axis ticks at these values only. */
  ticks?: readonly number[];
  height?: number;
}

const DEFAULT_HEIGHT = 150;

export function TimeChart(props: TimeChartProps) {
  const box = useRef<HTMLDivElement>(null);
  const live = useLiveHistory();
  // The drawing reads the latest props without making a new chart.
  const current = useRef(props);
  current.current = props;
  const drawer = useRef<(ChartDrawer & { plot: uPlot | null }) | null>(null);
  // The legend's texts are the chart's own: a new language makes a new chart.
  const labels = props.series.map((s) => s.label).join("\n");

  useEffect(() => {
    const el = box.current;
    if (el === null || !canvasAvailable()) return;
    const p = current.current;
    const theme = readChartTheme();
    const decimals = p.decimals ?? 1;
    const text = (v: number | null) =>
      v === null || v === undefined ? NO_VALUE : p.valueText ? p.valueText(v) : formatNumber(v, decimals) + (p.unit ? " " + p.unit : "");
    let xRange: [number, number] = [0, 1];
    const opts: uPlot.Options = {
      width: Math.max(200, el.clientWidth),
      height: p.height ?? DEFAULT_HEIGHT,
      pxAlign: 0,
      cursor: { drag: { x: false, y: false }, points: { size: 6 } },
      legend: { live: true },
      scales: {
        x: { time: true, range: () => xRange },
        y: p.range ? { range: () => p.range! } : { auto: true },
      },
      axes: [
        { stroke: theme.axis, font: theme.font, grid: { stroke: theme.grid, width: 1 }, ticks: { stroke: theme.grid, width: 1 } },
        {
          stroke: theme.axis,
          font: theme.font,
          size: p.valueText ? 90 : 50,
          grid: { stroke: theme.grid, width: 1 },
          ticks: { stroke: theme.grid, width: 1 },
          ...(p.ticks ? { splits: () => [...p.ticks!] } : {}),
          values: (_u, splits) => splits.map((v) => (p.valueText ? p.valueText(v) : formatNumber(v, Math.max(0, decimals - 1)))),
        },
      ],
      series: [
        { value: (_u, v) => (v === null ? NO_VALUE : new Date(v * 1000).toLocaleTimeString()) },
        ...p.series.map((s) => ({
          label: s.label,
          stroke: theme.color(s.color),
          width: 1.5,
          spanGaps: false,
          points: { show: false },
          ...(p.stepped ? { paths: uPlot.paths.stepped!({ align: 1 }) } : {}),
          value: (_u: uPlot, v: number | null) => text(v),
        })),
      ],
    };
    const empty: uPlot.AlignedData = [[], ...p.series.map(() => [])];
    const plot = new uPlot(opts, empty, el);
    const d: ChartDrawer & { plot: uPlot | null } = {
      plot,
      visible: true,
      draw(now) {
        const q = current.current;
        if (q.paused || d.plot === null) return;
        const windowS = CHART_TIERS[q.window].windowMs / 1000;
        xRange = [now / 1000 - windowS, now / 1000];
        const f = q.history.frame(q.window, now);
        // Copies: the history reuses its arrays, and the chart keeps these for its pointer.
        d.plot.setData([f.xs.slice(), ...q.series.map((s) => f.columns[s.column].slice())] as uPlot.AlignedData);
      },
    };
    drawer.current = d;
    const unsubscribe = live.subscribe(() => chartScheduler.invalidate(d));
    const resize = new ResizeObserver(() => {
      if (el.clientWidth > 0) plot.setSize({ width: el.clientWidth, height: current.current.height ?? DEFAULT_HEIGHT });
    });
    resize.observe(el);
    const seen = new IntersectionObserver((entries) => {
      d.visible = entries.some((e) => e.isIntersecting) && document.visibilityState !== "hidden";
      if (d.visible) chartScheduler.shown(d);
    });
    seen.observe(el);
    chartScheduler.invalidate(d);
    return () => {
      unsubscribe();
      resize.disconnect();
      seen.disconnect();
      chartScheduler.forget(d);
      d.plot = null;
      drawer.current = null;
      plot.destroy();
    };
  }, [live, labels]);

  // A new window, or the end of a pause, is drawn at the next frame.
  useEffect(() => {
    if (drawer.current) chartScheduler.invalidate(drawer.current);
  }, [props.window, props.paused]);

  return (
    <div className="time-chart">
      <div className="chart-title">{props.title}</div>
      <div className="chart-canvas" ref={box} style={{ minHeight: props.height ?? DEFAULT_HEIGHT }} />
    </div>
  );
}
