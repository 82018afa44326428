// The correction stream kept alive, through the real application: a mountpoint
// picked from a real caster's table of sources (RTKLIB's str2str), the age of
// the corrections ticking green while frames flow and turning amber then red
// when the caster pauses, and the stream coming back by itself after the
// caster is ended and started again on the same port, every frame served
// after that reaching the simulated antenna. Refused credentials are tried
// once only.
//
// Needs a private network namespace (str2str listens on every interface):
// scripts/test.sh runs the application suites under `unshare -n`.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { Key } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NtripObserver, privateNetwork, scanRtcm, Str2StrCaster } from "./caster";
import { Harness, waitFor, type AppSession } from "./harness";
import { startConnectedApp, stopConnectedApp } from "./connectedApp";
import { pageDriver } from "./page";
import { PrivateSecretService } from "./secretService";
import { SimulatedAntenna } from "./simulator";

const CAPTURE = join(__dirname, "../../tests/data/rtcm/rtcm3.2.log");
const CASTER = { port: 2102, mountPoint: "STELO", username: "skipper", password: "e2e-secret" };

const harness = new Harness();
const antenna = new SimulatedAntenna();
const secrets = new PrivateSecretService();
let app: AppSession;
const page = pageDriver(() => app, join(__dirname, "../test-results/app-corrections"));
const { find, click, waitText, go, shot } = page;
const parts = { harness, antenna, secrets, page };

function delay(ms: number) {
  return new Promise((r) => setTimeout(r, ms));
}

async function typeInto(css: string, text: string): Promise<void> {
  const input = await find(css);
  await input.click();
  await input.sendKeys(Key.chord(Key.CONTROL, "a"));
  await input.sendKeys(Key.BACK_SPACE, text);
  await waitFor(app, `document.querySelector(${JSON.stringify(css)}).value === ${JSON.stringify(text)}`, 5_000);
}

/** The correction age chip's colour once it matches `color`, within `timeoutMs`. */
function waitAgeColor(color: string, timeoutMs: number): Promise<void> {
  return waitFor(
    app,
    `[...document.querySelectorAll(".metric")].some((m) => m.textContent.toUpperCase().startsWith("CORRECTION AGE") && m.querySelector(".status-chip")?.style.color === ${JSON.stringify(color)})`,
    timeoutMs,
  );
}

/** Feeds zeros until `stop` is called: str2str holds back the tail of its input until more comes. */
function keepFeeding(caster: Str2StrCaster): () => Promise<void> {
  let feeding = true;
  const done = (async () => {
    while (feeding) await caster.feed(new Uint8Array(1024), 1024, 150).catch(() => undefined);
  })();
  return async () => {
    feeding = false;
    await done;
  };
}

beforeAll(async () => {
  app = await startConnectedApp(parts, ["--rate", "5"], (opened) => (app = opened));
}, 90_000);

afterAll(() => stopConnectedApp(parts));

describe.skipIf(!privateNetwork())("corrections that keep working", () => {
  it("browse and pick a mountpoint, the age green then amber then red, and the stream back by itself after the caster restarts", async () => {
    const capture = new Uint8Array(readFileSync(CAPTURE));
    const reference = scanRtcm(capture);
    let caster = new Str2StrCaster(CASTER);
    await caster.start();
    try {
      await go("rtk");
      await typeInto("#rtk-host", "127.0.0.1");
      await typeInto("#rtk-port", String(CASTER.port));
      await typeInto("#rtk-mount", "");
      await typeInto("#rtk-user", CASTER.username);
      await typeInto("#rtk-password", CASTER.password);

      await click(".btn", "BROWSE");
      const row = await find(`.mountpoint-row[data-mountpoint="${CASTER.mountPoint}"]`, "", 15_000).catch(async (e) => {
        const shown = await app.driver.executeScript(`return document.querySelector(".details-column")?.textContent`);
        throw new Error(`${e}; the screen shows: ${shown}`);
      });
      const facts = await row.getText();
      for (const fact of ["Marseille", "RTCM 3.2", "GPS+GLO", "SNIP", "FRA", "GGA required"]) expect(facts).toContain(fact);
      await shot("browser");
      await row.click();
      await waitFor(app, `document.querySelector("#rtk-mount").value === ${JSON.stringify(CASTER.mountPoint)}`, 5_000);
      expect(
        await app.driver.executeScript(
          `return document.querySelector('.switch[aria-label="Send GGA position"]')?.getAttribute("aria-checked")`,
        ),
      ).toBe("true");

      await click(".btn", "START STREAM");
      await waitFor(app, `[...document.querySelectorAll(".metric")].some((e) => e.textContent.toUpperCase().startsWith("CORRECTION AGE"))`);
      await delay(200);
      // Frames flowing: the age stays green.
      const flowing = caster.feed(capture.subarray(0, 40 * 1024), 1024, 150);
      await waitAgeColor("var(--success)", 15_000);
      await flowing;
      await shot("age-green");
      // The caster pauses: amber after 5 s, red with the notice after 30 s.
      await waitAgeColor("var(--warning)", 10_000);
      await waitAgeColor("var(--error)", 35_000);
      await waitText(".note.error", "Corrections are late");
      await go("dashboard");
      await find(".status-chip", "");
      await waitFor(
        app,
        `[...document.querySelectorAll(".metric")].some((m) => m.textContent.toUpperCase().startsWith("CORRECTIONS ARE LATE"))`,
        5_000,
      );
      await shot("age-red-dashboard");
      await go("rtk");

      // The caster ends under the running stream: a countdown, then it is
      // back on the same port and the stream comes back without a click.
      caster.stop();
      await waitText(".details-column", "Retrying in", 15_000);
      await shot("restart-countdown");
      caster = new Str2StrCaster(CASTER);
      await caster.start();
      await waitFor(app, `document.querySelector(".status-chip")?.textContent.toUpperCase() === "CONNECTED"`, 30_000);

      const before = (await antenna.status()).rtcm;
      const observer = await NtripObserver.open(CASTER);
      await delay(200);
      await caster.feed(capture, 1024, 150);
      const stopFeeding = keepFeeding(caster);
      try {
        let rtcm = before;
        const end = Date.now() + 30_000;
        while (Date.now() < end) {
          rtcm = (await antenna.status()).rtcm;
          if (rtcm.good - before.good >= reference.frames.length) break;
          await delay(200);
        }
        const served = scanRtcm(observer.received());
        const seen = JSON.stringify({ good: rtcm.good - before.good, bad: rtcm.bad - before.bad, served: served.frames.length });
        expect(served.frames.length, seen).toBe(reference.frames.length);
        expect(rtcm.good - before.good, seen).toBe(served.frames.length);
        expect(rtcm.bad - before.bad, seen).toBe(0);
      } finally {
        await stopFeeding();
        observer.close();
      }
      await waitAgeColor("var(--success)", 5_000);
      await shot("restarted");

      await click(".btn", "STOP STREAM");
      await waitFor(app, `document.querySelector(".status-chip")?.textContent.toUpperCase() === "INACTIVE"`);

      // Refused credentials: one attempt, no countdown, and none later.
      await typeInto("#rtk-password", "wrong");
      await click(".btn", "START STREAM");
      await waitText(".note.error", "Identifiants NTRIP refusés", 15_000);
      await delay(6_000);
      expect(await page.textOf(".details-column")).not.toContain("Retrying in");
      await find(".btn", "START STREAM");
    } finally {
      caster.stop();
    }
  });
});
