import { describe, expect, it } from "vitest";
import { ChartScheduler, type ChartDrawer } from "./chartScheduler";
import { plotExtent } from "./precisionFormat";
import { stepDecimals } from "./timePlot";

function rig() {
  const frames: (() => void)[] = [];
  const timers: { at: number; run: () => void }[] = [];
  let now = 1000;
  const scheduler = new ChartScheduler({
    requestFrame: (run) => frames.push(run),
    now: () => now,
    setTimeout: (run, ms) => timers.push({ at: now + ms, run }),
  });
  const chart = (visible = true) => {
    const d: ChartDrawer & { draws: number } = { visible, draws: 0, draw: () => void d.draws++ };
    return d;
  };
  const nextFrame = () => frames.splice(0).forEach((run) => run());
  /** Moves the clock on, running the timers that fall due. */
  const wait = (ms: number) => {
    now += ms;
    for (const t of timers.splice(0))
      if (t.at <= now) t.run();
      else timers.push(t);
  };
  return { scheduler, chart, nextFrame, frames, wait };
}

describe("chart scheduler", () => {
  it("draws each changed chart once per frame however often the data change, and asks for one frame", () => {
    const r = rig();
    const a = r.chart();
    const b = r.chart();
    for (let i = 0; i < 50; i++) for (const d of [a, b]) r.scheduler.invalidate(d);
    expect(r.frames).toHaveLength(1);
    r.nextFrame();
    expect([a.draws, b.draws]).toEqual([1, 1]);
    r.nextFrame();
    expect([a.draws, b.draws]).toEqual([1, 1]);
  });

  it("skips a hidden chart and draws it once when it is shown again", () => {
    const r = rig();
    const hidden = r.chart(false);
    r.scheduler.invalidate(hidden);
    r.nextFrame();
    r.scheduler.invalidate(hidden);
    r.nextFrame();
    expect(hidden.draws).toBe(0);
    hidden.visible = true;
    r.scheduler.shown(hidden);
    r.nextFrame();
    expect(hidden.draws).toBe(1);
    // Shown again with nothing missed: nothing to draw.
    r.scheduler.shown(hidden);
    r.nextFrame();
    expect(hidden.draws).toBe(1);
  });

  it("holds a chart with a pace to one drawing per interval, and draws what came meanwhile once it is over", () => {
    const r = rig();
    const slow = { ...r.chart(), minIntervalMs: 500 };
    let draws = 0;
    slow.draw = () => void draws++;
    r.scheduler.invalidate(slow);
    r.nextFrame();
    expect(draws).toBe(1);
    // New data every 50 ms for 400 ms: nothing drawn, and no frame asked for each time.
    for (let i = 0; i < 8; i++) {
      r.wait(50);
      r.scheduler.invalidate(slow);
      r.nextFrame();
    }
    expect(draws).toBe(1);
    r.wait(100);
    r.nextFrame();
    expect(draws).toBe(2);
  });

  it("forgets a chart that went away", () => {
    const r = rig();
    const gone = r.chart();
    r.scheduler.invalidate(gone);
    r.scheduler.forget(gone);
    r.nextFrame();
    expect(gone.draws).toBe(0);
  });
});

describe("precision plot extent", () => {
  it.each([
    [0, 0.01],
    [0.004, 0.01],
    [0.0095, 0.02],
    [0.3, 0.5],
    [1.7, 2],
    [40, 50],
    [4000, 5000],
    [1e6, 5000],
  ])("samples out to %s m are drawn within ±%s m", (extent, r) => {
    expect(plotExtent(extent)).toBe(r);
  });
});

describe("chart axis decimals", () => {
  it.each([
    [10, 0],
    [1, 0],
    [0.5, 1],
    [0.25, 2],
    [0.1, 1],
    [0.05, 2],
    [0.002, 3],
  ])("ticks %s apart take %s decimals", (step, d) => {
    expect(stepDecimals(step)).toBe(d);
  });
});
