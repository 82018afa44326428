import { memo, useLayoutEffect, useRef } from "react";
import { deepEqual } from "../logic/telemetryModel";
import { drawSkyPlot, skyPlotSize, type SkySatellite, type SkyPlotStyle } from "./skyPlot";
import { pixelRatio, prepareCanvas } from "./horizon";
import { constellationColor, constellationLetter } from "./statusColors";

const STYLE: SkyPlotStyle = { colorOf: constellationColor, letterOf: constellationLetter };

function SkyPlotCanvas({ satellites }: { satellites: readonly SkySatellite[] }) {
  const ref = useRef<HTMLCanvasElement>(null);
  // Drawn once per new satellite list; a resize alone does not redraw.
  useLayoutEffect(() => {
    const canvas = ref.current;
    if (!canvas) return;
    const parent = canvas.parentElement;
    const size = skyPlotSize(parent ? parent.clientWidth : null);
    const ctx = prepareCanvas(canvas, size, size, pixelRatio());
    if (ctx) drawSkyPlot(ctx, size, satellites, STYLE);
  }, [satellites]);
  return <canvas ref={ref} className="sky-plot" />;
}

/** The telemetry copy is new on every update; redraw only when the satellites really changed. */
export const SkyPlot = memo(SkyPlotCanvas, (a, b) => deepEqual(a.satellites, b.satellites));
