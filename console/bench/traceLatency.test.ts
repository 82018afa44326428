import { describe, expect, it } from "vitest";
import { headingEpochs, parseTrace, rollEpochs, shownNumber, streamLatency } from "./traceLatency";

const TRACE = [
  "1000.0\t$GNHDT,32.35,T*2C",
  "1000.5\t$PFEC,GPatt,32.3,3.9,2.2*77",
  "1050.0\t$GNHDT,32.60,T*2C",
  "1050.5\t$PFEC,GPatt,32.6,3.9,2.2*77",
  "1100.0\t$GNHDT,32.90,T*2C",
  "1100.5\t$PFEC,GPatt,32.9,3.8,-1.5*77",
  "not a trace line",
  "",
].join("\n");

describe("trace latency", () => {
  it("reads the trace and each epoch's values as the screen shows them", () => {
    const lines = parseTrace(TRACE);
    expect(lines).toHaveLength(6);
    // The true heading's two decimals and the attitude sentence's one can round apart.
    expect(headingEpochs(lines).map((e) => e.values)).toEqual([["32.4", "32.3"], ["32.6"], ["32.9"]]);
    expect(rollEpochs(lines).map((e) => [e.at, e.values])).toEqual([
      [1000.5, ["2.2"]],
      [1050.5, ["2.2"]],
      [1100.5, ["-1.5"]],
    ]);
  });

  it.each([
    ["32,6°", "32.6"],
    ["−1,5", "-1.5"],
    ["274.0°", "274.0"],
    ["—", null],
  ])("reads %s as %s", (text, value) => {
    expect(shownNumber(text)).toBe(value);
  });

  it("times each change the antenna sent until the screen showed it or a newer one, and counts what it cannot explain", () => {
    const lines = parseTrace(TRACE);
    const heading = streamLatency(headingEpochs(lines), [
      { text: "32,4°", frame: 1016 },
      { text: "32,9°", frame: 1120 }, // 32.6 was never shown: it waited for 32.9
      { text: "40,0°", frame: 1130 }, // no epoch sent it
      { text: "41,0°", frame: null }, // never painted
    ]);
    expect(heading).toEqual({ latenciesMs: [16, 70, 20], shown: 2, unmatched: 1 });

    // The roll stayed 2.2 for two epochs: the screen changed when the first brought it.
    const roll = streamLatency(rollEpochs(lines), [
      { text: "2,2", frame: 1060 },
      { text: "-1,5", frame: 1110 },
    ]);
    expect(roll.latenciesMs).toEqual([59.5, 9.5]);
  });
});
