// The artificial horizon of the attitude screen: roll tilts the scene, pitch
// moves it up and down, heave makes it bob gently. Pure geometry and one
// frame-drawing routine; the canvas component owns the animation loop.

export interface HorizonAttitude {
  pitch: number;
  roll: number;
  heave: number;
}

export const HORIZON_FALLBACK_WIDTH = 400;
const HEIGHT_RATIO = 0.55;
const MIN_HEIGHT = 260;
const MAX_HEIGHT = 380;
/** Degrees of pitch spanned by the dial's radius. */
const PITCH_SPAN_DEG = 32;
const BOB_RATE = 1.6;
const BOB_MAX_PX = 4;
const BOB_GAIN = 5;

const DEG = Math.PI / 180;
const PALE = "rgba(230, 244, 255, ";
const POINTER = "#FFD75A";

export function horizonSize(parentWidth: number | null | undefined): { width: number; height: number } {
  const width = parentWidth === null || parentWidth === undefined ? HORIZON_FALLBACK_WIDTH : parentWidth;
  const height = Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, HEIGHT_RATIO * width));
  return { width, height };
}

export interface HorizonGeometry {
  cx: number;
  cy: number;
  /** Outer radius, the edge of the roll scale. */
  outer: number;
  /** Radius of the dial (the moving scene's clip). */
  dial: number;
  /** Pixels per degree of pitch. */
  k: number;
}

export function horizonGeometry(width: number, height: number): HorizonGeometry {
  const outer = Math.min(width, height) / 2 - 6;
  const dial = 0.82 * outer;
  return { cx: width / 2, cy: height / 2, outer, dial, k: dial / PITCH_SPAN_DEG };
}

/** Vertical bob in pixels t seconds after the horizon appeared. */
export function bobOffset(t: number, heave: number): number {
  return Math.sin(BOB_RATE * t) * Math.min(BOB_MAX_PX, BOB_GAIN * Math.abs(heave));
}

/** The smallest move of the bob (CSS px) worth a new drawing. */
export const BOB_STEP_PX = 0.25;

/**
 * How long the bob may take to move by BOB_STEP_PX at the most (ms), or null
 * when it stands still: the horizon looks again after that long, instead of
 * drawing the whole dial on every display frame for a tenth of a pixel.
 */
export function bobStepWaitMs(heave: number): number | null {
  const fastest = BOB_RATE * Math.min(BOB_MAX_PX, BOB_GAIN * Math.abs(heave));
  return fastest > 0 ? (1000 * BOB_STEP_PX) / fastest : null;
}

/** What one drawing of the horizon shows. */
export interface HorizonPicture extends HorizonAttitude {
  width: number;
  height: number;
  ratio: number;
  bob: number;
}

/** True when `next` would look the same as the drawing `last`: same attitude and size, the bob within a step. */
export function samePicture(last: HorizonPicture | null, next: HorizonPicture): boolean {
  return (
    last !== null &&
    last.pitch === next.pitch &&
    last.roll === next.roll &&
    last.heave === next.heave &&
    last.width === next.width &&
    last.height === next.height &&
    last.ratio === next.ratio &&
    Math.abs(last.bob - next.bob) < BOB_STEP_PX
  );
}

/** Total downward shift of the scene along its rotated vertical. */
export function sceneShift(g: HorizonGeometry, a: HorizonAttitude, t: number): number {
  return a.pitch * g.k + bobOffset(t, a.heave);
}

/**
 * Where a point of the (unrotated, unshifted) scene lands on screen: rotation
 * by the roll about the centre, then the shift along the rotated vertical.
 */
export function sceneToScreen(g: HorizonGeometry, a: HorizonAttitude, t: number, x: number, y: number): { x: number; y: number } {
  const dx = x - g.cx;
  const dy = y - g.cy + sceneShift(g, a, t);
  const c = Math.cos(a.roll * DEG);
  const s = Math.sin(a.roll * DEG);
  return { x: g.cx + dx * c - dy * s, y: g.cy + dx * s + dy * c };
}

const LADDER: readonly { deg: number; long: boolean }[] = [
  { deg: -30, long: false },
  { deg: -20, long: true },
  { deg: -10, long: false },
  { deg: 10, long: false },
  { deg: 20, long: true },
  { deg: 30, long: false },
];

const ROLL_MARKS: readonly number[] = [-60, -45, -30, -20, -10, 0, 10, 20, 30, 45, 60];
const MAJOR_MARKS: ReadonlySet<number> = new Set([0, 30, -30, 60, -60]);

function line(ctx: CanvasRenderingContext2D, x1: number, y1: number, x2: number, y2: number) {
  ctx.beginPath();
  ctx.moveTo(x1, y1);
  ctx.lineTo(x2, y2);
  ctx.stroke();
}

/** Draws one frame in CSS pixels on a context already scaled for the screen. */
export function drawHorizon(ctx: CanvasRenderingContext2D, width: number, height: number, a: HorizonAttitude, t: number): void {
  const g = horizonGeometry(width, height);
  const { cx, cy, outer, dial, k } = g;

  const background = ctx.createRadialGradient(cx, cy, 0, cx, cy, 1.4 * outer);
  background.addColorStop(0, "#0F1A2C");
  background.addColorStop(1, "#03060E");
  ctx.fillStyle = background;
  ctx.fillRect(0, 0, width, height);

  ctx.save();
  ctx.beginPath();
  ctx.arc(cx, cy, dial, 0, Math.PI * 2);
  ctx.clip();
  ctx.translate(cx, cy);
  ctx.rotate(a.roll * DEG);
  ctx.translate(0, sceneShift(g, a, t));
  ctx.translate(-cx, -cy);

  const w = 3 * dial;
  const sky = ctx.createLinearGradient(0, cy - w, 0, cy);
  sky.addColorStop(0, "#093E78");
  sky.addColorStop(0.55, "#2272B4");
  sky.addColorStop(1, "#6FC5E8");
  ctx.fillStyle = sky;
  ctx.fillRect(cx - w, cy - w, 2 * w, w);

  const sea = ctx.createLinearGradient(0, cy, 0, cy + w);
  sea.addColorStop(0, "#0A3552");
  sea.addColorStop(0.5, "#052236");
  sea.addColorStop(1, "#010A12");
  ctx.fillStyle = sea;
  ctx.fillRect(cx - w, cy, 2 * w, w);

  ctx.strokeStyle = "#E6F4FF";
  ctx.lineWidth = 2;
  line(ctx, cx - w, cy, cx + w, cy);

  ctx.strokeStyle = `${PALE}0.55)`;
  for (const mark of LADDER) {
    const half = (mark.long ? 0.32 : 0.18) * dial;
    const y = cy - mark.deg * k;
    ctx.lineWidth = mark.long ? 1.6 : 1;
    line(ctx, cx - half, y, cx + half, y);
  }
  ctx.restore();

  ctx.strokeStyle = `${PALE}0.42)`;
  ctx.lineWidth = 1.4;
  ctx.beginPath();
  ctx.arc(cx, cy, dial, 0, Math.PI * 2);
  ctx.stroke();

  const mid = (dial + outer) / 2;
  const band = outer - dial;
  for (const deg of ROLL_MARKS) {
    const major = MAJOR_MARKS.has(deg);
    const half = ((major ? 0.55 : 0.3) * band) / 2;
    const angle = (deg - 90) * DEG;
    const c = Math.cos(angle);
    const s = Math.sin(angle);
    ctx.strokeStyle = major ? `${PALE}0.85)` : `${PALE}0.45)`;
    ctx.lineWidth = major ? 1.8 : 1;
    line(ctx, cx + (mid - half) * c, cy + (mid - half) * s, cx + (mid + half) * c, cy + (mid + half) * s);
  }

  const j = 0.42 * band;
  const tipY = cy - dial + 1;
  ctx.fillStyle = POINTER;
  ctx.beginPath();
  ctx.moveTo(cx, tipY);
  ctx.lineTo(cx - 0.35 * j, tipY - 0.6 * j);
  ctx.lineTo(cx + 0.35 * j, tipY - 0.6 * j);
  ctx.closePath();
  ctx.fill();

  const m = 0.28 * dial;
  const q = 0.1 * dial;
  ctx.strokeStyle = POINTER;
  ctx.lineWidth = 2.6;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  for (const side of [-1, 1]) {
    ctx.beginPath();
    ctx.moveTo(cx + side * 1.5 * m, cy);
    ctx.lineTo(cx + side * 0.45 * m, cy);
    ctx.lineTo(cx + side * 0.2 * m, cy + q);
    ctx.stroke();
  }
  ctx.lineCap = "butt";
  ctx.lineJoin = "miter";
  ctx.fillStyle = POINTER;
  ctx.beginPath();
  ctx.arc(cx, cy, 3.2, 0, Math.PI * 2);
  ctx.fill();
}

/**
 * Sizes a canvas's backing store for its CSS size and the pixel ratio, touching
 * it only when it differs (a resize clears it and costs a reallocation).
 * Returns the context reset to a scale by the ratio.
 */
export function prepareCanvas(canvas: HTMLCanvasElement, width: number, height: number, ratio: number): CanvasRenderingContext2D | null {
  const backingW = Math.round(width * ratio);
  const backingH = Math.round(height * ratio);
  if (canvas.width !== backingW || canvas.height !== backingH) {
    canvas.width = backingW;
    canvas.height = backingH;
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
  }
  const ctx = canvas.getContext("2d");
  ctx?.setTransform(ratio, 0, 0, ratio, 0, 0);
  return ctx;
}

export function pixelRatio(): number {
  const r = typeof window === "undefined" ? 0 : window.devicePixelRatio;
  return r > 0 ? r : 1;
}
