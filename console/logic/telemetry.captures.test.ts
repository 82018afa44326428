// The decoder against real receiver captures. Expected values come from two
// places that share no code with the decoder: a deliberately naive reading of
// the log below (last sentence of each kind wins), and the values Debian's
// gpsdecode printed for the same files (fixtures/gpsdecode-expected.json).

import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { TelemetryDecoder, type Telemetry } from "./telemetry";

const gpsdecode = JSON.parse(readFileSync(new URL("./fixtures/gpsdecode-expected.json", import.meta.url), "utf8")).logs as Record<
  string,
  { time: string; lat: number; lon: number; altMSL: number; speed: number; track: number | null; heading: number | null }
>;

function readLog(name: string): string {
  return readFileSync(new URL(`./fixtures/${name}`, import.meta.url), "latin1");
}

function decode(text: string, chunkSize: number): Telemetry {
  const decoder = new TelemetryDecoder();
  for (let i = 0; i < text.length; i += chunkSize) decoder.pushText(text.slice(i, i + chunkSize));
  decoder.pushText("\n");
  return decoder.telemetry;
}

// ---- naive reading -----------------------------------------------------------

const TALKERS: Record<string, string> = { GP: "GPS", GL: "GLONASS", GA: "Galileo", GB: "BeiDou", BD: "BeiDou", GQ: "QZSS" };
const SYSTEM_IDS: Record<string, string> = { "1": "GPS", "2": "GLONASS", "3": "Galileo", "4": "BeiDou", "5": "QZSS", "6": "NavIC" };

function validSentences(text: string): string[][] {
  const out: string[][] = [];
  for (const raw of text.split(/\r?\n/)) {
    const m = /^\$([^*$]*)\*([0-9A-Fa-f]{2})$/.exec(raw.trim());
    if (!m) continue;
    let x = 0;
    for (const ch of m[1]) x ^= ch.charCodeAt(0);
    if (x === parseInt(m[2], 16)) out.push(m[1].split(","));
  }
  return out;
}

function degrees(v: string, hemi: string): number {
  const d = Math.floor(Number(v) / 100);
  const r = d + (Number(v) - d * 100) / 60;
  return hemi === "S" || hemi === "W" ? -r : r;
}

interface Naive {
  fixQuality?: string;
  lat?: number;
  lon?: number;
  hdop?: number;
  altitude?: number;
  used?: number;
  sog?: number;
  cog?: number;
  date?: string;
  time?: string;
  hdt?: number;
  constellations: { name: string; visible: number; used: number }[];
}

function naiveReading(text: string): Naive {
  const r: Naive = { constellations: [] };
  const groups = new Map<string, Set<string>>();
  const building = new Map<string, Set<string>>();
  const usedBySystem = new Map<string, Set<string>>();
  for (const f of validSentences(text)) {
    const kind = f[0].slice(2);
    if (kind === "GGA") {
      r.fixQuality = f[6];
      if (f[2]) r.lat = degrees(f[2], f[3]);
      if (f[4]) r.lon = degrees(f[4], f[5]);
      if (f[8]) r.hdop = Number(f[8]);
      if (f[9]) r.altitude = Number(f[9]);
      if (f[7]) r.used = Number(f[7]);
    } else if (kind === "RMC") {
      if (f[3]) r.lat = degrees(f[3], f[4]);
      if (f[5]) r.lon = degrees(f[5], f[6]);
      if (f[7]) r.sog = Number(f[7]);
      if (f[8]) r.cog = Number(f[8]);
      r.time = f[1];
      r.date = f[9];
    } else if (kind === "VTG") {
      if (f[1]) r.cog = Number(f[1]);
      if (f[5]) r.sog = Number(f[5]);
    } else if (kind === "HDT") {
      r.hdt = Number(f[1]);
    } else if (kind === "GSV") {
      const name = TALKERS[f[0].slice(0, 2)];
      if (!name) continue;
      // NMEA 4.11: a field count that is not 4 + 4k ends with the signal id.
      const hasSignal = (f.length - 4) % 4 !== 0 && /^\d+$/.test(f[f.length - 1]);
      const key = `${name}/${hasSignal ? f[f.length - 1] : ""}`;
      if (f[2] === "1") building.set(key, new Set());
      const set = building.get(key) ?? new Set<string>();
      building.set(key, set);
      for (let i = 4; i + 3 < f.length - (hasSignal ? 1 : 0); i += 4) if (f[i]) set.add(f[i]);
      if (f[1] === f[2]) groups.set(key, set);
    } else if (kind === "GSA") {
      const name = SYSTEM_IDS[f[18]] ?? "GPS";
      const used = new Set(f.slice(3, 15).filter((p) => p !== ""));
      if (used.size) usedBySystem.set(name, used);
    }
  }
  const visible = new Map<string, Set<string>>();
  for (const [key, set] of groups) {
    const name = key.split("/")[0];
    const all = visible.get(name) ?? new Set<string>();
    for (const prn of set) all.add(prn);
    visible.set(name, all);
  }
  for (const name of [...visible.keys()].sort()) {
    const prns = [...visible.get(name)!];
    const used = usedBySystem.get(name);
    if (prns.length === 0) continue;
    r.constellations.push({ name, visible: prns.length, used: used ? prns.filter((p) => used.has(p)).length : prns.length });
  }
  return r;
}

const FIX_LABELS = ["Aucun", "GNSS", "DGNSS", "PPS", "RTK fixé", "RTK flottant", "Estimé", "Manuel", "Simulation"];

describe.each(["ublox-zed-f9p-nmea.log", "unicore-um621.log", "skytraq-PX1172RH_DS.log"])("capture %s", (name) => {
  const text = readLog(name);
  const t = decode(text, 1024);
  const naive = naiveReading(text);
  const oracle = gpsdecode[name];

  it("ends on the position, altitude and time gpsdecode reports", () => {
    expect(t.gnss.lat).toBeCloseTo(oracle.lat, 8);
    expect(t.gnss.lon).toBeCloseTo(oracle.lon, 8);
    expect(t.gnss.altitude).toBeCloseTo(oracle.altMSL, 6);
    // "yyyy-mm-dd hh:mm:ss.ss UTC" read as an instant
    const m = /^(\d{4}-\d\d-\d\d) (\d\d:\d\d:[\d.]+) UTC$/.exec(t.gpsTimeUtc ?? "");
    expect(m).not.toBeNull();
    expect(Date.parse(`${m![1]}T${m![2]}Z`)).toBe(Date.parse(oracle.time));
    expect(t.gnss.sog! * 0.514444).toBeCloseTo(oracle.speed, 2);
    expect(t.gnss.cog).toBe(oracle.track);
  });

  it("ends on the fix, HDOP and satellites the naive reading finds", () => {
    expect(t.gnss.fix).toBe(FIX_LABELS[Number(naive.fixQuality)]);
    expect(t.gnss.precision).toBe(naive.hdop);
    expect(t.gnss.satellitesUsed).toBe(naive.used);
    expect(t.gnss.constellations).toEqual(naive.constellations);
    expect(t.gnss.satellites.length).toBe(naive.constellations.reduce((s, c) => s + c.visible, 0));
    expect(t.gnss.satellites.filter((s) => s.isUsed).length).toBe(naive.constellations.reduce((s, c) => s + c.used, 0));
  });

  it("ends on the true heading of the last HDT, if any", () => {
    if (oracle.heading === null) {
      expect(t.attitude.heading).toBeNull();
      expect(t.attitude.headingSource).toBe("");
    } else {
      expect(t.attitude.heading).toBe(naive.hdt);
      expect(t.attitude.heading).toBeCloseTo(oracle.heading, 6);
      expect(t.attitude.headingSource).toBe("GNSS");
    }
  });

  it.each([1, 7, 4096, text.length])("gives the same record in chunks of %i characters", (size) => {
    expect(decode(text, size)).toEqual(t);
  });
});

describe("capture with CRLF, LF and CR endings", () => {
  it.each([
    ["LF", "\n"],
    ["CR", "\r"],
    ["LF CR", "\n\r"],
  ])("decodes the same record when every line ends with %s", (_n, sep) => {
    const text = readLog("ublox-zed-f9p-nmea.log");
    const reference = decode(text, 1024);
    expect(decode(text.replace(/\r\n/g, sep), 1024)).toEqual(reference);
  });
});

describe("capture pypilot.log (autopilot heading and attitude)", () => {
  it("ends on the last HDM, ROT and XDR values", () => {
    const text = readLog("pypilot.log");
    const t = decode(text, 64);
    const last = (kind: string, name?: string) =>
      validSentences(text)
        .filter((f) => f[0].endsWith(kind) && (!name || f[4] === name))
        .at(-1)!;
    expect(t.attitude.heading).toBe(Number(last("HDM")[1]));
    expect(t.attitude.headingSource).toBe("Compas magnétique");
    expect(t.attitude.rateOfTurn).toBe(Number(last("ROT")[1]));
    expect(t.attitude.pitch).toBe(Number(last("XDR", "PTCH")[2]));
    expect(t.attitude.roll).toBe(Number(last("XDR", "ROLL")[2]));
  });
});
