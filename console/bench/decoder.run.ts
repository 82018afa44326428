// Throughput of the telemetry decoder in Node on a large real capture, fed
// the way the host delivers it (1024-character chunks), next to two
// references on the same input: nmea-simple (one parseNmeaSentence per line)
// and Debian's gpsdecode (a C decoder, run as a process over the same bytes).
// Started by scripts/bench.sh, which puts the figures in its table:
//
//   npx vitest run -c bench/decoder.config.ts
//   BENCH_MB=50 npx vitest run -c bench/decoder.config.ts
//
// Measured as the page's own engine is (bench/app.run.ts): warm-up rounds
// first, until the optimising compiler has taken both over (the decoder's
// first passes over 4 MB run at a quarter of its speed, and it takes some
// 20 MB of input to reach its pace, also with the 1 MB input of a quick
// run, so the warm-up is counted in input rather than rounds), then rounds in which
// the decoder and nmea-simple alternate, so that a slow moment of the shared
// machine (another process on the core, a collection of the other's garbage)
// hits both alike; the median of the rounds stands. A few runs of vitest's
// bench, one contender after the other, moved the ratio between 1.5 and 3.

import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { parseNmeaSentence } from "nmea-simple";
import { it } from "vitest";
import { TelemetryDecoder } from "../logic/telemetry";
import { machine, median } from "./appProbe";

const CHUNK = 1024;
const targetBytes = Number(process.env.BENCH_MB ?? 10) * 1024 * 1024;
/** Warm-up rounds: at least five, and at least this much input through each contender. */
const WARMUP_ROUNDS = 5;
const WARMUP_BYTES = 24 * 1024 * 1024;
const ROUNDS = 11;
const GPSDECODE_RUNS = 3;
const OUT = resolve(process.env.BENCH_OUT ?? join(__dirname, "../../build-bench/bench-out"));

const capture = readFileSync(new URL("../logic/fixtures/ublox-zed-f9p-nmea.log", import.meta.url), "latin1")
  .split("\n")
  .filter((l) => !l.startsWith("#"))
  .join("\n");
const input = capture.repeat(Math.max(1, Math.ceil(targetBytes / capture.length)));
const inputBytes = Buffer.from(input, "latin1");
const lineCount = input.split("\n").filter((l) => l.trim() !== "").length;
const MB = inputBytes.length / 1e6;

const contenders: Record<string, () => void> = {
  TelemetryDecoder: () => {
    const decoder = new TelemetryDecoder();
    for (let i = 0; i < input.length; i += CHUNK) decoder.pushText(input.slice(i, i + CHUNK));
  },
  "nmea-simple": () => {
    for (const line of input.split(/\r?\n/)) {
      if (line === "") continue;
      try {
        parseNmeaSentence(line);
      } catch {
        // sentences it does not know (GBS) throw; a live stream would skip them the same way
      }
    }
  },
};

function timed(run: () => void): number {
  const t0 = performance.now();
  run();
  return performance.now() - t0;
}

function gpsdecodeMs(): number[] | null {
  if (spawnSync("sh", ["-c", "command -v gpsdecode"]).status !== 0) return null;
  const runs: number[] = [];
  for (let i = 0; i <= GPSDECODE_RUNS; i++) {
    const ms = timed(() => {
      const r = spawnSync("gpsdecode", [], { input: inputBytes, stdio: ["pipe", "ignore", "ignore"] });
      if (r.status !== 0) throw new Error(`gpsdecode exited with ${r.status}`);
    });
    if (i > 0) runs.push(ms); // the first is the warm-up (page cache, loader)
  }
  return runs;
}

it(`decoders on the ZED-F9P capture repeated to ${MB.toFixed(1)} MB`, { timeout: 10 * 60_000 }, () => {
  const names = Object.keys(contenders);
  const warmups = Math.max(WARMUP_ROUNDS, Math.ceil(WARMUP_BYTES / input.length));
  for (let r = 0; r < warmups; r++) for (const name of names) contenders[name]();
  const runs = new Map<string, number[]>(names.map((n) => [n, []]));
  for (let r = 0; r < ROUNDS; r++) for (const name of names) runs.get(name)!.push(timed(contenders[name]));
  const gpsdecode = gpsdecodeMs();
  if (gpsdecode !== null) runs.set("gpsdecode", gpsdecode);

  const result: Record<string, { mbPerS: number; runsMs: number[] }> = {};
  for (const [name, ms] of runs) {
    const seconds = median(ms) / 1000;
    result[name] = { mbPerS: Math.round((MB / seconds) * 100) / 100, runsMs: ms.map((x) => Math.round(x * 10) / 10) };
    console.log(
      `${name}: ${(MB / seconds).toFixed(1)} MB/s, ${Math.round(lineCount / seconds / 1000)}k lines/s ` +
        `(${MB.toFixed(1)} MB, ${lineCount} lines, median of ${ms.length} runs)`,
    );
  }
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, "decoder-node.json"), JSON.stringify({ machine: machine(), mb: MB, lines: lineCount, ...result }, null, 2));
});
