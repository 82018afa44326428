import { describe, expect, it } from "vitest";
import { drawSkyPlot, fadedColor, satelliteLabel, satellitePoint, skyGeometry, skyPlotSize, type SkyPlotStyle } from "./skyPlot";
import { constellationColor, constellationLetter } from "./statusColors";
import { recordingContext } from "./canvasRecorder";

const STYLE: SkyPlotStyle = { colorOf: constellationColor, letterOf: constellationLetter };

describe("sky plot size", () => {
  it.each([
    [800, 420, 184],
    [420, 420, 184],
    [300, 300, 124],
    [null, 400, 174],
  ])("a parent %s px wide gives %s px, R = %s", (parent, size, r) => {
    expect(skyPlotSize(parent)).toBe(size);
    expect(skyGeometry(size).r).toBe(r);
  });
});

describe("satellite position", () => {
  const g = skyGeometry(420);
  it.each([
    ["zenith", 90, 123, 210, 210],
    ["horizon to the north", 0, 0, 210, 26],
    ["below the horizon stays on the ring", -5, 180, 210, 394],
    ["half-way up to the east", 45, 90, 302, 210],
    ["on the ring to the west", 0, 270, 26, 210],
    ["above 90 clamps to the centre", 95, 45, 210, 210],
  ])("%s", (_name, elevation, azimuth, x, y) => {
    const p = satellitePoint(g, elevation, azimuth);
    expect(p.x).toBeCloseTo(x, 6);
    expect(p.y).toBeCloseTo(y, 6);
  });
});

describe("labels and colours", () => {
  it.each([
    ["GPS", "12", "G12"],
    ["Galileo", "05", "E05"],
    ["BeiDou", "201", "B201"],
    ["Gps", "7", "7"],
  ])("%s %s → %s", (constellation, id, label) => {
    expect(satelliteLabel({ id, constellation, elevation: 0, azimuth: 0, isUsed: false }, STYLE)).toBe(label);
  });
  it("fades a colour as mixing it 15 % with transparent does", () => {
    expect(fadedColor("#39D084", 0.15)).toBe("rgba(57, 208, 132, 0.15)");
    expect(fadedColor("var(--x)", 0.15)).toBe("color-mix(in srgb, var(--x) 15%, transparent)");
  });
});

describe("drawing", () => {
  it("draws the rings, cross hairs and labels only for an empty list", () => {
    const ctx = recordingContext();
    drawSkyPlot(ctx.context, 420, [], STYLE);
    expect(ctx.texts()).toEqual(["0°", "30°", "60°", "N", "E", "S", "O", "NE", "SE", "SO", "NO"]);
    expect(ctx.arcs().map((a) => a.r)).toEqual([184, (2 * 184) / 3, 184 / 3, 2]);
  });

  it("fills a used satellite in its colour with a white rim, an unused one faintly with a coloured rim", () => {
    const ctx = recordingContext();
    drawSkyPlot(
      ctx.context,
      420,
      [
        { id: "05", elevation: 90, azimuth: 0, isUsed: true, constellation: "GPS" },
        { id: "11", elevation: 45, azimuth: 90, isUsed: false, constellation: "Galileo" },
      ],
      STYLE,
    );
    const dots = ctx.arcs().filter((a) => a.r === 6);
    expect(dots).toEqual([
      { x: 210, y: 210, r: 6, fill: "#39D084", stroke: "rgba(255,255,255,0.9)" },
      { x: 302, y: expect.closeTo(210, 6), r: 6, fill: "rgba(74, 158, 255, 0.15)", stroke: "#4A9EFF" },
    ]);
    const labels = ctx.textCalls().slice(-2);
    expect(labels.map((l) => [l.text, l.x, Math.round(l.y)])).toEqual([
      ["G05", 210, 227],
      ["E11", 302, 227],
    ]);
  });
});
