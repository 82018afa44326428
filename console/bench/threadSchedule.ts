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

import { readFileSync } from "node:fs";

interface Sample {
  at: number;
  runMs: number;
  waitMs: number;
  /** The system call the thread was in, "running", or "" when unreadable. */
  call: string;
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
    let previous = before;
    for (const s of this.samples) {
      if (s.at <= before.at || s.at > after.at) continue;
      calls[s.call] = (calls[s.call] ?? 0) + 1;
      longestGapMs = Math.max(longestGapMs, s.at - previous.at);
      previous = s;
    }
    return { runMs: after.runMs - before.runMs, waitMs: after.waitMs - before.waitMs, spanMs: after.at - before.at, calls, longestGapMs };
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
    this.samples.push({ at, runMs: runNs / 1e6, waitMs: waitNs / 1e6, call: this.currentCall() });
    const keepFrom = this.samples.findIndex((s) => s.at >= at - this.keepMs);
    if (keepFrom > 1000) this.samples = this.samples.slice(keepFrom);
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
