// Throughput of the telemetry decoder on a large real capture, fed the way the
// host delivers it (1024-character chunks), next to two references on the
// same input: nmea-simple (one parseNmeaSentence per line) and Debian's
// gpsdecode (a C decoder, run as a process over the same bytes).
//
//   npx vitest bench --run bench/decoder.bench.ts
//   BENCH_MB=50 npx vitest bench --run bench/decoder.bench.ts
//
// Besides Vitest's table, each case prints MB/s and lines/s.

import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { parseNmeaSentence } from "nmea-simple";
import { bench, describe } from "vitest";
import { TelemetryDecoder } from "../logic/telemetry";

const CHUNK = 1024;
const targetBytes = Number(process.env.BENCH_MB ?? 10) * 1024 * 1024;

const capture = readFileSync(new URL("../logic/fixtures/ublox-zed-f9p-nmea.log", import.meta.url), "latin1")
  .split("\n")
  .filter((l) => !l.startsWith("#"))
  .join("\n");
const input = capture.repeat(Math.max(1, Math.ceil(targetBytes / capture.length)));
const inputBytes = Buffer.from(input, "latin1");
const lineCount = input.split("\n").filter((l) => l.trim() !== "").length;
const MB = inputBytes.length / 1e6;

const gpsdecodeAvailable = spawnSync("sh", ["-c", "command -v gpsdecode"]).status === 0;

interface Tally {
  calls: number;
  runs: number;
  ms: number;
}
const tallies = new Map<string, Tally>();

function timed(name: string, run: () => void): () => void {
  return () => {
    const t0 = performance.now();
    run();
    const ms = performance.now() - t0;
    const tally = tallies.get(name) ?? { calls: 0, runs: 0, ms: 0 };
    tallies.set(name, tally);
    // The first call is the warm-up.
    if (tally.calls++ === 0) return;
    tally.runs++;
    tally.ms += ms;
  };
}

function report(name: string) {
  return (_task: unknown, mode: "warmup" | "run") => {
    if (mode !== "run") return;
    const t = tallies.get(name);
    if (!t || t.runs === 0) return;
    const seconds = t.ms / t.runs / 1000;
    console.log(
      `${name}: ${(MB / seconds).toFixed(1)} MB/s, ${Math.round(lineCount / seconds / 1000)}k lines/s ` +
        `(${MB.toFixed(1)} MB, ${lineCount} lines, ${t.runs} runs)`,
    );
  };
}

const options = (name: string) => ({
  iterations: 3,
  time: 0,
  warmupIterations: 1,
  warmupTime: 0,
  teardown: report(name),
});

describe(`ZED-F9P capture repeated to ${MB.toFixed(1)} MB`, () => {
  bench(
    "TelemetryDecoder.pushText, 1024-character chunks",
    timed("TelemetryDecoder", () => {
      const decoder = new TelemetryDecoder();
      for (let i = 0; i < input.length; i += CHUNK) decoder.pushText(input.slice(i, i + CHUNK));
    }),
    options("TelemetryDecoder"),
  );

  bench(
    "nmea-simple parseNmeaSentence per line",
    timed("nmea-simple", () => {
      for (const line of input.split(/\r?\n/)) {
        if (line === "") continue;
        try {
          parseNmeaSentence(line);
        } catch {
          // sentences it does not know (GBS) throw; a live stream would skip them the same way
        }
      }
    }),
    options("nmea-simple"),
  );

  bench.skipIf(!gpsdecodeAvailable)(
    "gpsdecode (Debian, C) as a process",
    timed("gpsdecode", () => {
      const r = spawnSync("gpsdecode", [], { input: inputBytes, stdio: ["pipe", "ignore", "ignore"] });
      if (r.status !== 0) throw new Error(`gpsdecode exited with ${r.status}`);
    }),
    options("gpsdecode"),
  );
});
