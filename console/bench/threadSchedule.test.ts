import { describe, expect, it } from "vitest";
import { parseSteal, stolenBetween, stolenPercent, type Sample } from "./threadSchedule";

describe("parseSteal", () => {
  it("reads the steal column of each CPU in milliseconds, not the machine's total", () => {
    const stat = [
      "cpu  2543133 112269 352424 14024704 11183 0 8797 569973 0 0",
      "cpu0 223470 7504 23831 874911 567 0 4192 47382 0 0",
      "cpu1 170079 6027 25305 927439 440 0 1366 42997 0 0",
      "intr 12345 0 0",
      "ctxt 999",
    ].join("\n");
    expect(parseSteal(stat)).toEqual([473820, 429970]);
  });

  it("reads a kernel without the steal column as none stolen", () => {
    expect(parseSteal("cpu0 1 2 3 4 5 6 7\n")).toEqual([0]);
  });
});

describe("stolenBetween", () => {
  const sample = (s: Partial<Sample>): Sample => ({ at: 0, runMs: 0, waitMs: 0, call: "running", cpu: 0, stealMs: [0, 0], ...s });

  it.each<[string, Partial<Sample>, Partial<Sample>, number]>([
    ["the steal of the thread's CPU, not of the others", { stealMs: [100, 0] }, { at: 20, stealMs: [110, 20] }, 10],
    ["at most the time the thread was neither running nor waiting", {}, { at: 20, runMs: 8, waitMs: 4, stealMs: [20, 0] }, 8],
    ["none when run and wait fill the interval", {}, { at: 20, runMs: 15, waitMs: 5, stealMs: [20, 0] }, 0],
    ["the lower steal of the two CPUs when the thread moved", { cpu: 0 }, { at: 20, cpu: 1, stealMs: [10, 5] }, 5],
    ["none when the CPU is unknown", { cpu: -1 }, { at: 20, cpu: -1, stealMs: [10, 10] }, 0],
  ])("%s", (_name, a, b, stolen) => {
    expect(stolenBetween(sample(a), sample(b))).toBe(stolen);
  });
});

describe("stolenPercent", () => {
  it("is the steal's share of all CPU time between two readings, guest time not counted twice", () => {
    const before = "cpu  100 0 100 700 0 0 0 100 50 0\ncpu0 1 2 3 4 5 6 7 8 0 0\n";
    const after = "cpu  200 0 200 1400 0 0 0 200 90 0\ncpu0 1 2 3 4 5 6 7 8 0 0\n";
    expect(stolenPercent(before, after)).toBe(10);
    expect(stolenPercent(after, after)).toBe(0);
  });
});
