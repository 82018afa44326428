import { describe, expect, it } from "vitest";
import {
  admits,
  copyTextOfLines,
  copyTextOfTraffic,
  incrementalLines,
  isNmeaLine,
  isSteloLine,
  visibleLines,
  type TerminalFilter,
  type TerminalLine,
} from "./terminalLines";

const line = (text: string, isSent = false, id = 1): TerminalLine => ({ id, text, isSent, timestamp: "12:00:00" });
const GGA = "$GNGGA,003956.00,4552.65403,S,17030.00668,E,1,12,0.64,14.2,M,1.8,M,,*56";

describe("terminal line classes", () => {
  it.each([
    // text, sent, Stelo, NMEA
    ["SL INFO fw=1.2", false, true, false],
    ["sl info", false, true, false],
    ["  Sl  CONFIG version=3", false, true, false],
    ["SLOW start", false, false, false],
    ["SL", false, true, false],
    ["OK", false, true, false],
    ["ok", false, true, false],
    [" Ok ", false, true, false],
    ["OK then", false, false, false],
    ["— Envoi impossible : Aucun port connecte", false, true, false],
    [GGA, false, false, true],
    ["$PMMCR,1,2,3", true, true, true],
    ["INFO", true, true, false],
    ["random text", false, false, false],
    ["", false, false, false],
  ])("%j (sent %s): Stelo %s, NMEA %s", (text, sent, stelo, nmea) => {
    const l = line(text, sent);
    expect(isSteloLine(l)).toBe(stelo);
    expect(isNmeaLine(l)).toBe(nmea);
    expect(admits("Stelo", l)).toBe(stelo);
    expect(admits("NMEA", l)).toBe(nmea);
    expect(admits("Tout", l)).toBe(true);
  });
});

describe("copied text", () => {
  it("is one line per entry with RX/TX, joined by a line feed, none at the end", () => {
    expect(copyTextOfLines([line(GGA), line("$CCGPQ,GGA", true, 2)])).toBe(`12:00:00 RX ${GGA}\n12:00:00 TX $CCGPQ,GGA`);
    expect(copyTextOfLines([])).toBe("");
  });
  it("carries the direction tag of correction traffic", () => {
    expect(
      copyTextOfTraffic([
        { id: 1, direction: "NTRIP", text: "ICY 200 OK", timestamp: "08:00:01" },
        { id: 2, direction: "RTCM", text: "1005 (19 o)", timestamp: "08:00:02" },
      ]),
    ).toBe("08:00:01 NTRIP ICY 200 OK\n08:00:02 RTCM 1005 (19 o)");
  });
});

describe("the filtered log as lines come and go", () => {
  // A buffer of at most 6 lines, fed as the terminal's is: new lines at the end, the oldest dropped.
  const texts = ["SL A", GGA, "OK", GGA, GGA, "SL B", GGA, "$GNRMC,x", "SL C", GGA, GGA, GGA, GGA, GGA];
  const all = texts.map((t, i) => line(t, false, i + 1));
  const window = (from: number, to: number) => all.slice(from, to);

  it.each<TerminalFilter>(["Stelo", "NMEA", "Tout"])("gives what filtering the whole buffer gives, under %s", (filter) => {
    const lines = incrementalLines();
    const steps = [window(0, 0), window(0, 2), window(0, 6), window(1, 7), window(3, 9), window(8, 14), window(13, 14), window(2, 5), []];
    for (const source of steps) expect(lines(filter, source)).toEqual(visibleLines(filter, source));
  });

  it("keeps the same list while none of its lines came or went, and follows a change of filter", () => {
    const lines = incrementalLines();
    const first = lines("Stelo", window(0, 9));
    expect(first.map((l) => l.text)).toEqual(["SL A", "OK", "SL B", "SL C"]);
    expect(lines("Stelo", window(0, 10))).toBe(first); // a new GGA line only
    expect(lines("Stelo", window(1, 12))).toEqual(first.slice(1)); // "SL A" left the buffer
    expect(lines("NMEA", window(1, 12)).every(isNmeaLine)).toBe(true);
  });
});
