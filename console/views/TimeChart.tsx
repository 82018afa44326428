// One live time-series chart: some columns of a chart history over the
// chosen window, drawn by uPlot on a canvas, with the values under the
// pointer in its legend. It redraws through the chart scheduler: after new
// data, at most once per display frame, and only while it is on screen and
// not paused.

import { useEffect, useRef } from "react";
import type uPlot from "uplot";
import { CHART_TIERS, type ChartHistory, type ChartWindow } from "../logic/chartHistory";
import { chartScheduler, type ChartDrawer } from "./chartScheduler";
import { canvasAvailable, readChartTheme } from "./chartTheme";
import { useLiveHistory } from "./storeContext";
import { DEFAULT_PLOT_HEIGHT, createTimePlot, type TimePlotSpec } from "./timePlot";

export type { ChartSeries } from "./timePlot";

export interface TimeChartProps extends TimePlotSpec {
  history: ChartHistory;
  window: ChartWindow;
  paused: boolean;
}

const MIN_REDRAW_MS = 500;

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
    const chart = createTimePlot(el, { ...p, width: Math.max(200, el.clientWidth) }, readChartTheme());
    const plot = chart.plot;
    const d: ChartDrawer & { plot: uPlot | null } = {
      plot,
      visible: true,
      // Twice a second, or one pixel's worth of the window if longer (at
      // most a second): every repaint of a canvas costs the software-painted
      // window a new frame, and sooner would mostly repaint the same picture.
      get minIntervalMs() {
        return Math.min(1000, Math.max(MIN_REDRAW_MS, CHART_TIERS[current.current.window].windowMs / Math.max(100, el.clientWidth)));
      },
      draw(now) {
        const q = current.current;
        if (q.paused || d.plot === null) return;
        chart.draw(q.history, q.window, now);
      },
    };
    drawer.current = d;
    const unsubscribe = live.subscribe(() => chartScheduler.invalidate(d));
    const resize = new ResizeObserver(() => {
      if (el.clientWidth > 0) plot.setSize({ width: el.clientWidth, height: current.current.height ?? DEFAULT_PLOT_HEIGHT });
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
      <div className="chart-canvas" ref={box} style={{ minHeight: props.height ?? DEFAULT_PLOT_HEIGHT }} />
    </div>
  );
}
