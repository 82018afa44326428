// What the scheduler saw of one thread, sampled often: enough to tell, for
// a timer that fired late on the page, whether the page's thread was
// running all that while (a long task of its own) or was ready and kept
// waiting by other work on the machine. A late timer alone cannot tell the
// two apart, and WebKitGTK reports no long-task entries.
//
// /proc/<pid>/task/<tid>/schedstat holds the thread's time on a CPU and its
// time runnable but waiting for one, both in nanoseconds since it started;
// /proc/<pid>/task/<tid>/syscall tells, at each sample, whether the thread
// was running or asleep and in which call: an idle event loop sleeps in
// poll, a thread waiting for another one in futex.
//
// On a virtual machine the hypervisor also takes CPU time away: a vCPU it
// does not run is "stolen" (the steal column of /proc/stat, per CPU). With
// steal accounting (the usual kernel set-up for KVM guests) stolen time
// counts neither as the thread's run time nor, while it holds the CPU, as
// its wait; it shows only as time the thread is unaccounted for. The sampler
// reads the steal of the CPU the thread is on (/proc/<pid>/task/<tid>/stat)
// at each sample.

import { readFileSync } from "node:fs";

export interface Sample {
  at: number;
  runMs: number;
  waitMs: number;
  /** The system call the thread was in, "running", or "" when unreadable. */
  call: string;
  /** The CPU the thread was last on, or -1 when unreadable. */
  cpu: number;
  /** Time stolen by the hypervisor from each CPU since boot. */
  stealMs: number[];
}

/** The thread's time between two moments, read from the samples just outside them. */
export interface ThreadTime {
  runMs: number;
  waitMs: number;
  /** Length of the sampled span, a little wider than the one asked for. */
  spanMs: number;
  /** How many samples inside the span saw the thread in each state. */
  calls: Record<string, number>;
  /**
   * The longest time between two samples in the span. The sampler is a
   * timer of another process: when it too fires far later than its period,
   * the whole machine stalled, not only the page.
   */
  longestGapMs: number;
  /**
   * Time the hypervisor stole from the CPU the thread was on, counted only
   * up to the time the thread was neither running nor waiting in each
   * interval between samples (so stolen time already counted as a wait is
   * not counted twice). Resolution: the kernel's tick (10 ms).
   */
  stolenMs: number;
}

export class ThreadScheduleSampler {
  private samples: Sample[] = [];
  private timer: NodeJS.Timeout | undefined;

  constructor(
    private readonly pid: number,
    private readonly tid = pid,
    private readonly keepMs = 150_000,
  ) {}

  readonly periodMs: number = 20;

  start(): void {
    this.sample();
    this.timer = setInterval(() => this.sample(), this.periodMs);
  }

  stop(): void {
    clearInterval(this.timer);
  }

  /** The thread's run and run-queue wait between `fromMs` and `toMs` (epoch), or null when not covered. */
  between(fromMs: number, toMs: number): ThreadTime | null {
    const before = this.samples.findLast((s) => s.at <= fromMs);
    const after = this.samples.find((s) => s.at >= toMs);
    if (!before || !after) return null;
    const calls: Record<string, number> = {};
    let longestGapMs = 0;
    let stolenMs = 0;
    let previous = before;
    for (const s of this.samples) {
      if (s.at <= before.at || s.at > after.at) continue;
      calls[s.call] = (calls[s.call] ?? 0) + 1;
      longestGapMs = Math.max(longestGapMs, s.at - previous.at);
      stolenMs += stolenBetween(previous, s);
      previous = s;
    }
    return {
      runMs: after.runMs - before.runMs,
      waitMs: after.waitMs - before.waitMs,
      spanMs: after.at - before.at,
      calls,
      longestGapMs,
      stolenMs,
    };
  }

  private sample(): void {
    let text: string;
    try {
      text = readFileSync(`/proc/${this.pid}/task/${this.tid}/schedstat`, "utf8");
    } catch {
      return; // the process is gone: nothing more to see
    }
    const [runNs, waitNs] = text.trim().split(/\s+/).map(Number);
    const at = Date.now();
    this.samples.push({
      at,
      runMs: runNs / 1e6,
      waitMs: waitNs / 1e6,
      call: this.currentCall(),
      cpu: this.currentCpu(),
      stealMs: readSteal(),
    });
    const keepFrom = this.samples.findIndex((s) => s.at >= at - this.keepMs);
    if (keepFrom > 1000) this.samples = this.samples.slice(keepFrom);
  }

  // /proc/<pid>/task/<tid>/stat: the 39th field is the CPU the thread was
  // last on. The name (2nd field) may hold blanks, so count after its ")".
  private currentCpu(): number {
    try {
      const text = readFileSync(`/proc/${this.pid}/task/${this.tid}/stat`, "utf8");
      const cpu = Number(text.slice(text.lastIndexOf(")") + 2).split(" ")[36]);
      return Number.isInteger(cpu) ? cpu : -1;
    } catch {
      return -1;
    }
  }

  // /proc/<pid>/task/<tid>/syscall: the call's number first, or "running".
  private currentCall(): string {
    try {
      const first = readFileSync(`/proc/${this.pid}/task/${this.tid}/syscall`, "utf8").split(" ")[0].trim();
      return SYSCALL_NAMES[first] ?? first;
    } catch {
      return "";
    }
  }
}

/** Kernel ticks a second in /proc/stat (USER_HZ, 100 on Linux). */
const TICKS_PER_SECOND = 100;

/**
 * The CPU lines of /proc/stat ("cpu" for the whole machine, "cpuN" for each
 * CPU), each with its times in ticks: user nice system idle iowait irq
 * softirq steal, then guest and guest_nice, which are already counted in
 * user and nice and so left out. A column the kernel does not give is 0.
 */
function cpuLines(procStat: string): { cpu: number | null; ticks: number[] }[] {
  const lines: { cpu: number | null; ticks: number[] }[] = [];
  for (const line of procStat.split("\n")) {
    const m = /^cpu(\d*)\s+(.*)$/.exec(line);
    if (!m) continue;
    const fields = m[2].split(/\s+/).map(Number);
    const ticks = Array.from({ length: 8 }, (_, i) => (Number.isFinite(fields[i]) ? fields[i] : 0));
    lines.push({ cpu: m[1] === "" ? null : Number(m[1]), ticks });
  }
  return lines;
}

const STEAL = 7;

/** Stolen time of each CPU since boot, in ms, from /proc/stat. */
export function parseSteal(procStat: string): number[] {
  const steal: number[] = [];
  for (const { cpu, ticks } of cpuLines(procStat)) if (cpu !== null) steal[cpu] = (ticks[STEAL] * 1000) / TICKS_PER_SECOND;
  return steal;
}

/** Share of the whole machine's CPU time the hypervisor stole between two readings of /proc/stat, in %. */
export function stolenPercent(before: string, after: string): number {
  const totals = (procStat: string) => {
    const ticks = cpuLines(procStat).find((l) => l.cpu === null)?.ticks ?? [];
    return { steal: ticks[STEAL] ?? 0, all: ticks.reduce((a, b) => a + b, 0) };
  };
  const a = totals(before);
  const b = totals(after);
  return b.all > a.all ? (100 * (b.steal - a.steal)) / (b.all - a.all) : 0;
}

function readSteal(): number[] {
  try {
    return parseSteal(readFileSync("/proc/stat", "utf8"));
  } catch {
    return [];
  }
}

/**
 * Time stolen from the thread between two samples: the steal of its CPU
 * (the lower of the two CPUs' when it moved), at most the time the thread
 * was neither running nor waiting for a CPU.
 */
export function stolenBetween(a: Omit<Sample, "call">, b: Omit<Sample, "call">): number {
  const stealOn = (cpu: number) =>
    cpu >= 0 && a.stealMs[cpu] !== undefined && b.stealMs[cpu] !== undefined ? b.stealMs[cpu] - a.stealMs[cpu] : 0;
  const steal = a.cpu === b.cpu ? stealOn(b.cpu) : Math.min(stealOn(a.cpu), stealOn(b.cpu));
  const unaccounted = b.at - a.at - (b.runMs - a.runMs) - (b.waitMs - a.waitMs);
  return Math.max(0, Math.min(steal, unaccounted));
}

// The x86-64 calls a WebKit main thread sleeps in.
const SYSCALL_NAMES: Record<string, string> = {
  "0": "read",
  "1": "write",
  "7": "poll",
  "23": "select",
  "202": "futex",
  "232": "epoll_wait",
  "270": "pselect6",
  "271": "ppoll",
  "281": "epoll_pwait",
  "441": "epoll_pwait2",
};
