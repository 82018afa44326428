// The long soak of the real program (`make bench-soak`, not part of the test
// command): the simulated antenna saturates its 921600-baud link while a
// real caster (str2str) streams corrections through the program to the
// antenna, for SOAK_MINUTES (60 unless told). Followed all along:
//
//   memory       the anonymous memory (what the processes allocated), the
//                private memory and the proportional set size (PSS) of
//                the program and every WebKit process it started, sampled
//                every SOAK_SAMPLE_SECONDS; their slopes (least squares) after
//                the first SOAK_SETTLE_MINUTES, over all samples and through
//                the lowest of each 5 minutes (see treeMemory)
//   corrections  every frame the caster served (seen by a client of the
//                bench's own) against the frames the antenna received whole
//                and with a good CRC, and the antenna's bad frames and
//                sequence gaps
//   long tasks   the page's main thread held for over 50 ms (the engine's
//                long-task entries, else the lateness of a 10 ms timer),
//                counted minute by minute on the dashboard. Each timer late
//                by over 50 ms is set beside what the scheduler saw of the
//                web process's main thread meanwhile: running, ready but
//                waiting for a CPU (the machine's doing), or asleep while
//                its timer was due (blocked on another thread or process).
//                A wait fails the soak unless waiting for a CPU, and time
//                the hypervisor stole from the thread's CPU, account for
//                all of it but 50 ms, or the thread sat idle in its
//                event loop all through it, or the whole machine stalled
//                (the sampler's own timer was as late, the thread hardly
//                ran); see lateWaitCause.
//
// str2str listens on every interface: scripts/bench-soak.sh runs this in a
// private network namespace. The figures go to $BENCH_OUT/soak.json.

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { Key } from "selenium-webdriver";
import { afterAll, expect, it } from "vitest";
import { NtripObserver, privateNetwork, scanRtcm, Str2StrCaster } from "../app-e2e/caster";
import { Harness, waitFor, type AppSession } from "../app-e2e/harness";
import { Antenna, appPid, delay, INSTALL_PROBE, machine, processTree, READ_PROBE, type ProbeResult } from "./appProbe";
import { lateWaitCause, type LateWait } from "./lateWait";
import { stolenPercent, ThreadScheduleSampler } from "./threadSchedule";

const BUILD = resolve(process.env.STELO_BENCH_BUILD ?? join(__dirname, "../../build-bench"));
const APP = process.env.STELO_SOAK_BINARY ?? join(BUILD, "corvel-stelo-test");
const SIM = join(BUILD, "stelo-sim");
const OUT = resolve(process.env.BENCH_OUT ?? join(BUILD, "bench-out"));
const MINUTES = Number(process.env.SOAK_MINUTES ?? 60);
const SETTLE_MINUTES = Number(process.env.SOAK_SETTLE_MINUTES ?? Math.min(5, MINUTES / 4));
const SAMPLE_SECONDS = Number(process.env.SOAK_SAMPLE_SECONDS ?? 30);
/** Correction bytes a second the caster is fed (a real base station sends 1-3 kB/s). */
const RTCM_BYTES_PER_SECOND = Number(process.env.SOAK_RTCM_BPS ?? 2000);
/**
 * SOAK_PAGE_PROBE=0 leaves the page's probe (timers, frame callbacks, a
 * mutation observer) out: the memory of the page alone, without the long
 * tasks and the node count.
 */
const PAGE_PROBE = process.env.SOAK_PAGE_PROBE !== "0";
const CAPTURE = join(__dirname, "../../tests/data/rtcm/GMSD7_20121014.rtcm3");
const CASTER = { port: 2101, mountPoint: "SOAK", username: "soak", password: "soak-secret" };

/**
 * Growth of the top of the swing of the anonymous memory the soak accepts.
 * On this machine it measured +2.2 MB/h over an hour (-3.6 MB/h over its
 * second half) with the page's objects flat. Keeping 300 bytes of each
 * batch of events the page receives (ten a second) would add 11 MB an hour;
 * keeping 3 bytes of each line from the antenna, 14 MB.
 */
const MAX_KEPT_MB_PER_HOUR = 10;

const round = (n: number, digits = 2) => (Number.isFinite(n) ? Math.round(n * 10 ** digits) / 10 ** digits : null);

/** Least-squares slope of y over x. */
export function slope(points: { x: number; y: number }[]): number {
  const n = points.length;
  if (n < 2) return NaN;
  const mx = points.reduce((s, p) => s + p.x, 0) / n;
  const my = points.reduce((s, p) => s + p.y, 0) / n;
  let num = 0;
  let den = 0;
  for (const p of points) {
    num += (p.x - mx) * (p.y - my);
    den += (p.x - mx) ** 2;
  }
  return den === 0 ? NaN : num / den;
}

/**
 * The lowest or the highest point of each window of `windowX`. The engine's
 * collector swings the web process's memory by tens of MB every few
 * seconds, and a sample lands anywhere in that swing. The lowest in a window
 * sits near the level left after a collection; the highest near the level
 * reached before one. Kept memory raises both; memory the allocator keeps
 * for reuse instead of handing it back raises only the lowest.
 */
export function extremePerWindow(
  points: { x: number; y: number }[],
  windowX: number,
  extreme: "lowest" | "highest",
): { x: number; y: number }[] {
  const better = (a: number, b: number) => (extreme === "lowest" ? a < b : a > b);
  const windows = new Map<number, { kept: { x: number; y: number }; count: number }>();
  for (const p of points) {
    const key = Math.floor(p.x / windowX);
    const window = windows.get(key);
    if (!window) windows.set(key, { kept: p, count: 1 });
    else {
      window.count++;
      if (better(p.y, window.kept.y)) window.kept = p;
    }
  }
  // A window with only a sample or two (the last one, cut by the end) has no
  // extreme worth the name.
  return [...windows.values()]
    .filter((w) => w.count >= 3)
    .map((w) => w.kept)
    .sort((a, b) => a.x - b.x);
}

/**
 * Memory of the program and every process below it, MB:
 *  - the proportional set size (shared pages split between the processes
 *    that map them);
 *  - the private memory (pages no other process maps). It counts library
 *    pages too, and those move between shared and private as other programs
 *    with the same libraries start and end, or as the kernel reclaims a
 *    process's copy: when one WebKit program ended beside the soak, 20 MB of
 *    the web engine's library turned private in the web process at once;
 *  - the anonymous memory: pages the processes allocated (heaps, the
 *    engine's collector, stacks). No library page is in it, so this is what
 *    a leak grows, and the one to judge the slope by.
 */
interface TreeMemory {
  pssMb: number;
  privateMb: number;
  anonymousMb: number;
  /** Private memory of each process. */
  byProcess: Record<string, number>;
  anonymousByProcess: Record<string, number>;
}

function treeMemory(root: number): TreeMemory {
  const kb = { pss: 0, private: 0, anonymous: 0 };
  const byProcess: Record<string, number> = {};
  const anonymousByProcess: Record<string, number> = {};
  const addMb = (to: Record<string, number>, name: string, kB: number) => (to[name] = Math.round(((to[name] ?? 0) + kB / 1024) * 10) / 10);
  for (const p of processTree(root)) {
    let text = "";
    try {
      text = readFileSync(`/proc/${p.pid}/smaps_rollup`, "utf8");
    } catch {
      continue;
    }
    const field = (name: string) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0);
    const own = field("Private_Clean") + field("Private_Dirty");
    kb.pss += field("Pss");
    kb.private += own;
    kb.anonymous += field("Anonymous");
    addMb(byProcess, p.comm, own);
    addMb(anonymousByProcess, p.comm, field("Anonymous"));
  }
  const mb = (kB: number) => Math.round(kB / 102.4) / 10;
  return { pssMb: mb(kb.pss), privateMb: mb(kb.private), anonymousMb: mb(kb.anonymous), byProcess, anonymousByProcess };
}

let harness: Harness | undefined;
let antenna: Antenna | undefined;
let caster: Str2StrCaster | undefined;
afterAll(async () => {
  await harness?.stop();
  antenna?.stop();
  caster?.stop();
});

interface RtcmCounts {
  good: number;
  bad: number;
  goodBytes: number;
  seqGaps: number;
}

async function antennaStatus(): Promise<{ rtcm: RtcmCounts; sent: { lines: number; bytes: number; discardedBytes: number } }> {
  return JSON.parse(await antenna!.command("status"));
}

async function typeInto(app: AppSession, css: string, text: string): Promise<void> {
  await waitFor(app, `!!document.querySelector(${JSON.stringify(css)})`);
  const input = await app.driver.executeScript<import("selenium-webdriver").WebElement>(
    `return document.querySelector(arguments[0]);`,
    css,
  );
  await input.click();
  await input.sendKeys(Key.chord(Key.CONTROL, "a"));
  await input.sendKeys(Key.BACK_SPACE, text);
  await waitFor(app, `document.querySelector(${JSON.stringify(css)}).value === ${JSON.stringify(text)}`, 5_000);
}

const clickText = (app: AppSession, css: string, text: string) =>
  app.driver.executeScript(
    `const e = [...document.querySelectorAll(arguments[0])].find((x) => x.textContent.includes(arguments[1])); if (!e) throw new Error("no " + arguments[1]); e.click();`,
    css,
    text,
  );

/**
 * Late waits that were the page's own work: neither explained by the page
 * thread's time waiting for a CPU (other work on the machine), nor spent
 * with the thread idle in its event loop (asleep in poll at every sample,
 * running under 50 ms in all: no task ran long, so input would have been
 * handled at once), nor a stall of the whole machine. A wait no sample
 * covered counts against the page.
 */
function pageLongTasks(waits: LateWait[]): LateWait[] {
  return waits.filter((w) => lateWaitCause(w) === null);
}

it.skipIf(!privateNetwork())("soak: saturated link and a correction stream", { timeout: (MINUTES + 15) * 60_000 }, async () => {
  const frames = scanRtcm(new Uint8Array(readFileSync(CAPTURE))).frames;
  antenna = new Antenna(SIM);
  await antenna.start(["--burst", "--rate", "20", "--baud", "921600", "--turn-period", "60", "--rtk-timeout", "30"]);
  caster = new Str2StrCaster(CASTER);
  await caster.start();
  harness = new Harness();
  await harness.start({ STELO_EXTRA_PORTS: antenna.link });
  const app = await harness.open(APP);
  const pid = appPid(harness);
  const go = (screen: string) =>
    app.driver.executeScript(
      `document.querySelector(arguments[0]).click();`,
      screen === "connection" ? ".conn-pill" : `.nav-item[data-screen="${screen}"]`,
    );

  // The link at 921600 baud.
  await waitFor(app, `!!document.querySelector(".conn-pill")`);
  await go("connection");
  await waitFor(app, `!!document.querySelector("#baud-rate")`);
  await app.driver.executeScript(
    "const s = document.querySelector('#baud-rate'); s.value = '921600'; s.dispatchEvent(new Event('change', { bubbles: true }));",
  );
  await waitFor(app, `[...document.querySelectorAll(".device-name")].some((e) => e.textContent.includes(${JSON.stringify(antenna.link)}))`);
  await clickText(app, ".device-name", antenna.link);
  await waitFor(app, `document.querySelector(".conn-pill").textContent.trim() === "CONNECTED"`);

  // The correction stream from the caster.
  await go("rtk");
  await waitFor(app, `!!document.querySelector(".provider-select")`);
  await app.driver.executeScript(
    "const s = document.querySelector('.provider-select'); s.value = 'custom'; s.dispatchEvent(new Event('change', { bubbles: true }));",
  );
  await typeInto(app, "#rtk-host", "127.0.0.1");
  await typeInto(app, "#rtk-port", String(CASTER.port));
  await typeInto(app, "#rtk-mount", CASTER.mountPoint);
  await typeInto(app, "#rtk-user", CASTER.username);
  await typeInto(app, "#rtk-password", CASTER.password);
  await clickText(app, ".btn", "START STREAM");
  await waitFor(
    app,
    `[...document.querySelectorAll(".metric")].some((e) => e.textContent.toUpperCase().startsWith("CORRECTIONS RECEIVED"))`,
  );
  const observer = await NtripObserver.open(CASTER);
  await delay(500);
  const before = await antennaStatus();

  // Whole frames of the capture, over and over, at the chosen rate.
  let feeding = true;
  let fedFrames = 0;
  const feeder = (async () => {
    const tickMs = 250;
    const perTick = (RTCM_BYTES_PER_SECOND * tickMs) / 1000;
    let i = 0;
    while (feeding) {
      const batch: Uint8Array[] = [];
      let size = 0;
      while (size < perTick) {
        const f = frames[i++ % frames.length];
        batch.push(f);
        size += f.length;
      }
      fedFrames += batch.length;
      await caster!.feed(new Uint8Array(Buffer.concat(batch)), size, tickMs);
    }
  })();

  await go("dashboard");
  const started = Date.now();
  const minutesSince = () => (Date.now() - started) / 60_000;
  const memory: ({ minutes: number } & TreeMemory)[] = [];
  const sample = () => memory.push({ minutes: round(minutesSince())!, ...treeMemory(pid) });
  sample();
  const longTasks: {
    minute: number;
    over50: number;
    longestMs: number;
    loadAverage: number;
    stolenPercent: number;
    domNodes: number | null;
  }[] = [];
  let procStat = readFileSync("/proc/stat", "utf8");
  // Every wait over 50 ms, with the page thread's run and run-queue wait
  // over it (null when the samples do not cover it).
  const lateWaits: (LateWait & { minute: number; spanMs: number | null; cause: string | null })[] = [];
  const webProcess = processTree(pid).find((p) => p.comm.startsWith("WebKitWebProces"));
  const schedule = webProcess ? new ThreadScheduleSampler(webProcess.pid) : undefined;
  schedule?.start();
  let longTaskSource = "";
  const end = started + MINUTES * 60_000;
  while (Date.now() < end) {
    if (PAGE_PROBE) {
      // No element to watch: the soak marks no values, and a mutation
      // observer over the whole page would weigh on the memory it measures.
      const install = await app.driver.executeScript<{ longTaskApi: boolean }>(INSTALL_PROBE, null);
      longTaskSource = install.longTaskApi ? "PerformanceObserver longtask" : "10 ms timer lateness";
    } else longTaskSource = "none (SOAK_PAGE_PROBE=0)";
    const windowEnd = Math.min(end, Date.now() + 60_000);
    while (Date.now() < windowEnd) {
      await delay(Math.min(SAMPLE_SECONDS * 1000, windowEnd - Date.now()));
      sample();
    }
    const probe = PAGE_PROBE ? await app.driver.executeScript<ProbeResult>(READ_PROBE) : null;
    const tasks = !probe ? [] : probe.longTaskApi ? probe.longTasks : probe.timerLateness;
    if (probe && !probe.longTaskApi) {
      probe.timerLateness.forEach((late, i) => {
        if (late <= 50) return;
        const at = probe.timerLateAt[i];
        const seen = schedule?.between(at - late, at) ?? null;
        const wait: LateWait = {
          lateMs: round(late, 1)!,
          runMs: seen && round(seen.runMs, 1),
          waitMs: seen && round(seen.waitMs, 1),
          calls: seen && seen.calls,
          stolenMs: seen && round(seen.stolenMs, 1),
          samplerLateMs: seen && round(Math.max(0, seen.longestGapMs - schedule!.periodMs), 1),
        };
        lateWaits.push({ minute: round(minutesSince(), 1)!, spanMs: seen && round(seen.spanMs, 0), ...wait, cause: lateWaitCause(wait) });
      });
    }
    // The machine's load beside each minute: on a shared machine a late
    // timer may be the scheduler's doing rather than the page's.
    const loadAverage = Number(readFileSync("/proc/loadavg", "utf8").split(" ")[0]);
    const procStatNow = readFileSync("/proc/stat", "utf8");
    const stolen = stolenPercent(procStat, procStatNow);
    procStat = procStatNow;
    longTasks.push({
      minute: round(minutesSince(), 1)!,
      over50: tasks.filter((t) => t > 50).length,
      longestMs: round(Math.max(0, ...tasks), 1)!,
      loadAverage,
      stolenPercent: round(stolen, 1)!,
      domNodes: probe?.nodes ?? null,
    });
    const last = memory.at(-1)!;
    console.log(
      `soak ${round(minutesSince(), 1)} min: PSS ${last.pssMb} MB, private ${last.privateMb} MB, anonymous ${last.anonymousMb} MB, longest task ${longTasks.at(-1)!.longestMs} ms, ${longTasks.at(-1)!.domNodes ?? "?"} nodes`,
    );
  }

  schedule?.stop();
  // str2str holds back the tail of its input until more comes: zeros (no
  // preamble in them) push it through; then the antenna catches up.
  feeding = false;
  await feeder;
  await caster.feed(new Uint8Array(2048), 1024, 200);
  let final = await antennaStatus();
  for (let waited = 0; waited < 30_000; waited += 500) {
    await delay(500);
    const served = scanRtcm(observer.received()).frames.length;
    final = await antennaStatus();
    if (final.rtcm.good - before.rtcm.good >= served) break;
  }
  const served = scanRtcm(observer.received());
  observer.close();
  const status = await app.driver.executeScript<string>(`return document.querySelector(".conn-pill").textContent.trim();`);

  const after = memory.filter((m) => m.minutes >= SETTLE_MINUTES);
  const settled = (value: (m: (typeof memory)[number]) => number) => after.map((m) => ({ x: m.minutes / 60, y: value(m) }));
  // Each slope also through the lowest and the highest sample of each 5
  // minutes: the bottom and the top of the collector's swing.
  const perWindow = (value: (m: (typeof memory)[number]) => number, extreme: "lowest" | "highest") =>
    extremePerWindow(settled(value), 5 / 60, extreme);
  const lowestPrivate = perWindow((m) => m.privateMb, "lowest");
  const lowestAnonymous = perWindow((m) => m.anonymousMb, "lowest");
  const highestAnonymous = perWindow((m) => m.anonymousMb, "highest");
  const slopesByProcess = (of: (m: (typeof memory)[number]) => Record<string, number>) =>
    Object.fromEntries(Object.keys(of(memory.at(-1)!)).map((name) => [name, round(slope(settled((m) => of(m)[name] ?? 0)))]));
  const result = {
    machine: machine(),
    minutes: round(minutesSince(), 1),
    settleMinutes: SETTLE_MINUTES,
    link: {
      baud: 921600,
      linesSent: final.sent.lines - before.sent.lines,
      bytesSent: final.sent.bytes - before.sent.bytes,
      discardedBytes: final.sent.discardedBytes,
      connection: status,
    },
    memory: {
      pssFirstMb: memory[0].pssMb,
      pssLastMb: memory.at(-1)!.pssMb,
      pssSlopeMbPerHour: round(slope(settled((m) => m.pssMb))),
      privateFirstMb: memory[0].privateMb,
      privateAtSettleMb: after[0]?.privateMb ?? null,
      privateLastMb: memory.at(-1)!.privateMb,
      privateMaxMb: Math.max(...memory.map((m) => m.privateMb)),
      privateSlopeMbPerHour: round(slope(settled((m) => m.privateMb))),
      privateLowestSlopeMbPerHour: round(slope(lowestPrivate)),
      privateLowestPer5MinutesMb: lowestPrivate.map((p) => p.y),
      privateSlopeMbPerHourByProcess: slopesByProcess((m) => m.byProcess),
      anonymousFirstMb: memory[0].anonymousMb,
      anonymousAtSettleMb: after[0]?.anonymousMb ?? null,
      anonymousLastMb: memory.at(-1)!.anonymousMb,
      anonymousSlopeMbPerHour: round(slope(settled((m) => m.anonymousMb))),
      anonymousLowestSlopeMbPerHour: round(slope(lowestAnonymous)),
      anonymousLowestPer5MinutesMb: lowestAnonymous.map((p) => p.y),
      anonymousHighestSlopeMbPerHour: round(slope(highestAnonymous)),
      anonymousHighestPer5MinutesMb: highestAnonymous.map((p) => p.y),
      anonymousSlopeMbPerHourByProcess: slopesByProcess((m) => m.anonymousByProcess),
      samples: memory,
    },
    corrections: {
      fedFrames,
      servedFrames: served.frames.length,
      servedBytes: served.frames.reduce((n, f) => n + f.length, 0),
      antennaGoodFrames: final.rtcm.good - before.rtcm.good,
      antennaGoodBytes: final.rtcm.goodBytes - before.rtcm.goodBytes,
      antennaBadFrames: final.rtcm.bad - before.rtcm.bad,
      antennaSeqGaps: final.rtcm.seqGaps - before.rtcm.seqGaps,
    },
    longTasks: {
      source: longTaskSource,
      over50Ms: longTasks.reduce((n, w) => n + w.over50, 0),
      longestMs: Math.max(0, ...longTasks.map((w) => w.longestMs)),
      // Waits over 50 ms that were the page's own work (see pageLongTasks).
      pageBusyOver50Ms: pageLongTasks(lateWaits).length,
      lateWaits,
      // Nodes in the document, first and last minute: a page that keeps
      // adding them grows the engine's memory, not the script heap.
      domNodesFirst: longTasks[0]?.domNodes ?? null,
      domNodesLast: longTasks.at(-1)?.domNodes ?? null,
      byMinute: longTasks,
    },
  };
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, "soak.json"), JSON.stringify(result, null, 2));
  const { samples: _s, ...memorySummary } = result.memory;
  console.log(JSON.stringify({ ...result, memory: memorySummary, longTasks: { ...result.longTasks, byMinute: undefined } }, null, 2));

  expect(status).toBe("CONNECTED");
  expect(result.corrections.antennaGoodFrames).toBe(result.corrections.servedFrames);
  expect(result.corrections.antennaBadFrames).toBe(0);
  expect(result.corrections.antennaSeqGaps).toBe(0);
  if (longTaskSource.startsWith("PerformanceObserver")) expect(result.longTasks.over50Ms).toBe(0);
  else if (PAGE_PROBE) expect(result.longTasks.pageBusyOver50Ms).toBe(0);
  // Kept memory raises the top of the collector's swing. The top still
  // climbs over the first 15 minutes, so only a soak of about an hour (ten
  // windows after the settling minutes) is judged.
  if (highestAnonymous.length >= 10) expect(result.memory.anonymousHighestSlopeMbPerHour).toBeLessThan(MAX_KEPT_MB_PER_HOUR);
});
