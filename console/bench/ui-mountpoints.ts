// Opening the mountpoint browser on a large caster, in Chromium: the host's
// reply to "ntrip_sourcetable" holds 5 000 mountpoints (the same table as
// sourcetable.bench.ts, as JSON text), then one keystroke in the filter.
// Reports, per opening, the time from the click to the first frame painted
// with the rows, the main thread's busy time over it (script, style,
// layout), the longest task and the longest interval between two frames.
// Target: no task longer than one 60 Hz frame.
//
//   BENCH_MATCH=ui-mountpoints.ts npx playwright test -c bench/ui.config.ts

import { mkdirSync, writeFileSync } from "node:fs";
import { test, type CDPSession } from "@playwright/test";
import { Shell } from "../e2e/pages";
import { syntheticMountpoints } from "./syntheticCaster";

const RUNS = Number(process.env.BENCH_RUNS ?? 8);
const MOUNTPOINTS = 5000;

interface Opening {
  action: string;
  rows: number;
  clickToPaintedMs: number;
  busyMs: number;
  scriptMs: number;
  styleAndLayoutMs: number;
  longestTaskMs: number;
  longestFrameMs: number;
}

async function busy(cdp: CDPSession): Promise<Record<string, number>> {
  const { metrics } = await cdp.send("Performance.getMetrics");
  const value = (name: string) => (metrics.find((m) => m.name === name)?.value ?? 0) * 1000;
  return {
    task: value("TaskDuration"),
    script: value("ScriptDuration"),
    layout: value("RecalcStyleDuration") + value("LayoutDuration"),
  };
}

test(`mountpoint browser on ${MOUNTPOINTS} mountpoints`, async ({ page }) => {
  test.setTimeout(RUNS * 60_000 + 60_000);
  await page.addInitScript((mountpoints: unknown[]) => {
    // Made once, before the page loads: only the page's own work is measured.
    const reply = JSON.stringify({ ok: true, value: { mountpoints, casters: [], networks: [], skipped: 0 } });
    addEventListener("DOMContentLoaded", () => {
      const handler = (window as unknown as { webkit: { messageHandlers: { stelo: { postMessage(m: string): Promise<unknown> } } } }).webkit
        .messageHandlers.stelo;
      const host = handler.postMessage.bind(handler);
      handler.postMessage = (message: string) =>
        (JSON.parse(message) as { cmd: string }).cmd === "ntrip_sourcetable" ? Promise.resolve(reply) : host(message);
    });
  }, syntheticMountpoints(MOUNTPOINTS));

  const shell = await new Shell(page).open({ replayOnConnect: false });
  await shell.go("rtk");
  await page.locator("#rtk-host").fill("caster.example.org");
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");

  // Opens the browser, or types a filter in it, and waits for the frame
  // painted with the rows that follow.
  const measure = async (action: "open" | "filter"): Promise<Opening> => {
    const before = await busy(cdp);
    const seen = await page.evaluate(async (act) => {
      const FILTER = "fra 3.3";
      const rowsNow = () => [...document.querySelectorAll(".mountpoint-row")];
      const done =
        act === "open"
          ? () => rowsNow().length > 0
          : () => rowsNow().length > 0 && rowsNow().every((r) => r.textContent!.includes("FRA") && r.textContent!.includes("3.3"));
      const tasks: number[] = [];
      const observer = new PerformanceObserver((list) => {
        for (const e of list.getEntries()) tasks.push(e.duration);
      });
      observer.observe({ type: "longtask", buffered: false });
      let last = performance.now();
      let longestFrame = 0;
      let running = true;
      const tick = (now: number) => {
        longestFrame = Math.max(longestFrame, now - last);
        last = now;
        if (running) requestAnimationFrame(tick);
      };
      await new Promise((resolve) => requestAnimationFrame(resolve));
      last = performance.now();
      requestAnimationFrame(tick);
      const t0 = performance.now();
      if (act === "open") {
        [...document.querySelectorAll("button")].find((b) => /^browse$/i.test(b.textContent!.trim()))!.click();
      } else {
        // A keystroke: React reads the input's value through the element's own setter.
        const input = document.querySelector<HTMLInputElement>(".mountpoint-filter")!;
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, FILTER);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      }
      await new Promise<void>((resolve) => {
        const check = () => (done() ? requestAnimationFrame(() => resolve()) : setTimeout(check, 0));
        check();
      });
      const painted = performance.now() - t0;
      // One more frame so that a task that ran past the paint is counted.
      await new Promise((resolve) => requestAnimationFrame(resolve));
      running = false;
      observer.disconnect();
      return { painted, longestTask: Math.max(0, ...tasks), longestFrame, rows: document.querySelectorAll(".mountpoint-row").length };
    }, action);
    const after = await busy(cdp);
    const r = (n: number) => Math.round(n * 10) / 10;
    return {
      action,
      rows: seen.rows,
      clickToPaintedMs: r(seen.painted),
      busyMs: r(after.task - before.task),
      scriptMs: r(after.script - before.script),
      styleAndLayoutMs: r(after.layout - before.layout),
      longestTaskMs: r(seen.longestTask),
      longestFrameMs: r(seen.longestFrame),
    };
  };

  const rows: Opening[] = [];
  for (let run = 0; run < RUNS; run++) {
    rows.push(await measure("open"));
    rows.push(await measure("filter"));
    // The browser keeps its filter while closed: each opening starts unfiltered.
    await page.locator(".mountpoint-filter").fill("");
    await page.getByRole("button", { name: /^close$/i }).click();
    await page.locator(".mountpoint-row").first().waitFor({ state: "detached" });
  }

  console.table(rows);
  const median = (action: string, key: keyof Opening) => {
    const values = rows
      .filter((r) => r.action === action)
      .slice(1) // the first of each is the warm-up
      .map((r) => r[key] as number)
      .sort((a, b) => a - b);
    return values[values.length >> 1];
  };
  const summary = Object.fromEntries(
    ["open", "filter"].map((a) => [
      a,
      Object.fromEntries((["clickToPaintedMs", "busyMs", "longestTaskMs", "longestFrameMs"] as const).map((k) => [k, median(a, k)])),
    ]),
  );
  console.log("medians", JSON.stringify(summary));
  mkdirSync("test-results", { recursive: true });
  writeFileSync("test-results/ui-mountpoints.json", JSON.stringify({ rows, summary }, null, 2));
});
