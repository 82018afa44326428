// How long after a change of setting the program can be killed (SIGKILL:
// a crash, a power cut of the session) and still show the change at its
// next start. Both copies are read back after each kill: the host's file
// (what the program now reads) and the web view's own storage, written
// lazily by the engine (what older versions read). Also how long the host
// takes to have the file on disk after the change.
//
//   npx vitest run -c bench/persistence.config.ts
// Two kinds of kill: the program alone (its web processes see it go and end
// by themselves, as after a crash of the program) and the program with its
// web processes at once (as when the session or the machine goes).
//
// Settings: PERSIST_DELAYS (ms, comma-separated; default 100,250,500,1000,2000,5000),
// PERSIST_RUNS (kills per delay and kind, default 3), PERSIST_KILLS (default
// "program,program and web processes"), STELO_PERSIST_BINARY, BENCH_OUT.

import { mkdirSync, statSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterAll, it } from "vitest";
import { APP_BINARY, Harness, waitFor, type AppSession } from "../app-e2e/harness";
import { delay, machine, median, processTree } from "./appProbe";

const APP = process.env.STELO_PERSIST_BINARY ?? APP_BINARY;
const OUT = resolve(process.env.BENCH_OUT ?? join(__dirname, "../../build-bench/bench-out"));
const DELAYS = (process.env.PERSIST_DELAYS ?? "100,250,500,1000,2000,5000").split(",").map(Number);
const RUNS = Number(process.env.PERSIST_RUNS ?? 3);
const KILLS = (process.env.PERSIST_KILLS ?? "program,program and web processes").split(",");
const LANGS = ["it", "es", "ar", "fr", "en"];

const harness = new Harness();
afterAll(() => harness.stop());

it("settings kept after a kill, by delay", { timeout: 60 * 60_000 }, async () => {
  await harness.start();
  const file = join(harness.home, "config", "corvel-stelo", "preferences.json");
  const mtime = () => {
    try {
      return statSync(file).mtimeMs;
    } catch {
      return 0;
    }
  };
  // The console draws once the preferences are read: the language is shown then.
  const opened = async () => {
    const session = await harness.open(APP);
    await waitFor(session, `!!document.querySelector(".lang-row select")`);
    return session;
  };
  let app: AppSession = await opened();
  let trial = 0;
  const rows: { killed: string; delayMs: number; runs: number; hostFileKept: number; pageStorageKept: number }[] = [];
  const onDisk: number[] = [];
  const trials = KILLS.flatMap((killed) => DELAYS.map((delayMs) => ({ killed, delayMs })));
  for (const { killed, delayMs } of trials) {
    const row = { killed, delayMs, runs: 0, hostFileKept: 0, pageStorageKept: 0 };
    for (let r = 0; r < RUNS; r++) {
      const lang = LANGS[trial++ % LANGS.length];
      const before = mtime();
      const changedAt = Date.now();
      await app.driver.executeScript(
        `const s = document.querySelector(".lang-row select"); s.value = arguments[0]; s.dispatchEvent(new Event("change", { bubbles: true }));`,
        lang,
      );
      // The file's time tells when the host had written it.
      let written = false;
      while (Date.now() < changedAt + delayMs) {
        const m = mtime();
        if (!written && m !== before) {
          onDisk.push(Math.round(m - changedAt));
          written = true;
        }
        await delay(5);
      }
      const pid = harness.appPid();
      const victims = killed === "program" ? [pid] : processTree(pid).map((p) => p.pid);
      for (const victim of victims) process.kill(victim, "SIGKILL");
      await app.quit();
      app = await opened();
      const seen = await app.driver.executeScript<[string, string | null]>(
        `return [document.querySelector(".lang-row select").value, localStorage.getItem("stelo.lang")];`,
      );
      row.runs++;
      if (seen[0] === lang) row.hostFileKept++;
      if (seen[1] === lang) row.pageStorageKept++;
    }
    rows.push(row);
    console.log(JSON.stringify(row));
  }
  await app.quit();
  const result = {
    machine: machine(),
    rows,
    fileOnDiskAfterChangeMs: { median: median(onDisk), max: Math.max(...onDisk), samples: onDisk },
  };
  console.table(rows);
  console.log(`file on disk after the change: median ${median(onDisk)} ms, max ${Math.max(...onDisk)} ms`);
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, "persistence.json"), JSON.stringify(result, null, 2));
});
