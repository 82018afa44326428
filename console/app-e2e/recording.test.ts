// Recording and replay in the real application: a session of the simulated
// antenna is recorded from the terminal, then opened as a source on the
// connection screen and played back at 16x, paused, and as fast as possible;
// its track is exported from the recordings list.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { Harness, waitFor, type AppSession } from "./harness";
import { pageDriver } from "./page";
import { SimulatedAntenna } from "./simulator";

const harness = new Harness();
const antenna = new SimulatedAntenna();
let app: AppSession;
const page = pageDriver(() => app, join(__dirname, "../test-results/app-recording"));
const { find, click, textOf, go, shot } = page;

const HEADING = ".hero-heading .heading";
const RECORD_SECONDS = 8;
// Where the test build's save dialog answers that the track goes.
const EXPORT_PATH = join(harness.home, "track.gpx");

function delay(ms: number) {
  return new Promise((r) => setTimeout(r, ms));
}

function degrees(text: string | null): number {
  return Number((text ?? "").replace(",", ".").replace(/[^\d.-]/g, ""));
}

/** The pill's state word, without the recording mark. */
async function pillState(): Promise<string> {
  return app.driver.executeScript<string>(
    `const p = document.querySelector(".conn-pill"); const m = p.querySelector(".rec-mark");
     return p.textContent.replace(m ? m.textContent : "", "").trim();`,
  );
}

async function waitPill(state: string, timeoutMs = 15_000): Promise<void> {
  const end = Date.now() + timeoutMs;
  while ((await pillState()) !== state) {
    if (Date.now() > end) throw new Error(`the pill never showed ${state}`);
    await delay(100);
  }
}

/** Opens the recording as the source and waits until it plays. */
async function openReplay(): Promise<void> {
  await go("connection");
  await click(".device-name", "Recording —");
  await waitPill("CONNECTED");
}

async function waitEnded(timeoutMs: number): Promise<void> {
  await go("connection");
  await waitFor(app, `(document.querySelector(".note.error") || {}).textContent?.includes("Fin de l'enregistrement")`, timeoutMs);
}

beforeAll(async () => {
  await antenna.start(["--rate", "20", "--turn-period", "40"]);
  await harness.start({ STELO_EXTRA_PORTS: antenna.link, STELO_TEST_SAVE_PATH: EXPORT_PATH });
  app = await harness.open();
  await go("connection");
  await click(".device-name", antenna.link);
  await waitPill("CONNECTED");
}, 90_000);

afterAll(async () => {
  await harness.stop();
  antenna.stop();
});

describe("recording and replay in the real application", () => {
  it("records a session, and its replay shows the live values at 16x, holds when paused and runs as fast as possible", async () => {
    await go("console");
    await click(".record-chip", "Record");
    await find(".conn-pill .rec-mark");
    await go("dashboard");
    const live: number[] = [];
    const began = Date.now();
    while (Date.now() - began < RECORD_SECONDS * 1000) {
      live.push(degrees(await textOf(HEADING)));
      await delay(100);
    }
    await click(".record-chip", "Stop recording");
    const lastLive = degrees(await textOf(HEADING));
    await waitFor(app, `!document.querySelector(".conn-pill .rec-mark")`, 10_000);
    await shot("recorded");
    await go("connection");
    await click(".btn", "DISCONNECT");
    await waitPill("DISCONNECTED");

    // 16x: the heading goes through the live values and ends on the last.
    await openReplay();
    await click(".replay-buttons .filter-chip", "16×");
    await go("dashboard");
    const replayed: number[] = [];
    const started = Date.now();
    while (Date.now() - started < 3000) {
      replayed.push(degrees(await textOf(HEADING)));
      await delay(50);
    }
    await waitEnded(10_000);
    await go("dashboard");
    const finalReplayed = degrees(await textOf(HEADING));
    // Headings measured from the first live one, so a turn through north
    // does not split the range.
    const around = (h: number) => ((((h - live[0]) % 360) + 540) % 360) - 180;
    const seen = [...live, lastLive].map(around);
    // The recording ran on a moment after the last sample, until the stop.
    const low = Math.min(...seen) - 1.5;
    const high = Math.max(...seen) + 1.5;
    for (const h of replayed.filter(Number.isFinite).map(around)) {
      expect(h, `replayed heading ${h} outside ${low}..${high}`).toBeGreaterThanOrEqual(low);
      expect(h, `replayed heading ${h} outside ${low}..${high}`).toBeLessThanOrEqual(high);
    }
    expect(Math.abs(around(finalReplayed) - around(lastLive))).toBeLessThanOrEqual(1.5);
    await shot("replayed");

    // Paused, nothing moves.
    await openReplay();
    await delay(1000);
    await click(".replay-buttons .filter-chip", "Pause");
    await delay(300);
    const position = await textOf(".replay-position .recording-progress");
    await go("dashboard");
    const heading = await textOf(HEADING);
    await delay(1500);
    expect(await textOf(HEADING)).toBe(heading);
    await go("connection");
    expect(await textOf(".replay-position .recording-progress")).toBe(position);

    // As fast as possible: the whole recording in far less than its length.
    await go("connection");
    await click(".replay-buttons .filter-chip", "Resume");
    const fast = Date.now();
    await click(".replay-buttons .filter-chip", "max");
    await waitEnded(RECORD_SECONDS * 1000);
    expect(Date.now() - fast).toBeLessThan(RECORD_SECONDS * 1000);
  }, 120_000);

  it("exports the recorded track from the recordings list, and the row tells what it wrote", async () => {
    await go("system");
    await click(".recording-export .filter-chip", "GPX");
    await waitFor(app, `(document.querySelector(".recording-export-state") || {}).textContent?.startsWith("Exported")`, 15_000);
    const told = (await textOf(".recording-export-state")) ?? "";
    expect(told).toContain(EXPORT_PATH);
    const points = Number(/GPX, (\d+) points/.exec(told)?.[1]);
    // A point an epoch, 20 epochs a second.
    expect(points).toBeGreaterThan(RECORD_SECONDS * 20 * 0.8);
    expect(readFileSync(EXPORT_PATH, "utf8").match(/<trkpt /g)?.length).toBe(points);
    await shot("exported");
  }, 30_000);
});
