// Whole-application benchmarks of the real program in WebKitGTK (driven
// through the WebDriver harness under a private X server), each beside its
// reference in the same run. Started by scripts/bench.sh, which builds the
// programs and gathers the figures into one table:
//
//   start-up    process start to the first contentful paint, and the
//               proportional set size (PSS) of the program and its WebKit
//               processes 10 s after start; the shipped program, the same
//               shell showing a one-line page (stelo-floor), and the
//               shipped program with one web-view setting changed each;
//               where the time goes (navigation start, then the page's
//               own start-up marks and its first paint)
//   engine      the telemetry decoder and nmea-simple inside the page, on
//               the same input as the Node bench
//   stream      the simulated antenna at 20 Hz on a 921600-baud link, at its
//               normal load and saturated (all constellations every epoch):
//               CPU of every process of the program, frame intervals, long
//               tasks, and antenna-to-screen latency (markers sent through
//               the antenna, and the antenna's own heading and roll timed
//               against its trace of what it sent), on the dashboard, the
//               attitude screen and the terminal; the same program with the
//               earlier fixed-interval delivery and redraw beside it; in a
//               full run also the memory over a 10-minute saturated stream
//
// Settings (environment): BENCH_QUICK=1, BENCH_RUNS, BENCH_VARIANT_RUNS,
// BENCH_VARIANTS=all (also the settings that showed nothing), BENCH_STREAM_SECONDS,
// BENCH_SOAK_MINUTES, BENCH_WARMUP_SECONDS, BENCH_MB, BENCH_OUT (the folder the
// JSON goes to), BENCH_STREAM_LOADS (default "saturated,normal": the loads the
// stream is measured at).

import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { build } from "vite";
import { afterAll, describe, it } from "vitest";
import { Harness, waitFor, type AppSession } from "../app-e2e/harness";
import { headingEpochs, parseTrace, rollEpochs, streamLatency, type SentLine } from "./traceLatency";
import { STARTUP_MARK_PREFIX } from "../views/startupMarks";
import {
  Antenna,
  appPid,
  delay,
  DescendantCpuSampler,
  driverPid,
  displayPid,
  INSTALL_PROBE,
  machine,
  median,
  percentile,
  processStartEpochMs,
  READ_PROBE,
  treeCpuSeconds,
  treeCpuByProcess,
  cpuSeconds,
  treeMemory,
  type ProbeResult,
  type ProcessMemory,
} from "./appProbe";

const QUICK = process.env.BENCH_QUICK === "1";
const BUILD = resolve(process.env.STELO_BENCH_BUILD ?? join(__dirname, "../../build-bench"));
// The test build: the program a user installs refuses WebDriver control.
// The two differ only by the test hooks, which the measured paths never run.
const APP = join(BUILD, "corvel-stelo-test");
const FLOOR = join(BUILD, "stelo-floor");
const SIM = join(BUILD, "stelo-sim");
const KNOBS = join(BUILD, "libstelo_webkit_knobs.so");
const OUT = resolve(process.env.BENCH_OUT ?? join(BUILD, "bench-out"));
const RUNS = Number(process.env.BENCH_RUNS ?? (QUICK ? 2 : 3));
const STREAM_SECONDS = Number(process.env.BENCH_STREAM_SECONDS ?? (QUICK ? 10 : 20));
/** Launches of each web-view setting variant (full run; the floor and the app get BENCH_RUNS). */
const VARIANT_RUNS = Number(process.env.BENCH_VARIANT_RUNS ?? 1);
const ALL_VARIANTS = process.env.BENCH_VARIANTS === "all";
const SOAK_MINUTES = Number(process.env.BENCH_SOAK_MINUTES ?? (QUICK ? 0 : 10));
/** The first seconds after connecting, measured on their own: the engine's
 * optimising compilers are still at work on the new code paths then (about a
 * tenth of a core for 10-20 s), which is not what a stream costs for as long
 * as it runs. */
const WARMUP_SECONDS = Number(process.env.BENCH_WARMUP_SECONDS ?? (QUICK ? 5 : 20));
/** Pause after changing screens before measuring the new one. */
const SETTLE_MS = QUICK ? 2000 : 5000;
const MEMORY_AFTER_MS = 10_000;

mkdirSync(OUT, { recursive: true });
function save(name: string, value: unknown): void {
  writeFileSync(join(OUT, `${name}.json`), JSON.stringify({ machine: machine(), ...(value as object) }, null, 2));
}

const round = (n: number, digits = 1) => (Number.isFinite(n) ? Math.round(n * 10 ** digits) / 10 ** digits : null);

const harnesses: Harness[] = [];
async function openApp(binary: string, env: Record<string, string> = {}): Promise<{ harness: Harness; app: AppSession }> {
  const harness = new Harness();
  harnesses.push(harness);
  await harness.start(env);
  const app = await harness.open(binary);
  return { harness, app };
}
async function close(harness: Harness): Promise<void> {
  await harness.stop();
  harnesses.splice(harnesses.indexOf(harness), 1);
}
afterAll(async () => {
  for (const h of [...harnesses]) await h.stop();
});

interface Variant {
  name: string;
  binary: string;
  env?: Record<string, string>;
  /** Measured in a full run only. */
  fullOnly?: boolean;
  /** Measured only with BENCH_VARIANTS=all (looked at once, little to see). */
  extra?: boolean;
}

// The knob library goes to the program alone, through a wrapper that sets
// LD_PRELOAD and execs it (same pid). Set in the harness's environment it
// would also reach WebKitWebDriver, which would then map WebKit's libraries
// too and take its share of their pages: every process of the program would
// show ~5 MB less PSS than the shipped one, for no setting of its own. The
// library takes itself out of LD_PRELOAD as it loads, so the web and network
// processes the program starts do not load it either.
const KNOBBED_APP = join(OUT, "corvel-stelo-with-knobs");
writeFileSync(KNOBBED_APP, `#!/bin/sh\nLD_PRELOAD='${KNOBS}' exec '${APP}' "$@"\n`, { mode: 0o755 });
const knobbed = (env: Record<string, string>) => ({ binary: KNOBBED_APP, env });
/** The family fontconfig picks for sans-serif on this machine. */
function sansSerifFamily(): string {
  try {
    return execFileSync("fc-match", ["-f", "%{family[0]}", "sans-serif"], { encoding: "utf8" }).trim() || "sans-serif";
  } catch {
    return "sans-serif";
  }
}
// The earlier design, for comparison in the same run: the host hands events
// to the page at most every 100 ms and the page redraws at that interval.
const PREVIOUS_DESIGN_APP = join(OUT, "corvel-stelo-display-interval");
writeFileSync(PREVIOUS_DESIGN_APP, `#!/bin/sh\nexec '${APP}' --display-interval=100 "$@"\n`, { mode: 0o755 });
// Compositing on the GPU as WebKit does by default, with the DMA-BUF renderer
// the program turns off for its own CPU painting.
const ACCELERATED = { STELO_KNOB_ACCELERATION: "always", WEBKIT_DISABLE_DMABUF_RENDERER: "0" };
const VARIANTS: Variant[] = [
  { name: "floor", binary: FLOOR },
  { name: "app", binary: APP },
  { name: "app, cache model web-browser", ...knobbed({ STELO_KNOB_CACHE_MODEL: "web-browser" }), fullOnly: true },
  { name: "app, cache model document-browser", ...knobbed({ STELO_KNOB_CACHE_MODEL: "document-browser" }), fullOnly: true, extra: true },
  // The web process frees its caches and collects whenever it holds over
  // 30 MB, checked every 2 s: within 1 MB of the shipped program at 10 s.
  { name: "app, memory pressure from 30 MB", ...knobbed({ STELO_KNOB_MEMORY: "100:0.3:0.95:2" }), fullOnly: true, extra: true },
  // The program paints without a compositor; WebKit's own default composites with GL.
  { name: "app, hardware acceleration always", ...knobbed(ACCELERATED), fullOnly: true },
  { name: "app, unused web features off", ...knobbed({ STELO_KNOB_LEAN: "1" }), fullOnly: true },
  { name: "app, DMA-BUF renderer on", binary: APP, env: { WEBKIT_DISABLE_DMABUF_RENDERER: "0" }, fullOnly: true },
  // Not a setting to ship (the console's font lists are its look): every
  // text in the one family the machine gives for sans-serif, which the
  // console's lists end at here. The difference is what looking up the
  // families the machine lacks costs, for each size and weight.
  { name: "app, one installed font for all text", ...knobbed({ STELO_KNOB_FONT_FAMILY: sansSerifFamily() }), fullOnly: true },
];

const PAINT = `
  const paint = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
  return paint ? performance.timeOrigin + paint.startTime : null;
`;
/** Navigation start (epoch ms) and the page's start-up marks (ms after it). */
const STEPS = `
  const steps = {};
  for (const m of performance.getEntriesByType("mark"))
    if (m.name.startsWith(${JSON.stringify(STARTUP_MARK_PREFIX)})) steps[m.name.slice(${STARTUP_MARK_PREFIX.length})] = m.startTime;
  return { origin: performance.timeOrigin, steps };
`;
/** Where the time after process start goes: the shared shell and web process
 * until navigation starts, then the page's own steps, then the first frame. */
const STEP_NAMES = ["navigation", "evaluated", "preferences", "committed", "paint"] as const;
type Steps = Partial<Record<(typeof STEP_NAMES)[number], number>>;

interface Launch {
  startupMs: number;
  /** CPU time of the process tree at the paint (sampled every 5 ms from outside). */
  startupCpuMs: number;
  /** The same when WebDriver's next poll saw the paint, up to some 50 ms later
   * (the program goes on with its start-up meanwhile; the floor has none). */
  startupCpuSeenMs: number;
  pssMb: number;
  anonMb: number;
  byProcess: Record<string, ProcessMemory>;
  /** ms: navigation start after process start; the page's steps and the paint after navigation start. */
  steps: Steps;
}

async function launch(variant: Variant): Promise<Launch> {
  const harness = new Harness();
  harnesses.push(harness);
  await harness.start(variant.env);
  // From before the program exists: the floor paints before WebDriver
  // hands the session over.
  const sampler = new DescendantCpuSampler(driverPid(harness));
  try {
    const app = await harness.open(variant.binary);
    const pid = appPid(harness);
    const started = processStartEpochMs(pid);
    // The console's first contentful paint is the dashboard itself: the page
    // holds no text before the first render.
    await waitFor(app, `performance.getEntriesByType("paint").some((e) => e.name === "first-contentful-paint")`, 20_000);
    const cpu = treeCpuSeconds(pid);
    if (variant.binary !== FLOOR) await waitFor(app, `!!document.querySelector(".dashboard-grid")`);
    const paint = await app.driver.executeScript<number>(PAINT);
    const { origin, steps } = await app.driver.executeScript<{ origin: number; steps: Steps }>(STEPS);
    const cpuAtPaint = sampler.cpuMsAt(paint);
    sampler.stop();
    const wait = started + MEMORY_AFTER_MS - Date.now();
    if (wait > 0) await delay(wait);
    const memory = treeMemory(pid);
    return {
      startupMs: paint - started,
      startupCpuMs: cpuAtPaint,
      startupCpuSeenMs: cpu * 1000,
      pssMb: memory.totalMb,
      anonMb: memory.anonMb,
      byProcess: memory.byProcess,
      steps: { ...steps, navigation: origin - started, paint: paint - origin },
    };
  } finally {
    sampler.stop();
    await close(harness);
  }
}

describe("whole application", () => {
  it("start-up and memory against the empty-page floor", { timeout: 30 * 60_000 }, async () => {
    const variants = VARIANTS.filter((v) => (!QUICK || !v.fullOnly) && (ALL_VARIANTS || !v.extra));
    const launches = new Map<string, Launch[]>(variants.map((v) => [v.name, []]));
    // Rounds interleave the variants, so a noisy moment hits them all alike.
    for (let r = 0; r < Math.max(RUNS, VARIANT_RUNS); r++) {
      for (const v of variants) {
        if (r < (v.fullOnly ? VARIANT_RUNS : RUNS)) launches.get(v.name)!.push(await launch(v));
      }
    }
    const rows = variants.map((v) => {
      const l = launches.get(v.name)!;
      const byProcess: Record<string, Record<string, number | null>> = {};
      for (const name of new Set(l.flatMap((x) => Object.keys(x.byProcess)))) {
        byProcess[name] = {};
        for (const kind of ["pssMb", "anonMb", "fileMb", "shmemMb"] as const)
          byProcess[name][kind] = round(median(l.map((x) => x.byProcess[name]?.[kind] ?? 0)));
      }
      return {
        name: v.name,
        runs: l.length,
        startupMs: round(median(l.map((x) => x.startupMs)), 0),
        startupRunsMs: l.map((x) => round(x.startupMs, 0)),
        startupCpuMs: round(median(l.map((x) => x.startupCpuMs)), 0),
        startupCpuSeenMs: round(median(l.map((x) => x.startupCpuSeenMs)), 0),
        pssMb: round(median(l.map((x) => x.pssMb))),
        pssRunsMb: l.map((x) => x.pssMb),
        anonMb: round(median(l.map((x) => x.anonMb))),
        byProcess,
        stepsMs: Object.fromEntries(STEP_NAMES.map((step) => [step, round(median(l.map((x) => x.steps[step] ?? NaN)), 0)])) as Steps,
      };
    });
    console.table(rows.map(({ byProcess: _, stepsMs: __, ...r }) => r));
    console.table(Object.fromEntries(rows.map((r) => [r.name, r.stepsMs])));
    save("app-startup", { rows });
  });

  it("the decoder in the application's engine", { timeout: 10 * 60_000 }, async () => {
    const bundle = await build({
      configFile: false,
      logLevel: "silent",
      build: {
        write: false,
        minify: false,
        lib: { entry: join(__dirname, "engineEntry.ts"), formats: ["iife"], name: "__benchDecoders" },
      },
    });
    const output = (Array.isArray(bundle) ? bundle[0] : bundle) as { output: { code?: string }[] };
    const code = output.output.find((o) => o.code)?.code;
    if (!code) throw new Error("no decoder bundle");
    const capture = readFileSync(join(__dirname, "../logic/fixtures/ublox-zed-f9p-nmea.log"), "latin1")
      .split("\n")
      .filter((l) => !l.startsWith("#"))
      .join("\n");
    const targetBytes = Number(process.env.BENCH_MB ?? (QUICK ? 1 : 4)) * 1024 * 1024;
    const repeat = Math.max(1, Math.ceil(targetBytes / capture.length));

    const { harness, app } = await openApp(APP);
    try {
      await app.driver.executeScript(
        `${code}; window.__benchDecoders = __benchDecoders; window.__benchInput = arguments[0].repeat(arguments[1]);`,
        capture,
        repeat,
      );
      const run = (which: string) =>
        app.run<number>(
          `const done = arguments[arguments.length - 1];
           const { TelemetryDecoder, parseNmeaSentence } = window.__benchDecoders;
           const input = window.__benchInput;
           setTimeout(() => {
             const t0 = performance.now();
             if (${JSON.stringify(which)} === "decoder") {
               const d = new TelemetryDecoder();
               for (let i = 0; i < input.length; i += 1024) d.pushText(input.slice(i, i + 1024));
             } else {
               for (const line of input.split(/\\r?\\n/)) { if (line === "") continue; try { parseNmeaSentence(line); } catch {} }
             }
             done(performance.now() - t0);
           }, 0);`,
        );
      const mb = (capture.length * repeat) / 1e6;
      const contenders = ["decoder", "nmea-simple"];
      // Warm-up runs let the engine's optimising tiers take over first.
      for (let i = 0; i < 5; i++) for (const which of contenders) await run(which);
      // Single runs swing by 2-4x here (a collection, another process taking
      // the core): the two alternate, so a bad moment hits both, and the
      // median of eleven stands.
      const ms = new Map<string, number[]>(contenders.map((w) => [w, []]));
      for (let i = 0; i < 11; i++) for (const which of contenders) ms.get(which)!.push(await run(which));
      const result: Record<string, { mbPerS: number | null; runsMs: number[] }> = {};
      for (const [which, runs] of ms)
        result[which] = { mbPerS: round(mb / (median(runs) / 1000), 2), runsMs: runs.map((x) => round(x, 0)!) };
      console.table(result);
      save("app-engine", { mb: round(mb, 2), ...result });
    } finally {
      await close(harness);
    }
  });

  it("live stream from the antenna, normal and saturated", { timeout: 60 * 60_000 }, async () => {
    const sessions: Record<string, unknown>[] = [];
    // The shipped design and the earlier one alternate, so a noisy moment of
    // the shared machine hits both alike; the soak follows the first only.
    const runs: { variant: Variant; load: StreamLoad; soak: number; seconds: number }[] = [];
    const previous: Variant = { name: "app, previous design", binary: PREVIOUS_DESIGN_APP };
    for (const load of LOADS)
      for (const variant of [{ name: "app", binary: APP }, previous]) runs.push({ variant, load, soak: 0, seconds: STREAM_SECONDS });
    if (!QUICK)
      runs.push({
        variant: { name: "app, hardware acceleration always", ...knobbed(ACCELERATED) },
        load: SATURATED,
        soak: 0,
        seconds: Math.ceil(STREAM_SECONDS / 2),
      });
    // The memory after a long saturated stream, last, on its own.
    if (SOAK_MINUTES > 0) runs.push({ variant: { name: "app", binary: APP }, load: SATURATED, soak: SOAK_MINUTES, seconds: 0 });
    for (const r of runs) sessions.push(await streamSession(r.variant, r.load, r.soak, r.seconds));
    save("app-stream", { streamSeconds: STREAM_SECONDS, soakMinutes: SOAK_MINUTES, sessions });
  });
});

interface StreamLoad {
  name: "normal" | "saturated";
  simulator: string[];
}
const SATURATED: StreamLoad = { name: "saturated", simulator: ["--burst", "--rate", "20", "--baud", "921600"] };
/** The antenna's own rates: 20 Hz attitude and position, the whole sky once a second (about 200 lines/s). */
const NORMAL: StreamLoad = { name: "normal", simulator: ["--rate", "20", "--baud", "921600"] };
const LOADS = (process.env.BENCH_STREAM_LOADS ?? "saturated,normal")
  .split(",")
  .map((name) => [SATURATED, NORMAL].find((l) => l.name === name.trim()))
  .filter((l): l is StreamLoad => l !== undefined);

/** The display's refresh period (the private X server runs at 60 Hz). */
const REFRESH_MS = 1000 / 60;

const N2K_CARD = ".dashboard-grid > :nth-child(5)";
const HEADING = ".hero-heading .heading";
/** The roll beside the horizon, drawn by the same redraw that hands the horizon its values. */
const HORIZON_ROLL = ".attitude-tiles > :nth-child(1) .value";

async function streamSession(variant: Variant, load: StreamLoad, soakMinutes: number, seconds: number): Promise<Record<string, unknown>> {
  const antenna = new Antenna(SIM);
  const trace = join(OUT, `antenna-trace-${process.pid}.txt`);
  await antenna.start([...load.simulator, "--turn-period", "60", "--trace", trace]);
  const sentSince = (from: number) => parseTrace(readFileSync(trace, "utf8")).filter((l) => l.at >= from - 2000);
  const { harness, app } = await openApp(variant.binary, { ...variant.env, STELO_EXTRA_PORTS: antenna.link });
  try {
    const pid = appPid(harness);
    const xPid = displayPid(harness);
    const go = async (screen: string) => {
      const css = screen === "connection" ? ".conn-pill" : `.nav-item[data-screen="${screen}"]`;
      await waitFor(app, `!!document.querySelector(${JSON.stringify(css)})`);
      await app.driver.executeScript(`document.querySelector(arguments[0]).click();`, css);
    };
    const windows: Record<string, unknown>[] = [];

    // Reference: the same page with nothing coming in; first without the
    // probe, whose own frame loop and timer would cost far more than the
    // page at rest does.
    await delay(2000);
    if (seconds > 0) {
      windows.push(await measureQuiet(pid, "dashboard, no link, no probe", Math.min(10, seconds)));
      windows.push(await measureWindow(app, pid, xPid, antenna, sentSince, "dashboard, no link", null, {}, Math.min(10, seconds)));
    }

    await go("connection");
    // A screen's script may still be on its way when its button is pressed.
    await waitFor(app, `!!document.querySelector("#baud-rate")`);
    await app.driver.executeScript(
      "const s = document.querySelector('#baud-rate'); s.value = '921600'; s.dispatchEvent(new Event('change', { bubbles: true }));",
    );
    await waitFor(
      app,
      `[...document.querySelectorAll(".device-name")].some((e) => e.textContent.includes(${JSON.stringify(antenna.link)}))`,
    );
    await app.driver.executeScript(
      `[...document.querySelectorAll(".device-name")].find((e) => e.textContent.includes(arguments[0])).click();`,
      antenna.link,
    );
    await waitFor(
      app,
      `document.querySelector(".conn-pill").textContent.includes("CONNECTED") && !document.querySelector(".conn-pill").textContent.includes("DISCONNECTED")`,
    );
    const connectedAt = Date.now();
    await app.driver.executeScript(`document.querySelector(".back-button").click();`);
    await waitFor(app, `!!document.querySelector(${JSON.stringify(N2K_CARD)})`);
    const memorySeries: { minutes: number; pssMb: number; anonMb: number; byProcess: Record<string, ProcessMemory> }[] = [];
    const sampleMemory = () => {
      const m = treeMemory(pid);
      memorySeries.push({
        minutes: round((Date.now() - connectedAt) / 60_000, 2)!,
        pssMb: m.totalMb,
        anonMb: m.anonMb,
        byProcess: m.byProcess,
      });
    };
    sampleMemory();

    if (seconds > 0) {
      if (WARMUP_SECONDS > 0) {
        const warm = await measureWindow(
          app,
          pid,
          xPid,
          antenna,
          sentSince,
          `dashboard, first ${WARMUP_SECONDS} s`,
          N2K_CARD,
          { heading: HEADING },
          WARMUP_SECONDS,
        );
        windows.push({ ...warm, warmup: true });
      }
      windows.push(await measureWindow(app, pid, xPid, antenna, sentSince, "dashboard", N2K_CARD, { heading: HEADING }, seconds));

      await go("attitude");
      await delay(SETTLE_MS);
      windows.push(await measureWindow(app, pid, xPid, antenna, sentSince, "attitude", null, { roll: HORIZON_ROLL }, seconds));

      await go("console");
      await delay(SETTLE_MS);
      windows.push(await measureWindow(app, pid, xPid, antenna, sentSince, "terminal (Stelo lines)", ".console-output", {}, seconds));
      await app.driver.executeScript(
        `[...document.querySelectorAll(".console-toolbar .filter-chip")].find((e) => e.textContent.trim() === "All").click();`,
      );
      await delay(SETTLE_MS);
      windows.push(await measureWindow(app, pid, xPid, antenna, sentSince, "terminal (all lines)", ".console-output", {}, seconds));
    }

    if (soakMinutes > 0) {
      await go("dashboard");
      const end = connectedAt + soakMinutes * 60_000;
      while (Date.now() < end) {
        await delay(Math.min(30_000, Math.max(0, end - Date.now())));
        sampleMemory();
      }
    }
    sampleMemory();
    const status = JSON.parse(await antenna.command("status")) as { sent: { lines: number; bytes: number } };
    const minutes = (Date.now() - connectedAt) / 60_000;
    const result = {
      name: variant.name,
      load: load.name,
      windows,
      memory: memorySeries,
      linesPerSecond: round(status.sent.lines / (minutes * 60), 0),
    };
    console.log(JSON.stringify(memorySeries.map(({ byProcess: _, ...m }) => m)));
    console.log(`${variant.name}, ${load.name}`);
    console.table(
      windows.map((w) => ({ ...w, latencyRunsMs: undefined, valueLatencyRunsMs: undefined, cpuByProcess: JSON.stringify(w.cpuByProcess) })),
    );
    return result;
  } finally {
    await close(harness);
    antenna.stop();
    rmSync(trace, { force: true });
  }
}

/** CPU alone over a stretch in which nothing is done to the page. */
async function measureQuiet(pid: number, name: string, seconds: number): Promise<Record<string, unknown>> {
  const cpu0 = treeCpuSeconds(pid);
  const byProcess0 = treeCpuByProcess(pid);
  const t0 = Date.now();
  await delay(seconds * 1000);
  const wall = (Date.now() - t0) / 1000;
  const cpuByProcess: Record<string, number | null> = {};
  for (const [comm, s] of Object.entries(treeCpuByProcess(pid)))
    cpuByProcess[comm] = round(((s - (byProcess0[comm] ?? 0)) / wall) * 100, 2);
  return {
    name,
    probed: false,
    seconds: round(wall),
    cpuPercentOfOneCore: round(((treeCpuSeconds(pid) - cpu0) / wall) * 100, 2),
    cpuByProcess,
  };
}

/** One measured stretch: CPU, frames, long tasks and (with a watched element) marker latencies. */
async function measureWindow(
  app: AppSession,
  pid: number,
  xPid: number | undefined,
  antenna: Antenna,
  sentSince: (from: number) => SentLine[],
  name: string,
  watch: string | null,
  values: Record<string, string>,
  seconds: number,
): Promise<Record<string, unknown>> {
  const watched = watch ?? (Object.keys(values).length > 0 ? "body" : null);
  const install = await app.driver.executeScript<{ longTaskApi: boolean; clockSkewMs: number }>(INSTALL_PROBE, watched ?? "body", values);
  const cpu0 = treeCpuSeconds(pid);
  const byProcess0 = treeCpuByProcess(pid);
  const x0 = xPid ? cpuSeconds(xPid) : 0;
  const t0 = Date.now();
  const sent: { value: string; at: number; tag: string }[] = [];
  let marker = 0;
  const end = t0 + seconds * 1000;
  while (Date.now() < end) {
    if (watch) {
      const cm = 20000 + 10 * (marker % 5000);
      const shown = watch === N2K_CARD ? `${Math.floor(cm / 100)},${(cm / 10) % 10}` : `depth_cm=${cm} `;
      marker++;
      const tag = `bench=${marker}`;
      await app.driver.executeScript(
        `window.__benchProbe.expect = arguments[0]; window.__benchProbe.expectTag = arguments[1];`,
        shown,
        tag,
      );
      const at = Date.now();
      await antenna.command(`send SL N2K_STATUS depth_valid=1 depth_cm=${cm} ${tag}`);
      sent.push({ value: shown, at, tag });
    }
    await delay(600 + Math.random() * 400);
  }
  const wall = (Date.now() - t0) / 1000;
  const cpu1 = treeCpuSeconds(pid);
  const byProcess1 = treeCpuByProcess(pid);
  const cpuByProcess: Record<string, number | null> = {};
  for (const [comm, seconds] of Object.entries(byProcess1))
    cpuByProcess[comm] = round(((seconds - (byProcess0[comm] ?? 0)) / ((Date.now() - t0) / 1000)) * 100);
  const x1 = xPid ? cpuSeconds(xPid) : 0;
  const probe = await app.driver.executeScript<ProbeResult>(READ_PROBE);

  // Page times are on the page's clock; Date.now() in the page and here read
  // the same system clock, so only the page's own offset is corrected. A
  // marker is timed from when the antenna wrote its last byte (its trace),
  // else from when it was asked to send it.
  const lines = sentSince(t0);
  const wroteAt = new Map<string, number>();
  for (const l of lines) {
    const tag = / (bench=\d+)$/.exec(l.line)?.[1];
    if (tag) wroteAt.set(tag, l.at);
  }
  const latencies: number[] = [];
  // Where a marker's time goes: antenna to the page (serial read, the host's
  // hold, the evaluation), page to the document (the page's pacing and the
  // redraw), document to the frame that painted it.
  const stages = { toPage: [] as number[], toDocument: [] as number[], toFrame: [] as number[] };
  let missed = 0;
  for (const s of sent) {
    const seen = probe.seen[s.value];
    if (!seen?.frame) {
      missed++;
      continue;
    }
    const wrote = wroteAt.get(s.tag) ?? s.at;
    latencies.push(seen.frame + install.clockSkewMs - wrote);
    const arrived = probe.arrived[s.tag];
    if (arrived !== undefined && wroteAt.has(s.tag)) {
      stages.toPage.push(arrived + install.clockSkewMs - wrote);
      stages.toDocument.push(seen.dom - arrived);
      stages.toFrame.push(seen.frame - seen.dom);
    }
  }
  // The antenna's own values: each change the antenna sent, until the screen
  // showed it or a newer one; and how many of them the screen showed itself.
  const valueRows: Record<string, unknown> = {};
  for (const [value, changes] of Object.entries(probe.changes ?? {})) {
    const epochs = value === "heading" ? headingEpochs(lines) : rollEpochs(lines);
    const shown = changes.map((c) => ({ text: c.text, frame: c.frame === null ? null : c.frame + install.clockSkewMs }));
    const r = streamLatency(epochs, shown.slice(1));
    valueRows[value] = {
      latencyP50Ms: round(percentile(r.latenciesMs, 50)),
      latencyP95Ms: round(percentile(r.latenciesMs, 95)),
      shown: r.shown,
      sentChanges: r.latenciesMs.length,
      unmatched: r.unmatched,
      valueLatencyRunsMs: r.latenciesMs.map((l) => round(l, 0)),
    };
  }
  const tasks = probe.longTaskApi ? probe.longTasks : probe.timerLateness;
  return {
    name,
    seconds: round(wall),
    cpuPercentOfOneCore: round(((cpu1 - cpu0) / wall) * 100),
    cpuByProcess,
    xServerCpuPercent: xPid ? round(((x1 - x0) / wall) * 100) : null,
    frames: probe.frames.length,
    frameP50Ms: round(percentile(probe.frames, 50)),
    frameP95Ms: round(percentile(probe.frames, 95)),
    frameP99Ms: round(percentile(probe.frames, 99)),
    frameMaxMs: round(Math.max(0, ...probe.frames)),
    // A frame is on time when the next one follows at the next refresh: the
    // interval between two frames is a whole number of refresh periods, so a
    // frame whose work overran its 16.7 ms shows as a gap of two or more.
    framesOnTimePercent: probe.frames.length
      ? round((100 * probe.frames.filter((f) => f < 1.5 * REFRESH_MS).length) / probe.frames.length)
      : null,
    longTaskSource: probe.longTaskApi ? "PerformanceObserver longtask" : "10 ms timer lateness",
    longTasksOver50Ms: tasks.filter((t) => t > 50).length,
    longestTaskMs: round(Math.max(0, ...tasks)),
    markers: sent.length,
    markersMissed: missed,
    latencyP50Ms: round(percentile(latencies, 50)),
    latencyP95Ms: round(percentile(latencies, 95)),
    latencyRunsMs: latencies.map((l) => round(l, 0)),
    latencyStagesMs: {
      antennaToPage: round(median(stages.toPage)),
      pageToDocument: round(median(stages.toDocument)),
      documentToFrame: round(median(stages.toFrame)),
    },
    values: valueRows,
  };
}
