// The sky plot: every satellite in view placed by azimuth and elevation on a
// polar chart whose outer ring is the horizon and whose centre is the zenith.
// Pure geometry and one drawing routine over a 2D context; the canvas
// component around it only measures, scales and calls it.

export interface SkySatellite {
  id: string;
  elevation: number;
  azimuth: number;
  isUsed: boolean;
  constellation: string;
}

export interface SkyPlotStyle {
  colorOf(constellation: string): string;
  letterOf(constellation: string): string;
}

export const SKY_PLOT_MAX_SIZE = 420;
export const SKY_PLOT_FALLBACK_SIZE = 400;
const RIM_MARGIN = 26;

const RING = "rgba(42, 52, 64, 0.9)";
const RING_FAINT = "rgba(42, 52, 64, 0.45)";
const LABEL_DIM = "#5b6a78";
const LABEL_BRIGHT = "#e6eef5";
const USED_STROKE = "rgba(255,255,255,0.9)";
const FONT_SMALL = "9px Segoe UI";
const FONT_CARDINAL = "bold 13px Segoe UI";
const DOT_RADIUS = 6;

/** Side of the square chart for a parent of this width (none: the fallback). */
export function skyPlotSize(parentWidth: number | null | undefined): number {
  const w = parentWidth === null || parentWidth === undefined ? SKY_PLOT_FALLBACK_SIZE : parentWidth;
  return Math.min(w, SKY_PLOT_MAX_SIZE);
}

export interface SkyGeometry {
  cx: number;
  cy: number;
  /** Radius of the horizon ring. */
  r: number;
}

export function skyGeometry(size: number): SkyGeometry {
  return { cx: size / 2, cy: size / 2, r: size / 2 - RIM_MARGIN };
}

/** Angle on the canvas (radians, 0 along +x, clockwise) of a bearing from north. */
function canvasAngle(bearingDeg: number): number {
  return ((bearingDeg - 90) * Math.PI) / 180;
}

/** Where a satellite sits: zenith at the centre, horizon (or below) on the outer ring. */
export function satellitePoint(g: SkyGeometry, elevation: number, azimuth: number): { x: number; y: number } {
  const d = Math.min(g.r, Math.max(0, g.r * (1 - elevation / 90)));
  const a = canvasAngle(azimuth);
  return { x: g.cx + d * Math.cos(a), y: g.cy + d * Math.sin(a) };
}

export function satelliteLabel(sat: SkySatellite, style: SkyPlotStyle): string {
  return style.letterOf(sat.constellation) + sat.id;
}

/** A colour at a fraction of its opacity, as mixing it with transparent would give. */
export function fadedColor(color: string, alpha: number): string {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color);
  if (!m) return `color-mix(in srgb, ${color} ${Math.round(alpha * 100)}%, transparent)`;
  const [r, g, b] = [m[1], m[2], m[3]].map((h) => parseInt(h, 16));
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

const CARDINALS: readonly [string, number][] = [
  ["N", 0],
  ["E", 90],
  ["S", 180],
  ["O", 270],
];
const INTERCARDINALS: readonly [string, number][] = [
  ["NE", 45],
  ["SE", 135],
  ["SO", 225],
  ["NO", 315],
];

function circle(ctx: CanvasRenderingContext2D, x: number, y: number, radius: number) {
  ctx.beginPath();
  ctx.arc(x, y, radius, 0, Math.PI * 2);
}

/** Draws the whole chart in CSS pixels on a context already scaled for the screen. */
export function drawSkyPlot(ctx: CanvasRenderingContext2D, size: number, satellites: readonly SkySatellite[], style: SkyPlotStyle): void {
  const g = skyGeometry(size);
  const { cx, cy, r } = g;
  ctx.clearRect(0, 0, size, size);

  ctx.strokeStyle = RING;
  ctx.lineWidth = 1.4;
  circle(ctx, cx, cy, r);
  ctx.stroke();
  ctx.strokeStyle = RING_FAINT;
  ctx.lineWidth = 1;
  for (const ring of [(2 * r) / 3, r / 3]) {
    circle(ctx, cx, cy, ring);
    ctx.stroke();
  }

  ctx.fillStyle = RING;
  circle(ctx, cx, cy, 2);
  ctx.fill();

  ctx.strokeStyle = RING_FAINT;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(cx, cy - r);
  ctx.lineTo(cx, cy + r);
  ctx.moveTo(cx - r, cy);
  ctx.lineTo(cx + r, cy);
  ctx.stroke();

  ctx.fillStyle = LABEL_DIM;
  ctx.font = FONT_SMALL;
  ctx.textAlign = "left";
  ctx.textBaseline = "alphabetic";
  ctx.fillText("0°", cx + r + 3, cy - 3);
  ctx.fillText("30°", cx + (2 * r) / 3 + 3, cy - 3);
  ctx.fillText("60°", cx + r / 3 + 3, cy - 3);

  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.font = FONT_CARDINAL;
  ctx.fillStyle = LABEL_BRIGHT;
  for (const [text, bearing] of CARDINALS) {
    const a = canvasAngle(bearing);
    ctx.fillText(text, cx + (r + 14) * Math.cos(a), cy + (r + 14) * Math.sin(a));
  }
  ctx.font = FONT_SMALL;
  ctx.fillStyle = LABEL_DIM;
  for (const [text, bearing] of INTERCARDINALS) {
    const a = canvasAngle(bearing);
    ctx.fillText(text, cx + (r + 12) * Math.cos(a), cy + (r + 12) * Math.sin(a));
  }

  ctx.textBaseline = "alphabetic";
  for (const sat of satellites) {
    const p = satellitePoint(g, sat.elevation, sat.azimuth);
    const color = style.colorOf(sat.constellation);
    circle(ctx, p.x, p.y, DOT_RADIUS);
    ctx.lineWidth = 1.8;
    if (sat.isUsed) {
      ctx.fillStyle = color;
      ctx.strokeStyle = USED_STROKE;
    } else {
      ctx.fillStyle = fadedColor(color, 0.15);
      ctx.strokeStyle = color;
    }
    ctx.fill();
    ctx.stroke();
    ctx.fillStyle = LABEL_BRIGHT;
    ctx.font = FONT_SMALL;
    ctx.fillText(satelliteLabel(sat, style), p.x, p.y + DOT_RADIUS + 11);
  }
}
