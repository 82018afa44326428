// A commissioning session as the installer walks through it: the details,
// a still period at the dock, the compass calibration, an optional slow
// turn, an RTK period when corrections are configured, then the report.
// The whole session is one recording; the host marks each step on the
// recording's own clock, and the report is computed from the recording
// alone. No React here: the screen reads `snapshot()` through `subscribe`.

import type { Bridge } from "../bridge";
import { failureText } from "../hostPayloads";

export type CommissioningStepId = "details" | "dock" | "compass" | "turn" | "rtk";
export const COMMISSIONING_STEPS: readonly CommissioningStepId[] = ["details", "dock", "compass", "turn", "rtk"];

export interface CommissioningDetails {
  vessel: string;
  installer: string;
  notes: string;
}

export interface CommissioningPlan {
  dockSeconds: number;
  turnSeconds: number;
  rtkSeconds: number;
  /** Corrections are configured: the RTK step is offered. */
  withRtk: boolean;
}

export const DEFAULT_PLAN: CommissioningPlan = Object.freeze({ dockSeconds: 600, turnSeconds: 180, rtkSeconds: 300, withRtk: false });

export interface CommissioningVerdict {
  item: string;
  title: string;
  result: "pass" | "attention" | "fail";
  advice: string | null;
}

export interface CommissioningReport {
  id: string;
  pdf: string;
  json: string;
  verdicts: CommissioningVerdict[];
}

export type StepStatus = "waiting" | "running" | "done" | "skipped";

export interface CommissioningSnapshot {
  /** "idle" before the start, "step" while a step runs, "reporting", "done". */
  phase: "idle" | "step" | "reporting" | "done";
  step: CommissioningStepId | null;
  statuses: Readonly<Record<CommissioningStepId, StepStatus>>;
  /** Of the running timed step, 0 to 1; null for a step without a clock. */
  progress: number | null;
  plan: CommissioningPlan;
  report: CommissioningReport | null;
  error: string | null;
}

/** What the run asks of the rest of the console. */
export interface CommissioningHooks {
  startRecording(): Promise<void>;
  /** Sends a line to the antenna (its identity and configuration replies go into the recording). */
  sendLine(line: string): Promise<void>;
  startCorrections(): Promise<void>;
  stopCorrections(): Promise<void>;
  now(): number;
}

const TIMED: Partial<Record<CommissioningStepId, keyof CommissioningPlan>> = {
  dock: "dockSeconds",
  turn: "turnSeconds",
  rtk: "rtkSeconds",
};

// The antenna's identity, configuration and calibration in force, asked at
// the start so the recording carries them.
const IDENTITY_QUERIES = ["INFO", "CONFIG_GET", "MAG_CAL_GET"];

function readVerdicts(value: unknown): CommissioningVerdict[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((v): v is Record<string, unknown> => typeof v === "object" && v !== null)
    .map((v) => ({
      item: String(v.item ?? ""),
      title: String(v.title ?? ""),
      result: v.result === "pass" || v.result === "fail" ? v.result : "attention",
      advice: typeof v.advice === "string" ? v.advice : null,
    }));
}

function waitingStatuses(): Record<CommissioningStepId, StepStatus> {
  return { details: "waiting", dock: "waiting", compass: "waiting", turn: "waiting", rtk: "waiting" };
}

export class CommissioningRun {
  private state: CommissioningSnapshot = {
    phase: "idle",
    step: null,
    statuses: waitingStatuses(),
    progress: null,
    plan: DEFAULT_PLAN,
    report: null,
    error: null,
  };
  private readonly listeners = new Set<() => void>();
  private stepStartedAt = 0;
  private ticker: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly bridge: Bridge,
    private readonly hooks: CommissioningHooks,
  ) {}

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly snapshot = (): CommissioningSnapshot => this.state;

  /** Starts the recording and the session with the installer's details; the dock period follows. */
  async begin(details: CommissioningDetails, plan: CommissioningPlan): Promise<void> {
    this.set({ error: null, plan, report: null, statuses: waitingStatuses() });
    try {
      await this.hooks.startRecording();
      await this.bridge.invoke("commissioning_begin", { details: { ...details } });
      for (const line of IDENTITY_QUERIES) await this.hooks.sendLine(line);
      await this.mark("details", "start");
      await this.mark("details", "end");
      this.setStatus("details", "done");
      await this.enter("dock");
    } catch (error) {
      this.set({ error: failureText(error) });
    }
  }

  /** Ends the running step as done and goes on. */
  async next(): Promise<void> {
    await this.leave("done");
  }

  /** Leaves the running step out and goes on. */
  async skip(): Promise<void> {
    await this.leave("skipped");
  }

  /** Ends the recording and makes the report, in `language`. */
  async finish(language: string): Promise<void> {
    this.stopTicker();
    this.set({ phase: "reporting", step: null, progress: null, error: null });
    try {
      const made = await this.bridge.invoke("commissioning_finish", { language });
      this.set({
        phase: "done",
        report: { id: made.id, pdf: made.pdf, json: made.json, verdicts: readVerdicts(made.verdicts) },
      });
    } catch (error) {
      this.set({ phase: "idle", error: failureText(error) });
    }
  }

  async open(kind: "pdf" | "json", chooser: boolean): Promise<void> {
    const report = this.state.report;
    if (!report) return;
    try {
      await this.bridge.invoke("report_open", { id: report.id, kind, chooser });
    } catch (error) {
      this.set({ error: failureText(error) });
    }
  }

  async showInFolder(): Promise<void> {
    const report = this.state.report;
    if (!report) return;
    try {
      await this.bridge.invoke("recording_show", { id: report.id });
    } catch (error) {
      this.set({ error: failureText(error) });
    }
  }

  /** Back to the start, for another session. */
  reset(): void {
    this.stopTicker();
    this.set({ phase: "idle", step: null, statuses: waitingStatuses(), progress: null, report: null, error: null });
  }

  private async leave(status: "done" | "skipped"): Promise<void> {
    const step = this.state.step;
    if (!step || this.state.phase !== "step") return;
    this.stopTicker();
    try {
      if (step === "rtk") await this.hooks.stopCorrections().catch(() => {});
      if (step === "turn") await this.hooks.sendLine("MAG_RAW 0");
      await this.mark(step, status === "done" ? "end" : "skip");
      this.setStatus(step, status);
      const following = this.following(step);
      if (following) await this.enter(following);
      else this.set({ step: null, progress: null });
    } catch (error) {
      this.set({ error: failureText(error) });
    }
  }

  private following(step: CommissioningStepId): CommissioningStepId | null {
    const order = COMMISSIONING_STEPS;
    for (let i = order.indexOf(step) + 1; i < order.length; i++) {
      const candidate = order[i]!;
      if (candidate === "rtk" && !this.state.plan.withRtk) continue;
      return candidate;
    }
    return null;
  }

  private async enter(step: CommissioningStepId): Promise<void> {
    this.setStatus(step, "running");
    this.set({ phase: "step", step, progress: TIMED[step] ? 0 : null });
    await this.mark(step, "start");
    if (step === "rtk") await this.hooks.startCorrections();
    // The compass's raw samples during the turn check it against the GNSS
    // heading with the calibration just applied.
    if (step === "turn") await this.hooks.sendLine("MAG_RAW 1");
    const key = TIMED[step];
    if (!key) return;
    this.stepStartedAt = this.hooks.now();
    const seconds = Math.max(0, this.state.plan[key] as number);
    this.ticker = setInterval(() => {
      const progress = seconds === 0 ? 1 : Math.min(1, (this.hooks.now() - this.stepStartedAt) / (seconds * 1000));
      this.set({ progress });
      if (progress >= 1) void this.leave("done");
    }, 250);
  }

  private async mark(step: CommissioningStepId, phase: "start" | "end" | "skip"): Promise<void> {
    await this.bridge.invoke("commissioning_step", { step, phase });
  }

  private stopTicker(): void {
    if (this.ticker !== null) clearInterval(this.ticker);
    this.ticker = null;
  }

  private setStatus(step: CommissioningStepId, status: StepStatus): void {
    this.set({ statuses: { ...this.state.statuses, [step]: status } });
  }

  private set(changes: Partial<CommissioningSnapshot>): void {
    this.state = { ...this.state, ...changes };
    for (const listener of this.listeners) listener();
  }
}
