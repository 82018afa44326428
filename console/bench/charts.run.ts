// The live charts' cost in the real program (WebKitGTK), each beside its
// reference in the same run (started by scripts/bench.sh, gathered by
// bench/report.mjs):
//
//   cpu      the simulated antenna saturating its 921600-baud link (20 Hz,
//            all constellations): CPU of every process of the program on the
//            dashboard and on the position screen with the live charts on,
//            then the same screens with them turned off (system screen)
//   redraw   one redraw of a chart holding an hour of 20 Hz data (roll and
//            pitch, the 1 h window), timed in the page: the history's frame,
//            its copy and uPlot's drawing
//
// Settings (environment): BENCH_QUICK=1, BENCH_STREAM_SECONDS, BENCH_OUT.

import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { build } from "vite";
import { afterAll, describe, it } from "vitest";
import { Harness, waitFor, type AppSession } from "../app-e2e/harness";
import { Antenna, appPid, delay, machine, median, treeCpuSeconds } from "./appProbe";

const QUICK = process.env.BENCH_QUICK === "1";
const BUILD = resolve(process.env.STELO_BENCH_BUILD ?? join(__dirname, "../../build-bench"));
const APP = join(BUILD, "corvel-stelo-test");
const SIM = join(BUILD, "stelo-sim");
const OUT = resolve(process.env.BENCH_OUT ?? join(BUILD, "bench-out"));
const SECONDS = Number(process.env.BENCH_STREAM_SECONDS ?? (QUICK ? 8 : 20));
const SETTLE_MS = QUICK ? 2000 : 5000;
const WARMUP_MS = QUICK ? 5000 : 20_000;

const round = (n: number, digits = 2) => (Number.isFinite(n) ? Math.round(n * 10 ** digits) / 10 ** digits : null);

let harness: Harness | null = null;
afterAll(async () => {
  await harness?.stop();
});

async function click(app: AppSession, css: string, text?: string): Promise<void> {
  const find = `[...document.querySelectorAll(${JSON.stringify(css)})].find((e) => ${JSON.stringify(text ?? "")} === "" || e.textContent.includes(${JSON.stringify(text ?? "")}))`;
  await waitFor(app, `!!${find}`);
  await app.driver.executeScript(`${find}.click();`);
}

async function go(app: AppSession, screen: string): Promise<void> {
  await click(app, screen === "connection" ? ".conn-pill" : `.nav-item[data-screen="${screen}"]`);
}

async function cpuPercent(pid: number, seconds: number): Promise<number> {
  const c0 = treeCpuSeconds(pid);
  const t0 = Date.now();
  await delay(seconds * 1000);
  return ((treeCpuSeconds(pid) - c0) / ((Date.now() - t0) / 1000)) * 100;
}

async function setCharts(app: AppSession, on: boolean): Promise<void> {
  await go(app, "system");
  const toggle = `document.querySelector('[role="switch"][aria-label="Live charts"]')`;
  await waitFor(app, `!!${toggle}`);
  const state = `${toggle}.getAttribute("aria-checked") === "true"`;
  if ((await app.driver.executeScript<boolean>(`return ${state};`)) !== on) {
    await app.driver.executeScript(`${toggle}.click();`);
    await waitFor(app, `(${state}) === ${on}`);
  }
}

describe("live charts in the real application", () => {
  it("CPU at the saturated link, with and without the charts", { timeout: 20 * 60_000 }, async () => {
    const antenna = new Antenna(SIM);
    await antenna.start(["--burst", "--rate", "20", "--baud", "921600", "--turn-period", "60"]);
    harness = new Harness();
    try {
      await harness.start({ STELO_EXTRA_PORTS: antenna.link });
      const app = await harness.open(APP);
      const pid = appPid(harness);
      await go(app, "connection");
      await waitFor(app, `!!document.querySelector("#baud-rate")`);
      await app.driver.executeScript(
        "const s = document.querySelector('#baud-rate'); s.value = '921600'; s.dispatchEvent(new Event('change', { bubbles: true }));",
      );
      await click(app, ".device-name", antenna.link);
      await waitFor(
        app,
        `document.querySelector(".conn-pill").textContent.includes("CONNECTED") && !document.querySelector(".conn-pill").textContent.includes("DISCONNECTED")`,
      );
      // The first seconds after connecting cost the engine's optimising
      // compilers some tenth of a core: not what either state costs. Both
      // screens are shown once, unmeasured, with the charts drawing.
      await delay(WARMUP_MS);
      await setCharts(app, true);
      for (const screen of ["dashboard", "gnss"]) {
        await go(app, screen);
        await delay(SETTLE_MS);
      }
      const rows: { screen: string; charts: boolean; cpuPercent: number | null }[] = [];
      // Alternating on and off, twice, so a busy moment of the machine hits both.
      for (const round_ of [0, 1]) {
        for (const on of round_ === 0 ? [true, false] : [false, true]) {
          await setCharts(app, on);
          for (const screen of ["dashboard", "gnss"]) {
            await go(app, screen);
            await delay(SETTLE_MS);
            rows.push({ screen, charts: on, cpuPercent: round(await cpuPercent(pid, SECONDS / 2)) });
          }
        }
      }
      const summary: Record<string, number | null> = {};
      for (const screen of ["dashboard", "gnss"])
        for (const on of [true, false]) {
          const runs = rows.filter((r) => r.screen === screen && r.charts === on).map((r) => r.cpuPercent ?? NaN);
          summary[`${screen}.${on ? "charts" : "noCharts"}`] = round(median(runs));
        }
      console.table(rows);
      console.table(summary);
      save("app-charts-cpu", { seconds: SECONDS, rows, summary });
    } finally {
      await harness.stop();
      harness = null;
      antenna.stop();
    }
  });

  it("one redraw of an hour of 20 Hz data", { timeout: 10 * 60_000 }, async () => {
    const bundle = await build({
      configFile: false,
      logLevel: "silent",
      define: { "process.env.NODE_ENV": JSON.stringify("production") },
      build: { write: false, minify: false, lib: { entry: join(__dirname, "chartEntry.ts"), formats: ["iife"], name: "__benchCharts" } },
    });
    const output = (Array.isArray(bundle) ? bundle[0] : bundle) as { output: { code?: string }[] };
    const code = output.output.find((o) => o.code)?.code;
    if (!code) throw new Error("no chart bundle");
    harness = new Harness();
    try {
      await harness.start({});
      const app = await harness.open(APP);
      const runs = await app.run<number[]>(
        `${code};
         const done = arguments[arguments.length - 1];
         const { ChartHistory, createTimePlot, readChartTheme } = __benchCharts;
         const h = new ChartHistory(8);
         const now = Date.now();
         const start = now - 3600 * 1000;
         for (let t = start; t < now; t += 50) {
           h.add(t, 4, 10 * Math.sin(t / 4000) + Math.random());
           h.add(t, 5, 3 * Math.sin(t / 7000) + Math.random());
         }
         const box = document.createElement("div");
         box.style.cssText = "position: fixed; left: 0; top: 0; width: 800px; background: #000; z-index: 99";
         document.body.appendChild(box);
         const chart = createTimePlot(box, { title: "", width: 800, series: [{ column: 4, label: "Roll", color: "--primary" }, { column: 5, label: "Pitch", color: "--warning" }] }, readChartTheme());
         const times = [];
         (async () => {
           for (let i = 0; i < 40; i++) {
             const t0 = performance.now();
             chart.draw(h, 2, now + i);
             // uPlot draws in a microtask queued by setData: this one runs after it.
             await Promise.resolve();
             times.push(performance.now() - t0);
             await new Promise((r) => setTimeout(r, 20));
           }
           chart.plot.destroy();
           box.remove();
           done(times);
         })();`,
      );
      // The first runs compile the drawing code; the rest are the steady cost.
      const steady = runs.slice(10);
      const result = { medianMs: round(median(steady), 3), maxMs: round(Math.max(...steady), 3), runsMs: runs.map((x) => round(x, 3)) };
      console.table({ medianMs: result.medianMs, maxMs: result.maxMs });
      save("app-charts-redraw", result);
    } finally {
      await harness.stop();
      harness = null;
    }
  });
});

function save(name: string, value: unknown): void {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `${name}.json`), JSON.stringify({ machine: machine(), ...(value as object) }, null, 2));
}
