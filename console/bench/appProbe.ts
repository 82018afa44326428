// Measuring the real application from outside and inside: its process tree
// (the program and the WebKit processes it starts) read from /proc, the
// simulated antenna's control socket, and the probes injected into the page.

import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Harness } from "../app-e2e/harness";
import { controlCommand } from "../app-e2e/simulator";

export const delay = (ms: number) => new Promise((r) => setTimeout(r, ms));

export function median(values: number[]): number {
  if (values.length === 0) return NaN;
  const s = [...values].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

/** The value below which p % of the values lie (nearest rank). */
export function percentile(values: number[], p: number): number {
  if (values.length === 0) return NaN;
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
}

interface ProcStat {
  pid: number;
  comm: string;
  ppid: number;
  /** user + system, clock ticks */
  cpuTicks: number;
  /** clock ticks after boot */
  startTicks: number;
}

const TICKS_PER_SECOND = 100;

function readStat(pid: number): ProcStat | null {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const close = text.lastIndexOf(")");
    const comm = text.slice(text.indexOf("(") + 1, close);
    const f = text.slice(close + 2).split(" ");
    // f[0] is field 3 (state): ppid is field 4, utime 14, stime 15, starttime 22.
    return { pid, comm, ppid: Number(f[1]), cpuTicks: Number(f[11]) + Number(f[12]), startTicks: Number(f[19]) };
  } catch {
    return null;
  }
}

function allStats(): ProcStat[] {
  const out: ProcStat[] = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const s = readStat(Number(name));
    if (s) out.push(s);
  }
  return out;
}

/** `root` and every process below it. */
export function processTree(root: number): ProcStat[] {
  const stats = allStats();
  const tree: ProcStat[] = [];
  const wanted = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const s of stats) {
      if (!wanted.has(s.pid) && wanted.has(s.ppid)) {
        wanted.add(s.pid);
        grew = true;
      }
    }
  }
  for (const s of stats) if (wanted.has(s.pid)) tree.push(s);
  return tree;
}

/**
 * One process's memory, MB: its proportional set size (PSS: shared pages
 * split between the processes that map them) and the parts of it in
 * anonymous pages (what it allocated: heaps, the engine's collector, JIT
 * code, stacks), in mapped files (libraries, fonts, its executable) and in
 * shared memory (the painted frames the web process hands over). The file
 * part swings by tens of MB as other WebKit programs on the machine start
 * and end and take their share of the library pages; the anonymous part
 * does not.
 */
export interface ProcessMemory {
  pssMb: number;
  anonMb: number;
  fileMb: number;
  shmemMb: number;
}

const MEMORY_FIELDS = { pssMb: "Pss", anonMb: "Pss_Anon", fileMb: "Pss_File", shmemMb: "Pss_Shmem" } as const;

/** The same fields, in kB. */
type MemoryKb = Record<keyof ProcessMemory, number>;

function processMemoryKb(pid: number): MemoryKb | null {
  let text: string;
  try {
    text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  } catch {
    return null;
  }
  const out = { pssMb: 0, anonMb: 0, fileMb: 0, shmemMb: 0 };
  for (const [key, field] of Object.entries(MEMORY_FIELDS))
    out[key as keyof MemoryKb] = Number(new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0);
  return out;
}

export interface TreeMemory {
  totalMb: number;
  anonMb: number;
  /** By program: "program" for the application (or the floor) itself, then the WebKit processes by name. */
  byProcess: Record<string, ProcessMemory>;
}

const toMb = (kB: number) => Math.round(kB / 102.4) / 10;

export function treeMemory(root: number): TreeMemory {
  const kb: Record<string, MemoryKb> = {};
  for (const p of processTree(root)) {
    const m = processMemoryKb(p.pid);
    if (!m) continue;
    const name = p.pid === root ? "program" : p.comm;
    const sum = (kb[name] ??= { pssMb: 0, anonMb: 0, fileMb: 0, shmemMb: 0 });
    for (const key of Object.keys(sum) as (keyof MemoryKb)[]) sum[key] += m[key];
  }
  const byProcess: Record<string, ProcessMemory> = {};
  let total = 0;
  let anon = 0;
  for (const [name, m] of Object.entries(kb)) {
    total += m.pssMb;
    anon += m.anonMb;
    byProcess[name] = { pssMb: toMb(m.pssMb), anonMb: toMb(m.anonMb), fileMb: toMb(m.fileMb), shmemMb: toMb(m.shmemMb) };
  }
  return { totalMb: toMb(total), anonMb: toMb(anon), byProcess };
}

function childrenOf(pid: number): number[] {
  const found: number[] = [];
  let tasks: string[];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return found;
  }
  // A child is listed under the thread that started it.
  for (const task of tasks) {
    try {
      for (const child of readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").split(" "))
        if (child.trim() !== "") found.push(Number(child));
    } catch {
      /* the thread has ended */
    }
  }
  return found;
}

/**
 * The CPU time of every process below `root` (not of `root` itself), read
 * every few milliseconds from /proc while a program starts, so that the CPU
 * at a moment known only afterwards (the page's first paint) can be read at
 * that moment rather than when someone next asked. The tree is followed
 * through each process's list of children, not a scan of /proc: cheap
 * enough not to weigh on the start it measures.
 */
export class DescendantCpuSampler {
  private readonly samples: { atMs: number; ticks: number }[] = [];
  private pids: number[] = [];
  private lastWalkMs = -Infinity;
  private readonly timer: NodeJS.Timeout;

  constructor(
    private readonly root: number,
    periodMs = 5,
  ) {
    this.timer = setInterval(() => this.sample(), periodMs);
  }

  private sample(): void {
    const now = Date.now();
    // New processes appear at start only: the tree is walked again every 25 ms.
    if (now - this.lastWalkMs >= 25) {
      const pids: number[] = [];
      const pending = childrenOf(this.root);
      while (pending.length > 0) {
        const pid = pending.pop()!;
        pids.push(pid);
        pending.push(...childrenOf(pid));
      }
      this.pids = pids;
      this.lastWalkMs = now;
    }
    let ticks = 0;
    for (const pid of this.pids) ticks += readStat(pid)?.cpuTicks ?? 0;
    this.samples.push({ atMs: now, ticks });
  }

  /** CPU ms of the tree at the first sample taken at `epochMs` or after it (NaN before any). */
  cpuMsAt(epochMs: number): number {
    const sample = this.samples.find((s) => s.atMs >= epochMs) ?? this.samples.at(-1);
    return sample ? (sample.ticks * 1000) / TICKS_PER_SECOND : NaN;
  }

  stop(): void {
    clearInterval(this.timer);
  }
}

/** CPU seconds used so far by the process tree. */
export function treeCpuSeconds(root: number): number {
  return processTree(root).reduce((sum, p) => sum + p.cpuTicks, 0) / TICKS_PER_SECOND;
}

/** CPU seconds used so far by each program of the tree, by name. */
export function treeCpuByProcess(root: number): Record<string, number> {
  const out: Record<string, number> = {};
  for (const p of processTree(root)) out[p.comm] = (out[p.comm] ?? 0) + p.cpuTicks / TICKS_PER_SECOND;
  return out;
}

export function cpuSeconds(pid: number): number {
  return (readStat(pid)?.cpuTicks ?? 0) / TICKS_PER_SECOND;
}

/** When the process started, in milliseconds since the epoch (10 ms steps). */
export function processStartEpochMs(pid: number): number {
  const stat = readStat(pid);
  if (!stat) return NaN;
  const uptime = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return Date.now() - (uptime * 1000 - (stat.startTicks * 1000) / TICKS_PER_SECOND);
}

/** The harness's WebKitWebDriver: the program it starts is its child. */
export function driverPid(harness: Harness): number {
  const driver = (harness as unknown as { driverProcess?: ChildProcess }).driverProcess;
  if (!driver?.pid) throw new Error("the harness has no WebDriver process");
  return driver.pid;
}

/** The program WebKitWebDriver started for the harness's session. */
export function appPid(harness: Harness): number {
  const driver = (harness as unknown as { driverProcess?: ChildProcess }).driverProcess;
  if (!driver?.pid) throw new Error("the harness has no WebDriver process");
  const child = allStats().find((s) => s.ppid === driver.pid);
  if (!child) throw new Error("no application process under WebKitWebDriver");
  return child.pid;
}

/** The harness's private X server, when it started one. */
export function displayPid(harness: Harness): number | undefined {
  return (harness as unknown as { display?: { process?: ChildProcess } }).display?.process?.pid;
}

export function machine(): { cores: number; model: string; memoryGb: number; loadAverage: number[] } {
  const cpuinfo = readFileSync("/proc/cpuinfo", "utf8");
  const model = /^model name\s*:\s*(.*)$/m.exec(cpuinfo)?.[1]?.trim() ?? "unknown";
  const cores = (cpuinfo.match(/^processor\s*:/gm) ?? []).length;
  const memKb = Number(/^MemTotal:\s+(\d+)/m.exec(readFileSync("/proc/meminfo", "utf8"))?.[1] ?? 0);
  const loadAverage = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).map(Number);
  return { cores, model, memoryGb: Math.round(memKb / 1024 / 102.4) / 10, loadAverage };
}

/** The simulated antenna on a pseudo-terminal, with its control socket. */
export class Antenna {
  private readonly dir = mkdtempSync(join(tmpdir(), "stelo-bench-antenna-"));
  readonly link = join(this.dir, "antenna");
  readonly control = join(this.dir, "control.sock");
  private process?: ChildProcess;

  constructor(private readonly binary: string) {}

  async start(options: string[]): Promise<void> {
    this.process = spawn(this.binary, ["--link", this.link, "--control", this.control, "--quiet", ...options], {
      stdio: "ignore",
    });
    for (let i = 0; i < 100 && !(existsSync(this.link) && existsSync(this.control)); i++) await delay(50);
    if (!existsSync(this.link) || !existsSync(this.control)) throw new Error("the simulated antenna did not start");
  }

  get pid(): number | undefined {
    return this.process?.pid;
  }

  /** One control command; resolves with its reply line. */
  command(line: string, timeoutMs = 5_000): Promise<string> {
    return controlCommand(this.control, line, timeoutMs);
  }

  stop(): void {
    this.process?.kill("SIGTERM");
    rmSync(this.dir, { recursive: true, force: true });
  }
}

/**
 * Installs the page probe: every animation frame's interval, long tasks
 * (PerformanceObserver when the engine reports them; otherwise a 10 ms timer
 * whose lateness shows how long the thread was held), and, for each marker
 * value the bench announces, when the watched element first showed it and
 * the frame that painted it. The second argument names elements whose every
 * change of text is kept with the frame that painted it (a value that
 * follows the antenna's own stream, such as the heading). With no element to
 * watch (null) it leaves the mutation observer out: watching every change
 * under the body keeps each record and the nodes it names until the next
 * collection. On the live dashboard the web process swung by about 20 MB
 * with the whole probe in, by about 2 MB with none.
 *
 * The frame that paints a change: a change made inside a frame's update (the
 * page redraws in its animation-frame callbacks) is painted by that frame,
 * and timed when it was made (the frame's own time is when it began, before
 * the redraw); a change made between frames, by the next one, timed when
 * that frame began. The probe's own callback
 * runs first in each frame (it asks for the next frame before anything else
 * in the page can) and marks the frame open until a message posted from it,
 * which runs once the frame's update, paint included, is over.
 */
export const INSTALL_PROBE = `
  const watch = arguments[0];
  const values = arguments[1] || {};
  const old = window.__benchProbe; if (old) old.stop();
  const probe = { frames: [], longTasks: [], timerLateness: [], timerLateAt: [], seen: {}, changes: {}, arrived: {}, expect: null, expectTag: null, running: true,
                  longTaskApi: typeof PerformanceObserver !== "undefined" &&
                    (PerformanceObserver.supportedEntryTypes || []).includes("longtask") };
  let last = 0;
  let openFrame = null;
  let waiting = [];
  const closer = new MessageChannel();
  closer.port1.onmessage = () => { openFrame = null; };
  // Inside a frame the change itself is the later bound: the frame's time is
  // when it began, before the page redrew.
  const painted = (mark) => {
    if (openFrame !== null) mark.frame = performance.timeOrigin + Math.max(openFrame, performance.now());
    else waiting.push(mark);
  };
  const tick = (now) => {
    if (probe.running) requestAnimationFrame(tick);
    if (last) probe.frames.push(now - last); last = now;
    openFrame = now;
    for (const mark of waiting) mark.frame = performance.timeOrigin + now;
    waiting = [];
    closer.port2.postMessage(0);
  };
  requestAnimationFrame(tick);
  let observer = null;
  if (probe.longTaskApi) {
    observer = new PerformanceObserver((list) => { for (const e of list.getEntries()) probe.longTasks.push(e.duration); });
    observer.observe({ type: "longtask" });
  }
  let due = performance.now() + 10;
  const timer = () => { const now = performance.now(); const late = now - due;
    if (late > 16) { probe.timerLateness.push(late); probe.timerLateAt.push(performance.timeOrigin + now); }
    due = now + 10; if (probe.running) setTimeout(timer, 10); };
  setTimeout(timer, 10);
  const shownText = {};
  for (const name of Object.keys(values)) probe.changes[name] = [];
  const check = () => {
    for (const [name, selector] of Object.entries(values)) {
      const el = document.querySelector(selector);
      const text = el ? el.textContent : null;
      if (text === null || text === shownText[name]) continue;
      shownText[name] = text;
      const mark = { text, frame: null };
      probe.changes[name].push(mark);
      painted(mark);
    }
    const value = probe.expect;
    if (value === null || probe.seen[value]) return;
    const el = document.querySelector(watch);
    if (!el || !el.textContent.includes(value)) return;
    const mark = { dom: performance.timeOrigin + performance.now(), frame: null };
    probe.seen[value] = mark;
    painted(mark);
  };
  // When the batch carrying the announced marker reached the page (the
  // host's evaluation calling the bridge), to split its way in two.
  const bridge = window.__steloBridge;
  const deliver = bridge && bridge.deliver;
  if (deliver && watch !== null)
    bridge.deliver = function (batch) {
      const tag = probe.expectTag;
      if (tag !== null && !probe.arrived[tag] && JSON.stringify(batch).includes(tag)) probe.arrived[tag] = performance.timeOrigin + performance.now();
      return deliver.call(this, batch);
    };
  const mutations = watch === null ? null : new MutationObserver(check);
  if (mutations) mutations.observe(document.body, { childList: true, subtree: true, characterData: true });
  probe.stop = () => { probe.running = false; if (deliver && watch !== null) bridge.deliver = deliver; if (mutations) mutations.disconnect(); if (observer) observer.disconnect(); closer.port1.close(); };
  window.__benchProbe = probe;
  return { longTaskApi: probe.longTaskApi, clockSkewMs: Date.now() - (performance.timeOrigin + performance.now()) };
`;

export interface ProbeResult {
  frames: number[];
  longTasks: number[];
  timerLateness: number[];
  /** When each late timer fired (epoch ms), beside `timerLateness`. */
  timerLateAt: number[];
  seen: Record<string, { dom: number; frame: number | null }>;
  /** When the batch carrying each announced marker tag reached the page (epoch ms). */
  arrived: Record<string, number>;
  /** Each watched value's texts in the order shown, with the frame that painted each (epoch ms). */
  changes: Record<string, { text: string; frame: number | null }[]>;
  longTaskApi: boolean;
  /** Nodes in the document when read: a page that keeps adding them grows the engine's own memory, not the script heap. */
  nodes: number;
}

export const READ_PROBE = `
  const p = window.__benchProbe; p.stop();
  let nodes = 0;
  const walker = document.createTreeWalker(document, NodeFilter.SHOW_ALL);
  while (walker.nextNode()) nodes++;
  return { frames: p.frames, longTasks: p.longTasks, timerLateness: p.timerLateness, timerLateAt: p.timerLateAt, seen: p.seen, changes: p.changes, arrived: p.arrived, longTaskApi: p.longTaskApi, nodes };
`;
