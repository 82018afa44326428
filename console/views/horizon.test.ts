import { describe, expect, it } from "vitest";
import { bobOffset, bobStepWaitMs, drawHorizon, horizonGeometry, horizonSize, samePicture, sceneToScreen } from "./horizon";
import { recordingContext } from "./canvasRecorder";

describe("horizon size", () => {
  it.each([
    [400, 260],
    [600, 330],
    [800, 380],
    [300, 260],
    [1200, 380],
    [null, 260],
  ])("a parent %s px wide gives a horizon %s px high", (width, height) => {
    expect(horizonSize(width).height).toBeCloseTo(height, 9);
  });
});

describe("horizon geometry", () => {
  const g = horizonGeometry(600, 330);
  const level = { pitch: 0, roll: 0, heave: 0 };

  it("measures the dial from the smaller side", () => {
    expect(g.outer).toBe(159);
    expect(g.dial).toBeCloseTo(130.38, 6);
    expect(g.k).toBeCloseTo(130.38 / 32, 6);
  });

  it("passes through the centre when level", () => {
    expect(sceneToScreen(g, level, 0, g.cx + 50, g.cy)).toEqual({ x: g.cx + 50, y: g.cy });
  });

  it("moves down with the bow up, so that the +10° rung reaches the centre at pitch +10", () => {
    const a = { pitch: 10, roll: 0, heave: 0 };
    expect(sceneToScreen(g, a, 0, g.cx, g.cy).y).toBeCloseTo(g.cy + 10 * g.k, 9);
    const rung = sceneToScreen(g, a, 0, g.cx, g.cy - 10 * g.k);
    expect(rung.x).toBeCloseTo(g.cx, 9);
    expect(rung.y).toBeCloseTo(g.cy, 9);
  });

  it("turns clockwise with roll: +20 puts the right-hand side of the horizon 20° down", () => {
    const p = sceneToScreen(g, { pitch: 0, roll: 20, heave: 0 }, 0, g.cx + 100, g.cy);
    expect(Math.atan2(p.y - g.cy, p.x - g.cx) * (180 / Math.PI)).toBeCloseTo(20, 9);
  });

  it("leaves background showing once the pitch passes ±64°", () => {
    // The sea band ends 3 dial radii below the horizon; the dial's bottom is 1 radius below the centre.
    const seaEnd = (pitch: number) => sceneToScreen(g, { pitch, roll: 0, heave: 0 }, 0, g.cx, g.cy + 3 * g.dial).y;
    expect(seaEnd(-64)).toBeGreaterThanOrEqual(g.cy + g.dial);
    expect(seaEnd(-65)).toBeLessThan(g.cy + g.dial);
  });
});

describe("bob", () => {
  const quarter = Math.PI / 2 / 1.6;
  it.each([
    [0, 0],
    [0.4, 2],
    [0.8, 4],
    [-0.8, 4],
    [3, 4],
  ])("heave %s bobs up to %s px", (heave, amplitude) => {
    expect(Math.abs(bobOffset(quarter, heave))).toBeCloseTo(amplitude, 9);
    expect(bobOffset(0, heave)).toBeCloseTo(0, 9);
  });
  it("repeats about every 3.93 s", () => {
    const period = (2 * Math.PI) / 1.6;
    expect(period).toBeCloseTo(3.93, 2);
    expect(bobOffset(1 + period, 1)).toBeCloseTo(bobOffset(1, 1), 9);
  });
});

describe("a frame", () => {
  it("rotates the scene by the roll and shifts it by pitch and bob, then draws the fixed parts", () => {
    const ctx = recordingContext();
    const g = horizonGeometry(600, 330);
    drawHorizon(ctx.context, 600, 330, { pitch: 5, roll: 30, heave: 0 }, 1);
    const calls = ctx.calls();
    const rotate = calls.indexOf(`rotate(${Math.round(((30 * Math.PI) / 180) * 100) / 100})`);
    const shift = calls.indexOf(`translate(0,${Math.round(5 * g.k * 100) / 100})`);
    const restore = calls.indexOf("restore()");
    expect(rotate).toBeGreaterThan(calls.indexOf("clip()"));
    expect(shift).toBeGreaterThan(rotate);
    expect(restore).toBeGreaterThan(shift);
    // Rim, then the own-ship dot, both outside the moving scene.
    const radii = ctx.arcs().map((a) => Math.round(a.r * 100) / 100);
    expect(radii).toEqual([130.38, 130.38, 3.2]);
    expect(ctx.arcs()[2].fill).toBe("#FFD75A");
  });
});

describe("when the horizon draws again", () => {
  const last = { pitch: 2, roll: -3, heave: 0.5, width: 600, height: 330, ratio: 1, bob: 1.2 };
  it.each([
    ["nothing changed", {}, true],
    ["the bob moved by less than a step", { bob: 1.2 + 0.2 }, true],
    ["the bob moved by a step", { bob: 1.2 - 0.25 }, false],
    ["a new roll", { roll: -3.1 }, false],
    ["a new pitch", { pitch: 2.1 }, false],
    ["a new heave", { heave: 0.6 }, false],
    ["a new width", { width: 601 }, false],
    ["a new pixel ratio", { ratio: 2 }, false],
  ])("%s: same picture %s", (_, change, same) => {
    expect(samePicture(last, { ...last, ...change })).toBe(same);
  });

  it("draws the first picture", () => {
    expect(samePicture(null, last)).toBe(false);
  });

  it("looks again as soon as the fastest bob can have moved by a step, and never while the sea is flat", () => {
    expect(bobStepWaitMs(0)).toBeNull();
    // 4 px at 1.6 rad/s moves at most 6.4 px/s: a quarter pixel in 39 ms.
    expect(bobStepWaitMs(2)).toBeCloseTo(1000 * (0.25 / 6.4), 6);
    expect(bobStepWaitMs(-2)).toBe(bobStepWaitMs(2));
    expect(bobStepWaitMs(0.1)).toBeGreaterThan(bobStepWaitMs(2)!);
  });
});
