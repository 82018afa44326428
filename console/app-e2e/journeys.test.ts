// Whole journeys through the real application, acting only as a user does on
// its screens, against the simulated antenna on a pseudo-terminal and a real
// NTRIP caster (RTKLIB's str2str) on loopback. The simulator's control socket
// is used only to read the truth (its magnetometer, what it received) and to
// pull or return the link. Screenshots go to test-results/app-journeys.
//
// The caster journey needs a private network namespace (str2str listens on
// every interface): scripts/test.sh runs this suite under `unshare -n`.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { Key } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NtripObserver, privateNetwork, scanRtcm, Str2StrCaster } from "./caster";
import { translateIn } from "../views/i18n";
import { Harness, waitFor, type AppSession } from "./harness";
import { startConnectedApp, stopConnectedApp } from "./connectedApp";
import { pageDriver } from "./page";
import { PrivateSecretService } from "./secretService";
import { SimulatedAntenna } from "./simulator";

// One full tumble of the magnetometer takes this long; samples come fast so
// that the capture's objective is met within it.
const TURN_PERIOD_S = 8;
const MAG_RATE_HZ = 50;
// A min/max fit over one calm tumble lands within about 220 nT and 0.5 % of
// the truth; these leave room for noise and a loaded machine.
const OFFSET_TOLERANCE_NT = 500;
const SCALE_TOLERANCE = 0.02;

const CAPTURE = join(__dirname, "../../tests/data/rtcm/rtcm3.2.log");
const CASTER = { port: 2101, mountPoint: "STELO", username: "skipper", password: "e2e-secret" };

const harness = new Harness();
const antenna = new SimulatedAntenna();
const secrets = new PrivateSecretService();
let app: AppSession;
/** Set once the correction journey has filled in the caster form. */
let casterEntered = false;
const page = pageDriver(() => app, join(__dirname, "../test-results/app-journeys"));
const { find, click, textOf, waitText, waitConnected, go, shot } = page;
const parts = { harness, antenna, secrets, page };

function delay(ms: number) {
  return new Promise((r) => setTimeout(r, ms));
}

/** Replaces the text of an input field by typing, as a user would. */
async function typeInto(css: string, text: string): Promise<void> {
  const input = await find(css);
  await input.click();
  // The chord goes alone: WebKit's driver keeps Control down for the rest of a call.
  await input.sendKeys(Key.chord(Key.CONTROL, "a"));
  await input.sendKeys(Key.BACK_SPACE, text);
  await waitFor(app, `document.querySelector(${JSON.stringify(css)}).value === ${JSON.stringify(text)}`, 5_000).catch(async () => {
    const shown = await app.driver.executeScript(`return document.querySelector(arguments[0]).value`, css);
    throw new Error(`${css} holds ${JSON.stringify(shown)} after typing ${JSON.stringify(text)}`);
  });
}

/** Picks an entry of a drop-down list by clicking it. */
async function choose(selectCss: string, value: string): Promise<void> {
  await click(selectCss);
  await (await find(`${selectCss} option[value="${value}"]`)).click();
  await waitFor(app, `document.querySelector(${JSON.stringify(selectCss)}).value === ${JSON.stringify(value)}`, 5_000);
}

/** The value of the horizontal metric labelled `label` on the screen. */
function metric(label: string): Promise<string | null> {
  return app.driver.executeScript<string | null>(
    `const m = [...document.querySelectorAll(".metric")].find((e) => e.textContent.toUpperCase().startsWith(arguments[0].toUpperCase()));
     return m ? m.querySelector(".metric-value").textContent : null;`,
    label,
  );
}

/** Bytes from a counter as shown ("812 o", "29,5 Ko", "1,2 Mo"), to the precision shown. */
function shownBytes(text: string | null): number {
  const m = /^([\d\s\u202f\u00a0]+(?:,\d+)?)\s*(o|Ko|Mo)$/.exec((text ?? "").trim());
  if (!m) return NaN;
  const n = Number(m[1].replace(/[\s\u202f\u00a0]/g, "").replace(",", "."));
  return n * (m[2] === "Mo" ? 1024 * 1024 : m[2] === "Ko" ? 1024 : 1);
}

beforeAll(async () => {
  app = await startConnectedApp(
    parts,
    [
      "--rate",
      "5",
      "--turn-period",
      String(TURN_PERIOD_S),
      "--mag-motion",
      "tumble",
      "--mag-rate",
      String(MAG_RATE_HZ),
      "--roll",
      "0.5",
      "--pitch",
      "0.5",
      // Quick to RTK and slow to fall back, so the fix can be read after the stream.
      "--rtk-float-after",
      "1",
      "--rtk-fix-after",
      "3",
      "--rtk-timeout",
      "120",
    ],
    (opened) => (app = opened),
  );
}, 90_000);

afterAll(() => stopConnectedApp(parts));

describe("journeys through the real application", () => {
  it("magnetic calibration: capture while the boat turns, a solution matching the antenna's truth, applied and confirmed", async () => {
    await go("mag");
    await click(".btn", "START");
    const started = Date.now();
    // The objective (300 samples over 75 % of the turn) is met within one turn.
    await waitFor(
      app,
      `[...document.querySelectorAll(".mini")][2]?.querySelector(".mini-value").textContent === "OK"`,
      4 * TURN_PERIOD_S * 1000,
    );
    await waitText(".mag-layout", "Enough samples, you can compute.");
    // A whole turn, so every axis has met the field both ways.
    await delay(Math.max(0, (TURN_PERIOD_S + 1) * 1000 - (Date.now() - started)));
    await click(".btn", "FINISH AND CALCULATE");
    const command = await (await find(".mag-layout .command", "MAG_CAL_SET")).getText();
    await waitText(".mag-layout", "Result computed.");
    await shot("calibration-result");

    const value = (key: string) => Number(new RegExp(`\\b${key}=(-?\\d+)\\b`).exec(command)?.[1]);
    const truth = (await antenna.status()).magTruth;
    // A min/max fit brings every axis to the mean radius: scale k = mean(s) / s_k.
    const meanScale = (truth.scale[0] + truth.scale[1] + truth.scale[2]) / 3;
    const found = {
      offsets: ["hx", "hy", "hz"].map(value),
      scales: ["a00", "a11", "a22"].map((k) => value(k) / 1e6),
      offDiagonal: ["a01", "a02", "a10", "a12", "a20", "a21"].map(value),
    };
    for (let k = 0; k < 3; k++) {
      expect(Math.abs(found.offsets[k] - truth.offsetMilliUt[k]), `offset ${k}: ${command}`).toBeLessThanOrEqual(OFFSET_TOLERANCE_NT);
      const expected = meanScale / truth.scale[k];
      expect(Math.abs(found.scales[k] / expected - 1), `scale ${k}: ${command}`).toBeLessThanOrEqual(SCALE_TOLERANCE);
    }
    expect(found.offDiagonal).toEqual([0, 0, 0, 0, 0, 0]);
    expect(await app.driver.executeScript("return [...document.querySelectorAll('.mini')].map((e) => e.textContent).join('|')")).toContain(
      "3D",
    );

    await click(".btn", "APPLY AND SAVE");
    // The antenna's own answer, in the terminal: the calibration it now holds, saved.
    await go("console");
    const stored = `SL MAG_CAL en=1`;
    await waitFor(
      app,
      `[...document.querySelectorAll(".console-line .text")].some((e) => e.textContent.startsWith(${JSON.stringify(stored)}) && e.textContent.endsWith("saved=1"))`,
    );
    const answer = await app.driver.executeScript<string>(
      `return [...document.querySelectorAll(".console-line .text")].map((e) => e.textContent).filter((t) => t.startsWith(arguments[0])).pop();`,
      stored,
    );
    for (const key of ["hx", "hy", "hz", "a00", "a11", "a22"]) expect(answer).toContain(` ${key}=${value(key)} `);
    await shot("calibration-applied");
    // And what the simulated antenna really keeps.
    const kept = (await antenna.status()).magCal.saved;
    expect(kept.hardIron).toEqual(found.offsets);
  });

  it.skipIf(!privateNetwork())(
    "correction: a real caster tested and streamed; every frame of the capture reaches the antenna; the fix turns RTK; stopped",
    async () => {
      const capture = new Uint8Array(readFileSync(CAPTURE));
      const reference = scanRtcm(capture);
      expect(reference.frames.length).toBeGreaterThan(100);
      const frameBytes = reference.frames.reduce((n, f) => n + f.length, 0);
      const caster = new Str2StrCaster(CASTER);
      await caster.start();
      try {
        const before = (await antenna.status()).rtcm;

        await go("rtk");
        await choose(".provider-select", "custom");
        await typeInto("#rtk-host", "127.0.0.1");
        await typeInto("#rtk-port", String(CASTER.port));
        await typeInto("#rtk-mount", CASTER.mountPoint);
        await typeInto("#rtk-user", CASTER.username);
        await typeInto("#rtk-password", CASTER.password);
        casterEntered = true;

        await click(".btn", "TEST CONNECTION");
        await waitText(".note.success", "Connexion acceptée par le caster");
        await shot("correction-tested");

        await click(".btn", "START STREAM");
        await waitFor(
          app,
          `[...document.querySelectorAll(".metric")].some((e) => e.textContent.toUpperCase().startsWith("CORRECTIONS RECEIVED"))`,
        );
        // str2str gives a client only what arrives after it connected, and drops
        // what the client does not take in time: feed slowly, from now on.
        // A second client of the test's own sees what the caster serves.
        const observer = await NtripObserver.open(CASTER);
        await delay(200);
        const readings: number[] = [];
        const sampling = (async () => {
          for (let i = 0; i < 60 && readings.length < 4; i++) {
            const n = shownBytes(await metric("Injected to the antenna"));
            if (n > 0 && n !== readings[readings.length - 1]) readings.push(n);
            await delay(250);
          }
        })();
        await caster.feed(capture, 1024, 150);
        // str2str holds back the tail of its input until more comes: zeros,
        // which hold no preamble, push it through, and keep the statistics
        // coming (they follow reads) until the screen has been read.
        let feeding = true;
        const zeros = (async () => {
          while (feeding) await caster.feed(new Uint8Array(1024), 1024, 150);
        })();
        let rtcm = before;
        try {
          const end = Date.now() + 30_000;
          for (;;) {
            rtcm = (await antenna.status()).rtcm;
            if (rtcm.good - before.good >= reference.frames.length || Date.now() > end) break;
            await delay(200);
          }
          await sampling;
          // What the caster served, seen by a client of the test's own: the
          // whole capture, frame for frame, and the antenna got exactly that.
          const served = scanRtcm(observer.received());
          const seen = JSON.stringify({
            antenna: { ...rtcm, good: rtcm.good - before.good, goodBytes: rtcm.goodBytes - before.goodBytes },
            servedFrames: served.frames.length,
            servedBytes: observer.received().length,
            screen: { received: await metric("Corrections received"), injected: await metric("Injected to the antenna") },
          });
          expect(served.frames.length, seen).toBe(reference.frames.length);
          expect(rtcm.good - before.good, seen).toBe(served.frames.length);
          expect(rtcm.goodBytes - before.goodBytes, seen).toBe(frameBytes);
          expect(rtcm.bad - before.bad, seen).toBe(0);
          expect(rtcm.seqGaps - before.seqGaps, seen).toBe(0);
          // The counters grew while the stream ran.
          expect(readings.length, `injected counter readings: ${readings}`).toBeGreaterThanOrEqual(2);
          for (let i = 1; i < readings.length; i++) expect(readings[i]).toBeGreaterThan(readings[i - 1]);
          // Once the statistics caught up, the screen shows all of it (to its 0.1 KiB precision).
          const total = `${(frameBytes / 1024).toFixed(1).replace(".", ",")} Ko`;
          await waitFor(
            app,
            `[...document.querySelectorAll(".metric")].some((m) => m.textContent.toUpperCase().startsWith("INJECTED TO THE ANTENNA") && m.querySelector(".metric-value").textContent.trim() === ${JSON.stringify(total)})`,
            10_000,
          ).catch(async () => {
            throw new Error(
              `injected counter shows ${await metric("Injected to the antenna")}, ${frameBytes} bytes (${total}) were injected`,
            );
          });
        } finally {
          feeding = false;
          await zeros;
          observer.close();
        }
        expect(shownBytes(await metric("Corrections received"))).toBeGreaterThanOrEqual(capture.length - 51);
        await shot("correction-streaming");

        // The antenna's fix follows the corrections.
        await go("dashboard");
        await waitFor(app, `[...document.querySelectorAll(".status-chip")].some((e) => /RTK/i.test(e.textContent))`, 15_000);
        await shot("correction-rtk-fix");

        await go("rtk");
        await click(".btn", "STOP STREAM");
        await waitFor(app, `document.querySelector(".status-chip")?.textContent.toUpperCase() === "INACTIVE"`);
        await find(".btn", "START STREAM");
      } finally {
        caster.stop();
      }
    },
  );

  it("link loss: the antenna goes away, the screen counts the attempts, and the link comes back", async () => {
    await go("connection");
    const autoReconnect = await find('.switch[aria-label="AUTO RECONNECT"]');
    if ((await autoReconnect.getAttribute("aria-checked")) !== "true") await autoReconnect.click();
    await waitFor(app, `document.querySelector('.switch[aria-label="AUTO RECONNECT"]').getAttribute("aria-checked") === "true"`, 5_000);
    const before = await antenna.status();

    expect(await antenna.command("drop")).toMatch(/^ok/);
    await waitText(".reconnect-line", "RECONNECT ATTEMPT 1 / 5", 10_000);
    await shot("link-lost");
    // Attempts go on, two seconds apart, while the antenna is away.
    await waitText(".reconnect-line", "RECONNECT ATTEMPT 2 / 5", 10_000);
    expect(await textOf(".conn-pill")).not.toBe("CONNECTED");

    expect(await antenna.command("restore")).toMatch(/^ok/);
    await waitConnected();
    await find(".device-icon.connected");
    expect(await textOf(".reconnect-line")).toBeNull();
    // Both ways again: the console asks for the configuration after connecting.
    const end = Date.now() + 10_000;
    let after = await antenna.status();
    while (!((after.commands.CONFIG_GET ?? 0) > (before.commands.CONFIG_GET ?? 0)) && Date.now() < end) {
      await delay(200);
      after = await antenna.status();
    }
    expect(after.hostConnected).toBe(true);
    expect(after.commands.CONFIG_GET ?? 0).toBeGreaterThan(before.commands.CONFIG_GET ?? 0);
    await shot("link-back");
  });

  it("languages: Arabic turns the page right to left, and stays after a restart", async () => {
    await choose(".lang-row select", "ar");
    await waitFor(app, `document.documentElement.dir === "rtl" && document.documentElement.lang === "ar"`, 5_000);
    const sides = () =>
      app.driver.executeScript<number[]>(
        "return [document.querySelector('.sidebar').getBoundingClientRect().left, document.querySelector('.content').getBoundingClientRect().left];",
      );
    const [sidebar, content] = await sides();
    expect(sidebar).toBeGreaterThan(content);
    await waitText(".sidebar", translateIn("ar", "Terminal"));
    await shot("arabic");

    await app.quit();
    app = await harness.open();
    await waitFor(app, `document.documentElement.dir === "rtl" && document.documentElement.lang === "ar"`, 10_000);
    const [sidebarAgain, contentAgain] = await sides();
    expect(sidebarAgain).toBeGreaterThan(contentAgain);
    expect(await app.driver.executeScript("return document.querySelector('.lang-row select').value")).toBe("ar");
    await waitText(".sidebar", translateIn("ar", "Terminal"));
    // The remembered antenna with auto-reconnect on: connected again at start.
    await waitText(".conn-pill", translateIn("ar", "Connecté"), 15_000);
    if (casterEntered) {
      // The caster form too, its password from the Secret Service.
      await go("rtk");
      await waitFor(app, `document.querySelector("#rtk-password")?.value === ${JSON.stringify(CASTER.password)}`, 10_000);
      expect(await app.driver.executeScript("return document.querySelector('#rtk-host').value")).toBe("127.0.0.1");
    }
    await shot("arabic-after-restart");
  });
});
