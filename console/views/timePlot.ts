// A uPlot time-series chart of some columns of a chart history: its
// options in the theme's colours and fonts, and one redraw of a window. The
// live charts' component and the redraw benchmark both make theirs here.

import uPlot from "./uplot";
import { CHART_TIERS, type ChartHistory, type ChartWindow } from "../logic/chartHistory";
import type { ChartTheme } from "./chartTheme";
import { formatNumber } from "./format";
import { NO_VALUE } from "./widgets";

export interface ChartSeries {
  column: number;
  /** Already translated. */
  label: string;
  /** The theme's custom property for its colour. */
  color: string;
}

export interface TimePlotSpec {
  /** Already translated. */
  title: string;
  series: readonly ChartSeries[];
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
  width?: number;
}

export const DEFAULT_PLOT_HEIGHT = 150;

export interface TimePlot {
  plot: uPlot;
  /** Draws the last `window` of `history` up to `now` (ms). */
  draw(history: ChartHistory, window: ChartWindow, now: number): void;
}

/** Decimals that tell apart ticks `step` apart. */
export function stepDecimals(step: number): number {
  if (!Number.isFinite(step) || step <= 0) return 1;
  for (let d = 0; d < 6; d++) {
    const scaled = step * 10 ** d;
    if (Math.abs(scaled - Math.round(scaled)) < 1e-6 * Math.max(1, scaled)) return d;
  }
  return 6;
}

export function createTimePlot(el: HTMLElement, p: TimePlotSpec, theme: ChartTheme): TimePlot {
  const decimals = p.decimals ?? 1;
  const text = (v: number | null) =>
    v === null || v === undefined ? NO_VALUE : p.valueText ? p.valueText(v) : formatNumber(v, decimals) + (p.unit ? " " + p.unit : "");
  let xRange: [number, number] = [0, 1];
  const opts: uPlot.Options = {
    width: p.width ?? 600,
    height: p.height ?? DEFAULT_PLOT_HEIGHT,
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
        // As many decimals as the step between ticks needs (0.7, 0.75, 0.8 rather than 0.7 three times).
        values: (_u, splits, _axis, _space, step) =>
          splits.map((v) => (p.valueText ? p.valueText(v) : formatNumber(v, stepDecimals(step)))),
      },
    ],
    series: [
      { value: (_u, v) => (v === null ? NO_VALUE : new Date(v * 1000).toLocaleTimeString()) },
      ...p.series.map((s) => ({
        label: s.label,
        stroke: theme.color(s.color),
        // A whole pixel: the engine's software canvas strokes a fractional width
        // seven times slower (an hour of roll and pitch: 22 ms against 3).
        width: 1,
        spanGaps: false,
        points: { show: false },
        ...(p.stepped ? { paths: uPlot.paths.stepped!({ align: 1 }) } : {}),
        value: (_u: uPlot, v: number | null) => text(v),
      })),
    ],
  };
  const empty: uPlot.AlignedData = [[], ...p.series.map(() => [])];
  const plot = new uPlot(opts, empty, el);
  return {
    plot,
    draw(history, window, now) {
      const windowS = CHART_TIERS[window].windowMs / 1000;
      xRange = [now / 1000 - windowS, now / 1000];
      const f = history.frame(window, now);
      // Copies: the history reuses its arrays, and the chart keeps these for its pointer.
      plot.setData([f.xs.slice(), ...p.series.map((s) => f.columns[s.column].slice())] as uPlot.AlignedData);
    },
  };
}
