// The store ingesting the antenna's stream the way the host delivers it:
// 1024-byte serial-data events of a 20 Hz multi-constellation NMEA stream
// (the ZED-F9P capture's epochs, GPS, GLONASS, Galileo and BeiDou in view,
// with a heading and an attitude sentence added per epoch). Each event runs
// the decoder, the per-line handling, the terminal buffer and one
// publication to a subscriber that reads the state, as a screen would.
//
//   npx vitest bench --run bench/store.bench.ts
//
// Besides Vitest's table it prints the cost per chunk, the share of one core
// a live 20 Hz stream takes, and the publications per chunk (at most one).

import { readFileSync } from "node:fs";
import { bench, describe } from "vitest";
import { MemoryStorage, ScriptedBridge } from "../logic/scriptedBridge";
import { SerialTransport } from "../logic/serialTransport";
import { AppStore } from "../logic/store";
import { TelemetryDecoder } from "../logic/telemetry";

const CHUNK = 1024;
const EPOCHS_PER_SECOND = 20;
const SECONDS = Number(process.env.BENCH_SECONDS ?? 60);

function withChecksum(body: string): string {
  let sum = 0;
  for (let i = 0; i < body.length; i++) sum ^= body.charCodeAt(i);
  return `$${body}*${sum.toString(16).toUpperCase().padStart(2, "0")}`;
}

// Epochs of the capture: each starts at its RMC sentence.
const epochs: string[][] = [];
for (const raw of readFileSync(new URL("../logic/fixtures/ublox-zed-f9p-nmea.log", import.meta.url), "latin1").split("\n")) {
  const line = raw.trimEnd();
  if (!line.startsWith("$")) continue;
  if (line.slice(3, 6) === "RMC" || epochs.length === 0) epochs.push([]);
  epochs.at(-1)!.push(line);
}

function streamText(epochCount: number): string {
  const parts: string[] = [];
  for (let i = 0; i < epochCount; i++) {
    const heading = ((i * 0.7) % 360).toFixed(1);
    parts.push(...epochs[i % epochs.length]);
    parts.push(withChecksum(`GNHDT,${heading},T`));
    parts.push(withChecksum(`YDXDR,A,${(Math.sin(i / 20) * 5).toFixed(1)},D,PTCH,A,${(Math.cos(i / 15) * 8).toFixed(1)},D,ROLL`));
  }
  return parts.join("\r\n") + "\r\n";
}

const text = streamText(SECONDS * EPOCHS_PER_SECOND);
const chunks: string[] = [];
for (let i = 0; i < text.length; i += CHUNK) chunks.push(text.slice(i, i + CHUNK));

interface Tally {
  calls: number;
  runs: number;
  ms: number;
  publications: number;
}
const tally: Tally = { calls: 0, runs: 0, ms: 0, publications: 0 };
const decoderTally: Tally = { calls: 0, runs: 0, ms: 0, publications: 0 };

function record(t: Tally, ms: number): void {
  // The first call is the warm-up.
  if (t.calls++ === 0) return;
  t.runs++;
  t.ms += ms;
}

function ingest(): void {
  const bridge = new ScriptedBridge();
  const store = new AppStore({ transport: new SerialTransport(bridge), storage: new MemoryStorage() });
  store.start();
  let publications = 0;
  let seen = 0;
  store.subscribe(() => {
    publications++;
    // What useSyncExternalStore does for a screen: read the snapshot and pick from it.
    seen += store.getState().consoleMessages.length;
  });
  const t0 = performance.now();
  for (const chunk of chunks) bridge.emit("serial-data", { text: chunk, bytes: chunk.length });
  const ms = performance.now() - t0;
  store.dispose();
  if (seen === 0) throw new Error("nothing was published");
  record(tally, ms);
  tally.publications = publications;
}

/** The decoder alone on the same chunks: the floor under the store's cost. */
function decodeOnly(): void {
  const decoder = new TelemetryDecoder();
  const t0 = performance.now();
  for (const chunk of chunks) decoder.pushText(chunk);
  record(decoderTally, performance.now() - t0);
}

function report(_task: unknown, mode: "warmup" | "run"): void {
  if (mode !== "run" || tally.runs === 0) return;
  const perRun = tally.ms / tally.runs;
  const decoderPerRun = decoderTally.runs > 0 ? decoderTally.ms / decoderTally.runs : NaN;
  const usPerChunk = (perRun * 1000) / chunks.length;
  const coreShare = perRun / (SECONDS * 1000);
  console.log(
    `store ingestion: ${chunks.length} chunks (${(text.length / 1e6).toFixed(2)} MB, ${SECONDS} s of a 20 Hz stream) ` +
      `in ${perRun.toFixed(1)} ms: ${usPerChunk.toFixed(1)} µs per chunk, ${(coreShare * 100).toFixed(2)} % of one core live; ` +
      `${(tally.publications / chunks.length).toFixed(3)} publications per chunk; the decoder alone ${decoderPerRun.toFixed(1)} ms`,
  );
  if (tally.publications > chunks.length) throw new Error("more than one publication per chunk");
}

describe(`store ingestion, ${SECONDS} s of a 20 Hz multi-constellation stream`, () => {
  bench("the decoder alone on the same chunks", decodeOnly, { iterations: 5, time: 0, warmupIterations: 1, warmupTime: 0 });
  bench("serial-data events of 1024 bytes through the store", ingest, {
    iterations: 5,
    time: 0,
    warmupIterations: 1,
    warmupTime: 0,
    teardown: report,
  });
});
