// Gathers the figures of one `make bench` run into one table: each measure
// of the application beside its reference, their ratio and the goal; then
// keeps them in bench/results/latest.json and appends them to
// bench/results/history.jsonl, and shows the change since the previous run
// of the same kind (quick or full) so a regression stands out.
//
//   node bench/report.mjs <folder of the run's JSON files>

import { appendFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { execSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const runDir = process.argv[2];
if (!runDir || !existsSync(runDir)) {
  // Without a run's figures the table would be empty, and it would replace
  // the record of the last real run.
  console.error("usage: node bench/report.mjs <folder of the run's JSON files>");
  process.exit(2);
}
const resultsDir = join(here, "results");
const quick = process.env.BENCH_QUICK === "1";

function load(name) {
  const path = join(runDir, name);
  if (!existsSync(path)) return null;
  try {
    return JSON.parse(readFileSync(path, "utf8"));
  } catch {
    return null;
  }
}

function median(values) {
  const s = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (s.length === 0) return NaN;
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// Google Benchmark JSON: the median aggregate when repetitions ran, else the
// median of the plain runs.
function gbench(file, name, field) {
  const data = load(file);
  if (!data) return NaN;
  const runs = (data.benchmarks ?? []).filter((b) => b.run_name === name || b.run_name.startsWith(`${name}/`));
  const agg = runs.find((b) => b.aggregate_name === "median");
  if (agg) return agg[field];
  return median(runs.filter((b) => b.run_type !== "aggregate" && !b.error_occurred).map((b) => b[field]));
}

function vitestMedianMs(file, name) {
  const data = load(file);
  if (!data) return NaN;
  for (const f of data.files ?? [])
    for (const g of f.groups ?? []) for (const b of g.benchmarks ?? []) if (b.name.startsWith(name)) return b.median;
  return NaN;
}

const rows = [];
function row(r) {
  const ratio = Number.isFinite(r.app) && Number.isFinite(r.ref) && r.ref !== 0 ? r.app / r.ref : NaN;
  let met = null;
  if (r.goal) met = Number.isFinite(r.app) ? r.goal.test(r.app, ratio) : false;
  rows.push({ ...r, ratio, goalText: r.goal?.text ?? "", met, goal: undefined });
}
const higherThanRef = { text: "ahead of ref", test: (_, ratio) => ratio > 1 };
const withinTenPercent = { text: "≤ 1.10 × ref", test: (_, ratio) => ratio <= 1.1 };
const withinFivePercent = { text: "≤ 1.05 × ref", test: (_, ratio) => ratio <= 1.05 };
const below = (limit, unit) => ({ text: `< ${limit} ${unit}`, test: (v) => v < limit });
const atMost = (limit, unit) => ({ text: `≤ ${limit} ${unit}`, test: (v) => v <= limit });
const atLeast = (limit, unit) => ({ text: `≥ ${limit} ${unit}`, test: (v) => v >= limit });

// ---- decoder
const nodeDecoders = load("decoder-node.json");
const nodeDecoder = nodeDecoders?.TelemetryDecoder?.mbPerS ?? NaN;
const nodeSimple = nodeDecoders?.["nmea-simple"]?.mbPerS ?? NaN;
const gpsdecode = nodeDecoders?.gpsdecode?.mbPerS ?? NaN;
row({ id: "decoder.node.gpsdecode", area: "Decoder", measure: "TelemetryDecoder in Node, 1024-char chunks", unit: "MB/s",
  app: nodeDecoder, refName: "gpsdecode (C)", ref: gpsdecode, goal: higherThanRef });
row({ id: "decoder.node.nmea-simple", area: "Decoder", measure: "TelemetryDecoder in Node", unit: "MB/s",
  app: nodeDecoder, refName: "nmea-simple (Node)", ref: nodeSimple, goal: higherThanRef });
const engine = load("app-engine.json");
const engineDecoder = engine?.decoder?.mbPerS ?? NaN;
row({ id: "decoder.webkit.nmea-simple", area: "Decoder", measure: "TelemetryDecoder in the app's WebKitGTK page", unit: "MB/s",
  app: engineDecoder, refName: "nmea-simple (same page)", ref: engine?.["nmea-simple"]?.mbPerS ?? NaN, goal: higherThanRef });
row({ id: "decoder.webkit.gpsdecode", area: "Decoder", measure: "TelemetryDecoder in the app's WebKitGTK page", unit: "MB/s",
  app: engineDecoder, refName: "gpsdecode (C)", ref: gpsdecode, goal: higherThanRef });

// ---- corrections
const LINK_MBPS = 921600 / 10 / 1e6;
for (const [capture, label] of [
  ["GMSD7_msm7", "GMSD7 (MSM7)"],
  ["testglo_prompt_text", "testglo (with text)"],
  ["rtcm3_2_caster", "rtcm3.2 caster log"],
  ["zed_f9t_with_ubx", "ZED-F9T (with UBX)"],
]) {
  row({ id: `rtcm.framing.${capture}`, area: "Corrections", measure: `Frame extraction + CRC-24Q, ${label}`, unit: "MB/s",
    app: gbench("rtcm_framing.json", `extract_capture/${capture}`, "bytes_per_second") / 1e6,
    refName: "921600-baud link", ref: LINK_MBPS, goal: higherThanRef });
}
const latencyApp = gbench("correction_relay.json", "relay_latency/stelo", "p50_us") / 1000;
const latencyRef = gbench("correction_relay.json", "relay_latency/str2str", "p50_us") / 1000;
row({ id: "rtcm.latency.p50", area: "Corrections", measure: "Caster → serial latency, median (pause excluded)", unit: "ms",
  app: latencyApp, refName: "str2str", ref: latencyRef, goal: { text: "≤ ref", test: (_, r) => r <= 1 } });
row({ id: "rtcm.latency.p95", area: "Corrections", measure: "Caster → serial latency, p95", unit: "ms",
  app: gbench("correction_relay.json", "relay_latency/stelo", "p95_us") / 1000, refName: "str2str",
  ref: gbench("correction_relay.json", "relay_latency/str2str", "p95_us") / 1000 });
row({ id: "rtcm.cpu", area: "Corrections", measure: "Relay CPU per MB streamed (whole process)", unit: "ms/MB",
  app: gbench("correction_relay.json", "relay_cpu", "stelo_cpu_ms_per_MB"), refName: "str2str",
  ref: gbench("correction_relay.json", "relay_cpu", "str2str_cpu_ms_per_MB"), goal: withinTenPercent });

// ---- recording and replay
row({ id: "recording.cpu", area: "Recording", measure: "Extra CPU of recording the saturated 921600-baud link", unit: "% of a core",
  app: gbench("recording.json", "recording_cpu", "extra_cpu_percent"), refName: "the link without recording",
  ref: gbench("recording.json", "recording_cpu", "link_cpu_percent"), goal: below(1, "%") });
row({ id: "replay.speed", area: "Recording", measure: "Replay of a 20 Hz session, as fast as possible", unit: "× real time",
  app: gbench("recording.json", "replay_speed", "times_real_time"), refName: "real time", ref: 1, goal: atLeast(50, "×") });

// ---- sharing
row({ id: "sharing.latency.p50", area: "Sharing", measure: "Antenna → TCP client latency, median", unit: "ms",
  app: gbench("sharing.json", "share_latency/stelo", "p50_us") / 1000, refName: "gpsd, same terminal",
  ref: gbench("sharing.json", "share_latency/gpsd", "p50_us") / 1000, goal: { text: "≤ ref", test: (_, r) => r <= 1 } });
row({ id: "sharing.latency.p95", area: "Sharing", measure: "Antenna → TCP client latency, p95", unit: "ms",
  app: gbench("sharing.json", "share_latency/stelo", "p95_us") / 1000, refName: "gpsd, same terminal",
  ref: gbench("sharing.json", "share_latency/gpsd", "p95_us") / 1000, goal: { text: "≤ ref", test: (_, r) => r <= 1 } });
row({ id: "sharing.cpu", area: "Sharing", measure: "Extra CPU of sharing the saturated link with 10 clients, median of 3 turns", unit: "% of a core",
  app: gbench("sharing.json", "share_cpu", "extra_cpu_percent"), refName: "gpsd, same stream and clients (whole process)",
  ref: gbench("sharing.json", "share_cpu", "gpsd_cpu_percent"), goal: below(1, "%") });

row({ id: "export.gpx", area: "Recording", measure: "GPX export of a 1 h 20 Hz recording", unit: "s",
  app: gbench("export.json", "export_hour/format:0", "seconds_per_hour"), refName: "gpsbabel, NMEA to GPX",
  ref: gbench("export.json", "gpsbabel_hour", "seconds_per_hour"), goal: below(2, "s") });
row({ id: "export.kml", area: "Recording", measure: "KML export of a 1 h 20 Hz recording", unit: "s",
  app: gbench("export.json", "export_hour/format:1", "seconds_per_hour"), refName: "gpsbabel, NMEA to GPX",
  ref: gbench("export.json", "gpsbabel_hour", "seconds_per_hour"), goal: below(2, "s") });
row({ id: "export.csv", area: "Recording", measure: "CSV export of a 1 h 20 Hz recording", unit: "s",
  app: gbench("export.json", "export_hour/format:2", "seconds_per_hour"), refName: "gpsbabel, NMEA to GPX",
  ref: gbench("export.json", "gpsbabel_hour", "seconds_per_hour"), goal: below(2, "s") });

row({ id: "statistics.hour", area: "Recording", measure: "Every statistic of a 1 h 20 Hz recording (read whole)", unit: "s",
  app: gbench("export.json", "statistics_hour", "seconds_per_hour"), refName: "CSV export of the same hour",
  ref: gbench("export.json", "export_hour/format:2", "seconds_per_hour") });

// ---- calibration
const FRAME_MS = 1000 / 60;
row({ id: "calibration.fit", area: "Calibration", measure: "Fit of 8000 samples", unit: "ms",
  app: vitestMedianMs("calibration.json", "MagCalibrator.fit"), refName: "one 60 Hz frame", ref: FRAME_MS,
  goal: below(16.7, "ms") });
row({ id: "calibration.add", area: "Calibration", measure: "Taking in 8000 samples, one by one", unit: "ms",
  app: vitestMedianMs("calibration.json", "MagCalibrator.add"), refName: "one 60 Hz frame", ref: FRAME_MS });

// ---- caster's table of sources
row({ id: "sourcetable.host", area: "Corrections", measure: "Host reads a 5000-mountpoint table of sources", unit: "ms",
  app: gbench("sourcetable.json", "parse_5000_mountpoints", "cpu_time"), refName: "one 60 Hz frame", ref: FRAME_MS,
  goal: below(16.7, "ms") });
row({ id: "sourcetable.page", area: "Corrections", measure: "Page reads 5000 mountpoints and sorts them nearest first", unit: "ms",
  app: vitestMedianMs("sourcetable-page.json", "sourcetable read + nearest first"), refName: "one 60 Hz frame", ref: FRAME_MS,
  goal: below(8, "ms") });
row({ id: "sourcetable.filter", area: "Corrections", measure: "Page filters 5000 mountpoints (one keystroke)", unit: "ms",
  app: vitestMedianMs("sourcetable-page.json", "sourcetable filter keystroke"), refName: "one 60 Hz frame", ref: FRAME_MS,
  goal: below(8, "ms") });

// ---- start-up and memory
const startup = load("app-startup.json");
const variant = (name) => startup?.rows?.find((r) => r.name === name);
const app = variant("app");
const floor = variant("floor");
row({ id: "startup.paint", area: "Start-up", measure: "Process start → first paint of the dashboard", unit: "ms",
  app: app?.startupMs ?? NaN, refName: "same shell, one-line page", ref: floor?.startupMs ?? NaN, goal: withinTenPercent });
// Read at the paint from CPU samples taken every 5 ms from outside; the
// second row is when WebDriver's next poll saw it, up to some 50 ms later,
// while the program goes on with its start-up (the floor has none).
row({ id: "startup.cpu", area: "Start-up", measure: "CPU time of all its processes until that paint", unit: "ms",
  app: app?.startupCpuMs ?? NaN, refName: "same shell, one-line page", ref: floor?.startupCpuMs ?? NaN, goal: withinTenPercent });
row({ id: "startup.cpu.seen", area: "Start-up", measure: "CPU time of all its processes until that paint is seen", unit: "ms",
  app: app?.startupCpuSeenMs ?? NaN, refName: "same shell, one-line page", ref: floor?.startupCpuSeenMs ?? NaN });
// Where the start-up goes: the shell and its web process until navigation
// starts (the same program for both), then the page's own steps, each in ms
// after navigation starts; the floor has a paint only.
const steps = (v) => v?.stepsMs ?? {};
row({ id: "startup.navigation", area: "Start-up", measure: "of which process start → navigation start", unit: "ms",
  app: steps(app).navigation ?? NaN, refName: "same shell, one-line page", ref: steps(floor).navigation ?? NaN });
for (const [step, what] of [["evaluated", "the page's script evaluated"], ["preferences", "the host's preferences in"],
  ["committed", "first render committed"]])
  row({ id: `startup.step.${step}`, area: "Start-up", measure: `navigation start → ${what}`, unit: "ms",
    app: steps(app)[step] ?? NaN, refName: "", ref: NaN });
row({ id: "startup.step.paint", area: "Start-up", measure: "navigation start → first paint", unit: "ms",
  app: steps(app).paint ?? NaN, refName: "same shell, one-line page", ref: steps(floor).paint ?? NaN });
row({ id: "memory.10s", area: "Memory", measure: "PSS, program + WebKit processes, 10 s after start", unit: "MB",
  app: app?.pssMb ?? NaN, refName: "same shell, one-line page", ref: floor?.pssMb ?? NaN, goal: withinFivePercent });
// Where the memory is: the anonymous pages (what the processes allocated)
// hold still while other WebKit programs on the machine move the library
// pages' share by tens of MB, so they show a change of the page's own.
row({ id: "memory.10s.anon", area: "Memory", measure: "of which anonymous (allocated), all processes", unit: "MB",
  app: app?.anonMb ?? NaN, refName: "same shell, one-line page", ref: floor?.anonMb ?? NaN });
const kinds = (m) => (m ? `anon ${m.anonMb}, file ${m.fileMb}, shm ${m.shmemMb}` : "—");
function memoryByProcess(idPrefix, when, byProcess) {
  for (const name of Object.keys(byProcess ?? {}))
    row({ id: `${idPrefix}.${name}`, area: "Memory",
      measure: `${when}, ${name}: PSS (MB: ${kinds(byProcess[name])}; floor: ${kinds(floor?.byProcess?.[name])})`,
      unit: "MB", app: byProcess[name].pssMb, refName: "same shell, one-line page", ref: floor?.byProcess?.[name]?.pssMb ?? NaN });
}
memoryByProcess("memory.10s", "10 s after start", app?.byProcess);
for (const v of startup?.rows ?? []) {
  if (v.name === "app" || v.name === "floor") continue;
  const setting = v.name.replace(/^app, /, "");
  // One launch each: CPU time says more than wall time on a busy machine.
  row({ id: `setting.${setting}.startupCpu`, area: "WebKit setting", measure: `${setting}: CPU time to first paint`,
    unit: "ms", app: v.startupCpuMs, refName: "app as shipped", ref: app?.startupCpuMs ?? NaN });
  row({ id: `setting.${setting}.pss`, area: "WebKit setting", measure: `${setting}: PSS at 10 s`, unit: "MB",
    app: v.pssMb, refName: "app as shipped", ref: app?.pssMb ?? NaN });
}

// ---- live stream
// Sessions: the program as shipped and the earlier design (fixed 100 ms
// delivery and redraw), each at the antenna's normal load and saturated, in
// the same run; a full run adds a setting variant and the memory soak.
const stream = load("app-stream.json");
const sessions = stream?.sessions ?? [];
const sessionLabel = (session) => {
  const variant = session.name === "app" ? "" : session.name.replace(/^app, /, "");
  const loadName = session.load === "normal" ? "normal" : "";
  return [variant, loadName].filter(Boolean).join(", ");
};
const previousOf = (session) =>
  sessions.find((s) => s.name === "app, previous design" && (s.load ?? "saturated") === (session.load ?? "saturated") && s.windows.length > 0);
const latencyGoals = { median: atMost(25, "ms"), p95: atMost(50, "ms") };
// What each screen's latency is judged by: the heading, the horizon (its roll,
// drawn in the same redraw) and a terminal line.
const GOAL_LATENCY = { dashboard: "heading", attitude: "roll", "terminal (Stelo lines)": "marker" };
for (const session of sessions) {
  const label = sessionLabel(session);
  const prefix = label ? `${label}: ` : "";
  const idPrefix = label ? `stream[${label}]` : "stream";
  const shipped = session.name === "app";
  const saturated = (session.load ?? "saturated") === "saturated";
  const previous = shipped ? previousOf(session) : undefined;
  const idle = session.windows.find((w) => w.name === "dashboard, no link");
  const quiet = session.windows.find((w) => w.probed === false);
  if (quiet && previous) {
    const before = previous.windows.find((w) => w.name === quiet.name);
    row({ id: `${idPrefix}.idle.quiet.cpu`, area: "Live stream", measure: `${prefix}dashboard, no link, nothing measuring in the page: CPU, all app processes (${quiet.seconds} s)`,
      unit: "% core", app: quiet.cpuPercentOfOneCore, refName: "previous design, same run", ref: before?.cpuPercentOfOneCore ?? NaN });
  }
  if (idle && previous) {
    const before = previous.windows.find((w) => w.name === idle.name);
    row({ id: `${idPrefix}.idle.cpu`, area: "Live stream", measure: `${prefix}dashboard, no link: CPU, all app processes`,
      unit: "% core", app: idle.cpuPercentOfOneCore, refName: "previous design, same run", ref: before?.cpuPercentOfOneCore ?? NaN });
  }
  for (const w of session.windows) {
    if (w === idle || w === quiet) continue;
    const screen = w.name;
    const before = previous?.windows.find((p) => p.name === w.name);
    // The seconds right after connecting are shown for what they cost, but
    // the goals are for the stream as it runs on, in the program as shipped
    // (a variant is compared with it, like the start-up variants).
    const goal = (g) => (w.warmup || !shipped ? null : g);
    row({ id: `${idPrefix}.${screen}.cpu`, area: "Live stream", measure: `${prefix}${screen}: CPU, all app processes`,
      unit: "% core", app: w.cpuPercentOfOneCore, refName: "dashboard, no link", ref: idle?.cpuPercentOfOneCore ?? NaN,
      goal: goal(below(25, "%")) });
    if (before)
      row({ id: `${idPrefix}.${screen}.cpu.previous`, area: "Live stream", measure: `${prefix}${screen}: CPU, all app processes, against the previous design`,
        unit: "% core", app: w.cpuPercentOfOneCore, refName: "previous design, same run", ref: before.cpuPercentOfOneCore,
        goal: saturated ? goal({ text: "≤ ref", test: (_, r) => r <= 1 }) : null });
    // "p95 frame time under 16.7 ms" is 95 % of frames done within their
    // refresh period. The interval between frames cannot show it directly:
    // it is never under one period, even on an idle page; a frame that
    // overran shows as an interval of two periods or more instead.
    row({ id: `${idPrefix}.${screen}.framesOnTime`, area: "Live stream",
      measure: `${prefix}${screen}: frames within their 16.7 ms (interval p95 ${w.frameP95Ms} ms, idle ${idle?.frameP95Ms} ms)`,
      unit: "%", app: w.framesOnTimePercent, refName: "dashboard, no link", ref: idle?.framesOnTimePercent ?? NaN,
      goal: goal(atLeast(95, "%")) });
    row({ id: `${idPrefix}.${screen}.longest`, area: "Live stream",
      measure: `${prefix}${screen}: longest task (${w.longTaskSource}); ${w.longTasksOver50Ms} over 50 ms`,
      unit: "ms", app: w.longestTaskMs, refName: "dashboard, no link", ref: idle?.longestTaskMs ?? NaN,
      goal: goal(atMost(50, "ms")) });
    const judged = GOAL_LATENCY[screen];
    if (w.markers > 0) {
      const what = screen.startsWith("terminal") ? "a line" : "a depth marker";
      const st = w.latencyStagesMs;
      const split = st ? `; medians: ${st.antennaToPage} ms to the page, ${st.pageToDocument} ms to the document, ${st.documentToFrame} ms to its frame` : "";
      for (const [which, key] of [["median", "latencyP50Ms"], ["p95", "latencyP95Ms"]])
        row({ id: `${idPrefix}.${screen}.latency${which === "p95" ? ".p95" : ""}`, area: "Live stream",
          measure: `${prefix}${screen}: antenna → screen latency of ${what}, ${which} (${w.markers - w.markersMissed}/${w.markers} seen${which === "median" ? split : ""})`,
          unit: "ms", app: w[key], refName: before ? "previous design, same run" : "one 60 Hz frame", ref: before ? before[key] : FRAME_MS,
          goal: judged === "marker" ? goal(latencyGoals[which]) : null });
    }
    for (const [value, v] of Object.entries(w.values ?? {})) {
      const b = before?.values?.[value];
      const what = value === "heading" ? "the antenna's heading" : "the antenna's roll (horizon)";
      for (const [which, key] of [["median", "latencyP50Ms"], ["p95", "latencyP95Ms"]])
        row({ id: `${idPrefix}.${screen}.${value}.latency${which === "p95" ? ".p95" : ""}`, area: "Live stream",
          measure: `${prefix}${screen}: antenna → screen latency of ${what}, ${which} (${v.sentChanges} changes timed, each until it or a newer one showed)`,
          unit: "ms", app: v[key], refName: b ? "previous design, same run" : "one 60 Hz frame", ref: b ? b[key] : FRAME_MS,
          goal: judged === value ? goal(latencyGoals[which]) : null });
      const share = (x) => (x && x.sentChanges > 0 ? (100 * x.shown) / x.sentChanges : NaN);
      row({ id: `${idPrefix}.${screen}.${value}.shown`, area: "Live stream",
        measure: `${prefix}${screen}: changes of ${what} shown (${v.shown} of ${v.sentChanges} sent, ${v.unmatched} unexplained)`,
        unit: "%", app: share(v), refName: b ? "previous design, same run" : "all", ref: b ? share(b) : 100,
        goal: judged === value ? goal(atLeast(90, "%")) : null });
    }
  }
  const series = session.memory ?? [];
  const soaked = (stream.soakMinutes ?? 0) > 0 && series.length > 2 && series.at(-1).minutes >= 0.9 * stream.soakMinutes;
  if (soaked) {
    const last = series.at(-1);
    const half = series.find((p) => p.minutes >= last.minutes / 2) ?? series[0];
    const peak = series.reduce((a, b) => (b.pssMb > a.pssMb ? b : a));
    row({ id: `${idPrefix}.memory.soak`, area: "Memory",
      measure: `${prefix}PSS after ${last.minutes} min of the stream at ${session.linesPerSecond} lines/s (${series[0].pssMb} MB at its start, peak ${peak.pssMb} MB at ${peak.minutes} min)`,
      unit: "MB", app: last.pssMb, refName: `same run at ${half.minutes} min`, ref: half.pssMb, goal: withinTenPercent });
    if (shipped) {
      row({ id: `${idPrefix}.memory.soak.floor`, area: "Memory", measure: `PSS after ${last.minutes} min of the stream`,
        unit: "MB", app: last.pssMb, refName: "same shell, one-line page", ref: floor?.pssMb ?? NaN, goal: withinTenPercent });
      if (last.anonMb !== undefined) {
        row({ id: `${idPrefix}.memory.soak.anon`, area: "Memory", measure: `of which anonymous (allocated), all processes (${series[0].anonMb} MB at the stream's start)`,
          unit: "MB", app: last.anonMb, refName: "same shell, one-line page", ref: floor?.anonMb ?? NaN });
        memoryByProcess(`${idPrefix}.memory.soak`, `After ${last.minutes} min of the stream`, last.byProcess);
      }
    }
  }
}

// ---- live charts
const chartsCpu = load("app-charts-cpu.json")?.summary ?? {};
const withinTwentyPercent = { text: "≤ 1.20 × ref", test: (_, ratio) => ratio <= 1.2 };
for (const [screen, label] of [["dashboard", "dashboard"], ["gnss", "position screen"]]) {
  row({ id: `charts.cpu.${screen}`, area: "Live charts", measure: `${label}, saturated 921600-baud link: CPU, all app processes, charts on`,
    unit: "% core", app: chartsCpu[`${screen}.charts`] ?? NaN, refName: "same screen, charts off", ref: chartsCpu[`${screen}.noCharts`] ?? NaN,
    goal: withinTwentyPercent });
}
row({ id: "charts.redraw", area: "Live charts", measure: "One redraw of an hour of 20 Hz roll and pitch (1 h window), in the app's page",
  unit: "ms", app: load("app-charts-redraw.json")?.medianMs ?? NaN, refName: "one 60 Hz frame", ref: FRAME_MS, goal: below(4, "ms") });

// ---- the record
function readMachine() {
  const cpuinfo = readFileSync("/proc/cpuinfo", "utf8");
  return {
    cores: (cpuinfo.match(/^processor\s*:/gm) ?? []).length,
    model: /^model name\s*:\s*(.*)$/m.exec(cpuinfo)?.[1]?.trim() ?? "unknown",
    memoryGb: Math.round(Number(/^MemTotal:\s+(\d+)/m.exec(readFileSync("/proc/meminfo", "utf8"))?.[1] ?? 0) / 104857.6) / 10,
    loadAverage: readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).map(Number),
    kernel: readFileSync("/proc/sys/kernel/osrelease", "utf8").trim(),
  };
}
let commit = "";
try {
  commit = execSync("git rev-parse --short HEAD", { cwd: here, encoding: "utf8" }).trim();
  if (execSync("git status --porcelain --untracked-files=no", { cwd: here, encoding: "utf8" }).trim()) commit += "+changes";
} catch {
  /* not a checkout */
}
let webkit = "";
try {
  webkit = execSync("pkg-config --modversion webkit2gtk-4.1", { encoding: "utf8" }).trim();
} catch {
  /* unknown */
}

const record = {
  date: new Date().toISOString(),
  mode: quick ? "quick" : "full",
  commit,
  machine: { ...readMachine(), startLoadAverage: (process.env.BENCH_START_LOAD ?? "").split(" ").filter(Boolean).map(Number) },
  webkitgtk: webkit,
  rows: rows.map((r) => ({
    id: r.id, area: r.area, measure: r.measure, unit: r.unit,
    app: Number.isFinite(r.app) ? r.app : null, reference: r.refName, ref: Number.isFinite(r.ref) ? r.ref : null,
    ratio: Number.isFinite(r.ratio) ? r.ratio : null, goal: r.goalText || null, met: r.met,
  })),
};

mkdirSync(resultsDir, { recursive: true });
const historyPath = join(resultsDir, "history.jsonl");
const previous = existsSync(historyPath)
  ? readFileSync(historyPath, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)).filter((r) => r.mode === record.mode).at(-1)
  : undefined;
const before = new Map((previous?.rows ?? []).map((r) => [r.id, r.app]));

// ---- the table
const fmt = (n) => {
  if (n === null || n === undefined || !Number.isFinite(n)) return "—";
  const a = Math.abs(n);
  return a >= 100 ? n.toFixed(0) : a >= 10 ? n.toFixed(1) : a >= 1 ? n.toFixed(2) : n.toFixed(3);
};
const table = record.rows.map((r) => {
  const prev = before.get(r.id);
  const change = Number.isFinite(prev) && Number.isFinite(r.app) && prev !== 0 ? ((r.app - prev) / Math.abs(prev)) * 100 : NaN;
  return [
    r.area, r.measure, `${fmt(r.app)} ${r.unit}`, r.reference ? `${fmt(r.ref)} ${r.unit}` : "", r.reference ?? "",
    r.ratio === null ? "—" : `${fmt(r.ratio)}×`, r.goal ?? "", r.met === null ? "" : r.met ? "yes" : "NO",
    Number.isFinite(change) ? `${change >= 0 ? "+" : ""}${change.toFixed(0)} %` : "",
  ];
});
const header = ["Area", "Measure", "App", "Reference", "Reference is", "Ratio", "Goal", "Met", "vs last"];
const widths = header.map((h, i) => Math.max(h.length, ...table.map((r) => r[i].length)));
const line = (cells) => cells.map((c, i) => (i >= 2 && i <= 5 ? c.padStart(widths[i]) : c.padEnd(widths[i]))).join("  ");
const m = record.machine;
console.log("");
console.log(`Corvel Stelo benchmarks, ${record.mode} run, ${record.date}, ${record.commit || "no commit"}`);
console.log(`Machine: ${m.cores} cores, ${m.model}, ${m.memoryGb} GB, load ${m.startLoadAverage.join(" ") || "?"} at start, ${m.loadAverage.join(" ")} at end; WebKitGTK ${webkit}`);
if (previous) console.log(`Compared with the previous ${record.mode} run of ${previous.date} (${previous.commit}, ${previous.machine.cores} cores, ${previous.machine.model})`);
console.log("");
console.log(line(header));
console.log(widths.map((w) => "-".repeat(w)).join("  "));
for (const r of table) console.log(line(r));
const failed = record.rows.filter((r) => r.met === false).length;
const judged = record.rows.filter((r) => r.met !== null).length;
console.log("");
console.log(`${judged - failed} of ${judged} goals met. Figures are medians; the machine is shared, so read ratios, not absolutes.`);

if (process.env.BENCH_RECORD !== "0") {
  writeFileSync(join(resultsDir, "latest.json"), `${JSON.stringify(record, null, 2)}\n`);
  appendFileSync(historyPath, `${JSON.stringify(record)}\n`);
}
