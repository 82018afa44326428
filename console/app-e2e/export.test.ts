// The program's command-line export against the console's own decoder: the
// same sentences, fed to the decoder epoch by epoch, show on screen what the
// CSV row of that epoch says (position, fix, satellites, HDOP, speed,
// course, heading and its source, roll, pitch, heave).

import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { nmeaChecksum, TelemetryDecoder, type Telemetry } from "../logic/telemetry";
import { APP_BINARY } from "./harness";

const folder = mkdtempSync(join(tmpdir(), "stelo-export-"));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

const sentence = (body: string) => `$${body}*${nmeaChecksum(body).toString(16).toUpperCase().padStart(2, "0")}`;

interface Epoch {
  ms: number;
  lines: string[];
}

/** Epochs a second apart with every source of heading in turn, a lost fix and RTK. */
function epochs(): Epoch[] {
  const out: Epoch[] = [];
  for (let k = 0; k < 24; k++) {
    const time = `1200${String(k).padStart(2, "0")}.00`;
    const quality = [1, 1, 0, 2, 5, 4][k % 6];
    const lat = (4316.2 + k * 0.00137).toFixed(5);
    const lon = (518.0 - k * 0.00071).toFixed(5);
    const lines = [
      sentence(
        `GNGGA,${time},${lat},N,00${lon},E,${quality},${10 + (k % 5)},0.${5 + (k % 4)},${(3 + k / 7).toFixed(2)},M,48.2,M,${quality >= 4 ? "1.0" : ""},${quality >= 4 ? "0042" : ""}`,
      ),
      sentence(`GNRMC,${time},A,${lat},N,00${lon},E,${(6.5 + k / 10).toFixed(1)},${(k * 13.7) % 360},040127,1.5,E,A`),
    ];
    // Heading: a bare compass, then the attitude unit, then a compass with
    // its variation (kept out by the attitude for 1.5 s), then GNSS.
    if (k < 12) lines.push(sentence(`HCHDM,${(k * 17.1) % 360},M`));
    if (k >= 4 && k < 10) lines.push(sentence(`PFEC,GPatt,${(k * 31.3) % 360},${(k / 3).toFixed(2)},${(-k / 4).toFixed(2)}`));
    if (k >= 9 && k < 20) lines.push(sentence(`HCHDG,${(350 + k * 2.5) % 360},,,3.5,W`));
    if (k >= 18) lines.push(sentence(`GNHDT,${(k * 5.25) % 360},T`));
    if (k % 2) lines.push(sentence(`YXXDR,A,${(k / 5).toFixed(2)},D,ROLL,A,${(-k / 9).toFixed(2)},D,PTCH,D,0.${k},M,HEAVE`));
    if (k % 3 === 0)
      lines.push(sentence(`PFEC,GPhve,${(k / 100).toFixed(2)},A`), sentence(`GNVTG,${(k * 7.5) % 360},T,,M,${k / 4},N,,K,A`));
    out.push({ ms: 1000 + k * 1000, lines });
  }
  return out;
}

function writeRecording(dir: string, all: Epoch[]): void {
  mkdirSync(dir, { recursive: true });
  let text = "";
  const index = ["time_ms,stream,end"];
  for (const e of all)
    for (const line of e.lines) {
      text += `${line}\r\n`;
      index.push(`${e.ms},antenna,${Buffer.byteLength(text)}`);
    }
  writeFileSync(join(dir, "antenna.nmea"), text);
  writeFileSync(join(dir, "index.csv"), index.join("\n") + "\n");
  writeFileSync(join(dir, "metadata.json"), JSON.stringify({ format: "corvel-stelo-recording", startedAt: "2027-01-04T12:00:00Z" }));
}

const FIX_NAMES: Record<string, string> = {
  Aucun: "none",
  GNSS: "gnss",
  DGNSS: "dgnss",
  "RTK fixé": "rtk-fixed",
  "RTK flottant": "rtk-float",
};
const SOURCE_NAMES: Record<string, string> = {
  GNSS: "gnss",
  Attitude: "attitude",
  "Compas vrai": "compass-true",
  "Compas magnétique": "compass-magnetic",
  "": "",
};

const cell = (v: number | null) => (v === null ? "" : v);

function shown(t: Telemetry): Record<string, unknown> {
  const g = t.gnss;
  const a = t.attitude;
  return {
    latitude_deg: cell(g.lat),
    longitude_deg: cell(g.lon),
    altitude_m: cell(g.altitude),
    fix: FIX_NAMES[g.fix],
    satellites: cell(g.satellitesUsed),
    hdop: cell(g.precision),
    speed_kn: cell(g.sog),
    course_deg: cell(g.cog),
    heading_deg: cell(a.heading),
    heading_source: SOURCE_NAMES[a.headingSource],
    roll_deg: cell(a.roll),
    pitch_deg: cell(a.pitch),
    heave_m: cell(a.heave),
  };
}

describe("command-line export", () => {
  it("writes in each CSV row what the console's decoder shows after that epoch's sentences", () => {
    const all = epochs();
    const recording = join(folder, "recording");
    writeRecording(recording, all);
    const csv = join(folder, "track.csv");
    execFileSync(APP_BINARY, ["--export", "csv", recording, csv], { env: { ...process.env, DISPLAY: "" } });
    const [header, ...rows] = readFileSync(csv, "utf8").trimEnd().split("\r\n");
    const names = header.split(",");
    expect(rows).toHaveLength(all.length);

    const clock = { now: 0 };
    const decoder = new TelemetryDecoder({ now: () => clock.now });
    all.forEach((epoch, i) => {
      clock.now = epoch.ms;
      decoder.pushText(epoch.lines.map((l) => `${l}\r\n`).join(""));
      const values = rows[i].split(",");
      const row: Record<string, unknown> = {};
      names.forEach((name, k) => {
        if (name in shown(decoder.telemetry))
          row[name] = values[k] === "" || Number.isNaN(Number(values[k])) ? values[k] : Number(values[k]);
      });
      expect(row, `epoch ${i}`).toEqual(shown(decoder.telemetry));
    });
    // Each source of heading was met along the way.
    const sources = new Set(rows.map((r) => r.split(",")[names.indexOf("heading_source")]));
    expect([...sources].sort()).toEqual(["attitude", "compass-magnetic", "compass-true", "gnss"].sort());
  });
});
