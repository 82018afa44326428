// How the console keeps up with a fast antenna: the terminal, then the
// dashboard, fed 1200 received lines per second (a 20 Hz multi-constellation
// stream: 60 lines every 50 ms, replayed from a real capture) in Chromium.
// Reports main-thread busy time, long tasks over 50 ms and frame-time
// percentiles (intervals between animation frames), next to an idle baseline.
// Target: no long task, p95 frame time under 16.7 ms.

import { writeFileSync, mkdirSync } from "node:fs";
import { test, type CDPSession, type Page } from "@playwright/test";
import { Shell, type ScreenId } from "../e2e/pages";

const SECONDS = Number(process.env.BENCH_SECONDS ?? 30);
const LINES_PER_TICK = 60;
const TICK_MS = 50;

interface Probe {
  frames: number[];
  longTasks: number[];
  /** DOM mutation records under the content area. */
  domAdded: number;
}

declare function fakeHost(): { replay(lines: number, ms: number): void; stopReplay(): void; linesFed(): number };

async function startProbe(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __probe: Probe & { stop(): void } };
    const probe = { frames: [] as number[], longTasks: [] as number[], domAdded: 0, stop: () => undefined as void };
    let last = performance.now();
    let running = true;
    const tick = (now: number) => {
      probe.frames.push(now - last);
      last = now;
      if (running) requestAnimationFrame(tick);
    };
    requestAnimationFrame((now) => {
      last = now;
      requestAnimationFrame(tick);
    });
    const tasks = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) probe.longTasks.push(e.duration);
    });
    tasks.observe({ type: "longtask", buffered: false });
    const dom = new MutationObserver((records) => {
      probe.domAdded += records.length;
    });
    dom.observe(document.querySelector(".content")!, { childList: true, subtree: true, characterData: true });
    probe.stop = () => {
      running = false;
      tasks.disconnect();
      dom.disconnect();
    };
    w.__probe = probe;
  });
}

async function stopProbe(page: Page): Promise<Probe> {
  return page.evaluate(() => {
    const p = (window as unknown as { __probe: Probe & { stop(): void } }).__probe;
    p.stop();
    return { frames: p.frames, longTasks: p.longTasks, domAdded: p.domAdded };
  });
}

const BREAKDOWN = ["ScriptDuration", "RecalcStyleDuration", "LayoutDuration"] as const;

async function mainThreadSeconds(cdp: CDPSession): Promise<Record<string, number>> {
  const { metrics } = await cdp.send("Performance.getMetrics");
  const out: Record<string, number> = {};
  for (const name of ["TaskDuration", ...BREAKDOWN]) out[name] = metrics.find((m) => m.name === name)?.value ?? 0;
  return out;
}

function percentile(sorted: number[], p: number): number {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

interface Row {
  screen: string;
  feed: string;
  seconds: number;
  linesPerSecond: number;
  busyPercent: number;
  scriptPercent: number;
  stylePercent: number;
  layoutPercent: number;
  longTasks: number;
  longestTaskMs: number;
  frames: number;
  p50: number;
  p95: number;
  p99: number;
  maxFrameMs: number;
  /** Frames that came more than one refresh late (interval over 25 ms). */
  lateFrames: number;
  domMutationsPerSecond: number;
}

async function measure(page: Page, cdp: CDPSession, screen: string, fed: boolean, seconds: number): Promise<Row> {
  const lines0 = await page.evaluate(() => fakeHost().linesFed());
  const busy0 = await mainThreadSeconds(cdp);
  const t0 = Date.now();
  await startProbe(page);
  await page.waitForTimeout(seconds * 1000);
  const probe = await stopProbe(page);
  const busy1 = await mainThreadSeconds(cdp);
  const wall = (Date.now() - t0) / 1000;
  const lines = (await page.evaluate(() => fakeHost().linesFed())) - lines0;
  const frames = [...probe.frames].sort((a, b) => a - b);
  const r = (n: number) => Math.round(n * 100) / 100;
  return {
    screen,
    feed: fed ? `${(LINES_PER_TICK * 1000) / TICK_MS} lines/s` : "idle",
    seconds: r(wall),
    linesPerSecond: Math.round(lines / wall),
    busyPercent: r(((busy1.TaskDuration - busy0.TaskDuration) / wall) * 100),
    scriptPercent: r(((busy1.ScriptDuration - busy0.ScriptDuration) / wall) * 100),
    stylePercent: r(((busy1.RecalcStyleDuration - busy0.RecalcStyleDuration) / wall) * 100),
    layoutPercent: r(((busy1.LayoutDuration - busy0.LayoutDuration) / wall) * 100),
    longTasks: probe.longTasks.length,
    longestTaskMs: r(Math.max(0, ...probe.longTasks)),
    frames: frames.length,
    p50: r(percentile(frames, 50)),
    p95: r(percentile(frames, 95)),
    p99: r(percentile(frames, 99)),
    maxFrameMs: r(frames[frames.length - 1] ?? NaN),
    lateFrames: frames.filter((f) => f > 25).length,
    domMutationsPerSecond: Math.round(probe.domAdded / wall),
  };
}

test("terminal then dashboard at 1200 lines/s", async ({ page }) => {
  test.setTimeout((SECONDS * 4 + 120) * 1000);
  const shell = await new Shell(page).open({ replayOnConnect: false });
  await shell.connect();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");

  const rows: Row[] = [];
  const views: [string, ScreenId, string | null][] = [
    ["terminal (Stelo)", "console", null],
    ["terminal (All)", "console", "All"],
    ["dashboard", "dashboard", null],
  ];
  for (const [name, screen, filter] of views) {
    await shell.go("about");
    await shell.go(screen);
    if (filter) await page.locator(".console-toolbar .filter-chip", { hasText: filter }).click();
    await page.waitForTimeout(500);
    rows.push(await measure(page, cdp, name, false, Math.min(5, SECONDS)));
    await page.evaluate(([n, ms]) => fakeHost().replay(n, ms), [LINES_PER_TICK, TICK_MS] as const);
    // Fill the terminal's 1200-line buffer before measuring.
    await page.waitForTimeout(2000);
    rows.push(await measure(page, cdp, name, true, SECONDS));
    await page.evaluate(() => fakeHost().stopReplay());
  }

  console.table(rows);
  mkdirSync("test-results", { recursive: true });
  writeFileSync("test-results/ui-bench.json", JSON.stringify(rows, null, 2));
});
