import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Bridge } from "../bridge";
import { CommissioningRun, type CommissioningPlan } from "./commissioningRun";

interface Call {
  cmd: string;
  args: unknown;
}

function rig(options: { recordingRefused?: boolean } = {}) {
  const calls: Call[] = [];
  const lines: string[] = [];
  let now = 0;
  const bridge = {
    invoke: vi.fn(async (cmd: string, args?: unknown) => {
      calls.push({ cmd, args });
      if (cmd === "commissioning_finish")
        return {
          id: "2027-01-04_10-00-00",
          folder: "/r",
          pdf: "/r/installation-report.pdf",
          json: "/r/installation-report.json",
          verdicts: [
            { item: "sky", title: "Ciel", result: "fail", advice: "Déplacez" },
            { item: "fix", result: "strange" },
          ],
        };
      return cmd === "commissioning_begin" ? { id: "2027-01-04_10-00-00" } : { elapsedMs: now };
    }),
    subscribe: () => () => {},
  } as unknown as Bridge;
  const run = new CommissioningRun(bridge, {
    startRecording: async () => {
      if (options.recordingRefused) throw new Error("Aucun port connecte");
    },
    sendLine: async (line) => {
      lines.push(line);
    },
    startCorrections: async () => {
      lines.push("(corrections on)");
    },
    stopCorrections: async () => {
      lines.push("(corrections off)");
    },
    now: () => now,
  });
  const advance = async (ms: number) => {
    now += ms;
    await vi.advanceTimersByTimeAsync(ms);
  };
  const marks = () => calls.filter((c) => c.cmd === "commissioning_step").map((c) => c.args);
  return { run, calls, lines, advance, marks };
}

const PLAN: CommissioningPlan = { dockSeconds: 10, turnSeconds: 5, rtkSeconds: 20, withRtk: false };

describe("a commissioning run", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("asks the antenna who it is, times the dock, leaves RTK out without corrections and marks every step", async () => {
    const { run, lines, advance, marks } = rig();
    await run.begin({ vessel: "Albatros", installer: "J.", notes: "" }, PLAN);
    expect(lines).toEqual(["INFO", "CONFIG_GET", "MAG_CAL_GET"]);
    expect(run.snapshot()).toMatchObject({ phase: "step", step: "dock", progress: 0 });
    await advance(5_000);
    expect(run.snapshot().progress).toBeCloseTo(0.5, 1);
    await advance(5_250);
    expect(run.snapshot().step).toBe("compass");
    expect(run.snapshot().statuses.dock).toBe("done");
    await run.next();
    // The turn records raw samples to check the compass, and stops them.
    expect(run.snapshot().step).toBe("turn");
    expect(lines.at(-1)).toBe("MAG_RAW 1");
    await run.skip();
    expect(lines.at(-1)).toBe("MAG_RAW 0");
    expect(run.snapshot()).toMatchObject({ phase: "step", step: null });
    expect(run.snapshot().statuses).toMatchObject({ turn: "skipped", rtk: "waiting" });
    expect(marks()).toEqual([
      { step: "details", phase: "start" },
      { step: "details", phase: "end" },
      { step: "dock", phase: "start" },
      { step: "dock", phase: "end" },
      { step: "compass", phase: "start" },
      { step: "compass", phase: "end" },
      { step: "turn", phase: "start" },
      { step: "turn", phase: "skip" },
    ]);
  });

  it("runs and ends the corrections in the RTK step when they are configured", async () => {
    const { run, lines, advance } = rig();
    await run.begin({ vessel: "", installer: "", notes: "" }, { ...PLAN, withRtk: true, turnSeconds: 0 });
    await advance(10_250);
    await run.next();
    await advance(250);
    expect(run.snapshot().step).toBe("rtk");
    expect(lines).toContain("(corrections on)");
    await advance(20_250);
    expect(lines.at(-1)).toBe("(corrections off)");
    expect(run.snapshot().step).toBeNull();
  });

  it("ends in the report with its verdicts read at the edge, and opens it", async () => {
    const { run, calls } = rig();
    await run.begin({ vessel: "", installer: "", notes: "" }, PLAN);
    await run.finish("en");
    expect(calls.find((c) => c.cmd === "commissioning_finish")?.args).toEqual({ language: "en" });
    expect(run.snapshot().phase).toBe("done");
    expect(run.snapshot().report?.verdicts).toEqual([
      { item: "sky", title: "Ciel", result: "fail", advice: "Déplacez" },
      { item: "fix", title: "", result: "attention", advice: null },
    ]);
    await run.open("pdf", true);
    await run.showInFolder();
    expect(calls.slice(-2)).toEqual([
      { cmd: "report_open", args: { id: "2027-01-04_10-00-00", kind: "pdf", chooser: true } },
      { cmd: "recording_show", args: { id: "2027-01-04_10-00-00" } },
    ]);
  });

  it("shows why it could not start, and stays at the details", async () => {
    const { run, calls } = rig({ recordingRefused: true });
    await run.begin({ vessel: "", installer: "", notes: "" }, PLAN);
    expect(run.snapshot()).toMatchObject({ phase: "idle", error: "Aucun port connecte" });
    expect(calls).toEqual([]);
  });
});
