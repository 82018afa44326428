// The month's correction total is written at most once a minute while a
// stream runs, to spare a small boat computer's storage. Ending the program
// in an orderly way (its window closed, or a signal) while a stream runs
// writes what the page counted since the last write.

import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { Key } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { privateNetwork, Str2StrCaster } from "./caster";
import { Harness, waitFor, type AppSession } from "./harness";
import { pageDriver } from "./page";
import { PrivateSecretService } from "./secretService";
import { SimulatedAntenna } from "./simulator";

const CAPTURE = join(__dirname, "../../tests/data/rtcm/rtcm3.2.log");
const CASTER = { port: 2103, mountPoint: "STELO", username: "skipper", password: "e2e-secret" };
const CLOSE_WINDOW = join(__dirname, "close-window.py");

function delay(ms: number) {
  return new Promise((r) => setTimeout(r, ms));
}

function running(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

describe.skipIf(!privateNetwork())("the month's correction total when the program ends", () => {
  const harness = new Harness();
  const antenna = new SimulatedAntenna();
  const secrets = new PrivateSecretService();
  const caster = new Str2StrCaster(CASTER);
  let app: AppSession;
  const page = pageDriver(() => app, join(__dirname, "../test-results/app-month-total"));
  const preferences = join(harness.home, "config", "corvel-stelo", "preferences.json");

  /** The month's total as the preference file holds it (0 before the first write). */
  function storedTotal(): number {
    if (!existsSync(preferences)) return 0;
    const values = JSON.parse(readFileSync(preferences, "utf8")) as Record<string, string>;
    const usage = values["stelo.rtkDataUsage"];
    return usage ? (JSON.parse(usage) as { monthBytes: number }).monthBytes : 0;
  }

  async function typeInto(css: string, text: string): Promise<void> {
    const input = await page.find(css);
    await input.click();
    await input.sendKeys(Key.chord(Key.CONTROL, "a"));
    await input.sendKeys(Key.BACK_SPACE, text);
    await waitFor(app, `document.querySelector(${JSON.stringify(css)}).value === ${JSON.stringify(text)}`, 5_000);
  }

  /** The stream's byte count the page was last told, which the page adds to the month. */
  function counted(): Promise<number> {
    return app.driver.executeScript<number>("return window.__countedCorrections");
  }

  beforeAll(async () => {
    await antenna.start(["--rate", "5"]);
    await secrets.start();
    await harness.start({ STELO_EXTRA_PORTS: antenna.link, DBUS_SESSION_BUS_ADDRESS: secrets.address });
    await caster.start();
  }, 90_000);

  afterAll(async () => {
    await harness.stop();
    caster.stop();
    antenna.stop();
    secrets.stop();
  });

  const ways: [string, (pid: number) => void][] = [
    [
      "closing the window",
      (pid) =>
        execFileSync("/usr/bin/python3", [CLOSE_WINDOW, String(pid), "Corvel Stelo"], {
          env: { ...process.env, DISPLAY: harness.displayName },
        }),
    ],
    ["SIGTERM", (pid) => process.kill(pid, "SIGTERM")],
  ];

  it.each(ways)("%s while streaming writes what the page counted", async (_way, end) => {
    const capture = new Uint8Array(readFileSync(CAPTURE));
    // What an earlier way wrote is where the page starts counting.
    const before = storedTotal();
    app = await harness.open();
    try {
      await page.go("connection");
      await page.click(".device-name", antenna.link);
      await page.waitConnected();
      await page.go("rtk");
      await typeInto("#rtk-host", "127.0.0.1");
      await typeInto("#rtk-port", String(CASTER.port));
      await typeInto("#rtk-mount", CASTER.mountPoint);
      await typeInto("#rtk-user", CASTER.username);
      await typeInto("#rtk-password", CASTER.password);
      await app.driver.executeScript(
        `window.__countedCorrections = 0;
         window.__steloDebug.subscribe("ntrip-stats", (e) => { window.__countedCorrections = e.payload.correctionsBytes; });`,
      );
      await page.click(".btn", "START STREAM");
      await waitFor(app, `[...document.querySelectorAll(".metric")].some((e) => e.textContent.toUpperCase().startsWith("CORRECTION AGE"))`);
      await delay(200);

      // The first bytes are written at once; what follows waits for the minute.
      await caster.feed(capture.subarray(0, 2048), 1024, 150);
      await waitFor(app, "window.__countedCorrections > 0", 15_000);
      await caster.feed(capture.subarray(2048, 40 * 1024), 1024, 150);
      // The count settles (str2str holds back a tail it never sends alone).
      let last = -1;
      for (let i = 0; i < 40 && last !== (await counted()); i++) {
        last = await counted();
        await delay(1500);
      }
      const total = before + (await counted());
      expect(storedTotal()).toBeGreaterThan(before);
      expect(storedTotal()).toBeLessThan(total);

      const pid = harness.appPid();
      end(pid);
      const started = Date.now();
      while (running(pid) && Date.now() - started < 10_000) await delay(5);
      expect(running(pid)).toBe(false);
      expect(storedTotal()).toBe(total);
    } finally {
      await app.quit();
    }
  });

  it("a page that never answers does not hold the exit beyond the wait for it", async () => {
    app = await harness.open();
    try {
      await waitFor(app, "document.body.textContent.length > 0");
      await app.driver.executeScript("window.__steloBridge.closing = () => new Promise(() => {});");
      const pid = harness.appPid();
      process.kill(pid, "SIGTERM");
      const started = Date.now();
      while (running(pid) && Date.now() - started < 10_000) await delay(5);
      const took = Date.now() - started;
      expect(running(pid)).toBe(false);
      // Half a second for the page, then the sessions' own bounds: an exit
      // that waited for the page would not come at all.
      expect(took).toBeLessThan(5_000);
      console.log(`ended ${took} ms after SIGTERM with a page that never answered`);
    } finally {
      await app.quit();
    }
  });
});
