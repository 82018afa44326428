// A whole commissioning session in the real application against the
// simulated antenna, whose installation faults are known: part of the sky
// hidden, the antenna tilted on its mount, a hard-iron offset. The steps run
// at a fast pace (the sky sped up, short periods); the session ends in the
// report beside its recording, which finds those faults.

import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Key } from "selenium-webdriver";
import { privateNetwork, Str2StrCaster } from "./caster";
import { startConnectedApp, stopConnectedApp } from "./connectedApp";
import { Harness, waitFor, type AppSession } from "./harness";
import { pageDriver } from "./page";
import { PrivateSecretService } from "./secretService";
import { SimulatedAntenna } from "./simulator";

const CAPTURE = join(__dirname, "../../tests/data/rtcm/rtcm3.2.log");
const CASTER = { port: 2107, mountPoint: "STELO", username: "skipper", password: "commissioning-secret" };
// A caster needs the private network namespace (str2str listens on every
// interface): without it the session runs without its RTK step.
const WITH_RTK = privateNetwork();

const harness = new Harness();
const antenna = new SimulatedAntenna();
const secrets = new PrivateSecretService();
let app: AppSession;
let caster: Str2StrCaster | null = null;
let feeding = false;
let fed: Promise<void> = Promise.resolve();
const page = pageDriver(() => app, join(__dirname, "../test-results/app-commissioning"));
const { find, click, go, shot } = page;

function delay(ms: number) {
  return new Promise((r) => setTimeout(r, ms));
}

async function typeInto(css: string, text: string): Promise<void> {
  const field = await find(css);
  await field.click();
  await field.sendKeys(Key.chord(Key.CONTROL, "a"));
  await field.sendKeys(Key.BACK_SPACE, text);
  await waitFor(app, `document.querySelector(${JSON.stringify(css)}).value === ${JSON.stringify(text)}`, 5_000);
}

async function waitStep(step: string, status: string, timeoutMs = 60_000): Promise<void> {
  await waitFor(app, `document.querySelector('[data-step="${step}"]')?.dataset.status === "${status}"`, timeoutMs);
}

beforeAll(async () => {
  const sky = ["--at-rest", "--mount-roll", "2", "--mount-pitch", "-1", "--obstruct", "60,150,40", "--sky-speed", "400"];
  const boat = ["--burst", "--rate", "10", "--turn-period", "6", "--roll", "0.3", "--pitch", "0.3", "--mag-rate", "50"];
  const rtk = ["--rtk-float-after", "1", "--rtk-fix-after", "3"];
  app = await startConnectedApp({ harness, antenna, secrets, page }, [...sky, ...boat, ...rtk], (opened) => (app = opened));
  if (WITH_RTK) {
    caster = new Str2StrCaster(CASTER);
    await caster.start();
    // The caster serves a real capture over and over while the session runs.
    const capture = readFileSync(CAPTURE);
    const running = caster;
    feeding = true;
    fed = (async () => {
      while (feeding) await running.feed(capture, 1024, 100).catch(() => undefined);
    })();
    await go("rtk");
    await typeInto("#rtk-host", "127.0.0.1");
    await typeInto("#rtk-port", String(CASTER.port));
    await typeInto("#rtk-mount", CASTER.mountPoint);
    await typeInto("#rtk-user", CASTER.username);
    await typeInto("#rtk-password", CASTER.password);
  }
}, 90_000);

afterAll(async () => {
  feeding = false;
  caster?.stop();
  // A write to a caster that has gone may never settle.
  await Promise.race([fed, delay(2_000)]);
  await stopConnectedApp({ harness, antenna, secrets, page });
});

describe("a commissioning session in the real application", () => {
  it("walks the steps with the calibration wizard and ends in the report beside the recording", async () => {
    await go("commissioning");
    await typeInto("#commissioning-vessel", "Albatros");
    await typeInto("#commissioning-installer", "J. Marin");
    await typeInto("#commissioning-notes", "Antenne sur l'arceau");
    await typeInto("#commissioning-dock", "0.35");
    await typeInto("#commissioning-turn", "0.15");
    if (WITH_RTK) await typeInto("#commissioning-rtk", "0.4");
    await click("button", "START COMMISSIONING");
    await waitStep("dock", "running", 15_000);
    await shot("dock");
    // The still period ends by itself; the compass step opens the wizard.
    await waitStep("compass", "running", 60_000);
    expect(await antenna.command("rest off")).toBe("ok");
    await click(".mag-layout button", "START");
    await delay(9_000);
    await click(".mag-layout button", "FINISH AND CALCULATE");
    await click(".mag-layout button", "APPLY AND SAVE");
    await find(".mag-layout .hint", "SL MAG_CAL");
    await shot("compass");
    await click("button", "NEXT STEP");
    await waitStep("turn", "running", 15_000);
    await waitStep("turn", "done", 30_000);
    // Back at the dock for the RTK period.
    expect(await antenna.command("rest on")).toBe("ok");
    if (WITH_RTK) {
      await waitStep("rtk", "running", 10_000);
      await shot("rtk");
      await waitStep("rtk", "done", 60_000);
    }
    await click("button", "FINISH AND MAKE THE REPORT");
    await find(".commissioning-verdicts .verdict", "", 60_000);
    await shot("report");

    // The report is beside the recording, in the application's data folder.
    const root = join(harness.home, "data", "corvel-stelo", "recordings");
    const folders = readdirSync(root).filter((f) => existsSync(join(root, f, "metadata.json")));
    expect(folders).toHaveLength(1);
    const folder = join(root, folders[0]!);
    const metadata = JSON.parse(readFileSync(join(folder, "metadata.json"), "utf8"));
    expect(metadata.commissioning).toMatchObject({ vessel: "Albatros", installer: "J. Marin" });
    expect(metadata.commissioning.steps.map((s: { id: string }) => s.id)).toEqual(
      WITH_RTK ? ["details", "dock", "compass", "turn", "rtk"] : ["details", "dock", "compass", "turn"],
    );
    const report = JSON.parse(readFileSync(join(folder, "installation-report.json"), "utf8"));
    expect(report.identity.commissioning).toBe(true);
    expect(report.identity.installer.vessel).toBe("Albatros");
    expect(report.identity.antenna.fw).toBe("2.4.1");
    expect(report.sky.obstructedSectors).toHaveLength(1);
    expect(Math.abs(report.sky.obstructedSectors[0].fromAzimuthDeg - 60)).toBeLessThanOrEqual(10);
    expect(Math.abs(report.sky.obstructedSectors[0].toAzimuthDeg - 150)).toBeLessThanOrEqual(10);
    expect(Math.abs(report.attitude.meanRollDeg - 2)).toBeLessThanOrEqual(0.2);
    expect(Math.abs(report.attitude.meanPitchDeg + 1)).toBeLessThanOrEqual(0.2);
    // The calibration the wizard fitted takes the deviation down (what is
    // left comes mostly from the tilted mount, which a flat fit takes for
    // hard iron while the antenna levels the field as well).
    expect(report.compass.before.largestDeviationDeg).toBeGreaterThan(10);
    expect(report.compass.after.largestDeviationDeg).toBeLessThan(report.compass.before.largestDeviationDeg / 3);
    expect(report.compass.afterMeasuredOn).toBe("headingCheck");

    if (WITH_RTK) {
      // Corrections from the caster to RTK fixed, the position held within
      // the simulated receiver's few millimetres; the caster named, never
      // its credentials.
      expect(report.fix.timeToRtkFixedS).toBeGreaterThan(0);
      expect(report.position.rtkFixed.cep95M).toBeLessThan(0.02);
      expect(report.corrections.epochsWithCorrections).toBeGreaterThan(0);
      expect(report.identity.caster).toEqual({ host: "127.0.0.1", port: CASTER.port, mountpoint: CASTER.mountPoint });
      const verdicts = Object.fromEntries(report.verdicts.map((v: { item: string; result: string }) => [v.item, v.result]));
      expect(verdicts).toMatchObject({ position: "pass", rtk: "pass" });
      const files = readdirSync(folder).map((f) => readFileSync(join(folder, f), "latin1"));
      for (const file of files) expect(file).not.toContain(CASTER.password);
    }

    const text = execFileSync("pdftotext", ["-layout", join(folder, "installation-report.pdf"), "-"], { encoding: "utf8" });
    for (const section of [
      "Installation report",
      "Identity",
      "Summary",
      "Sky",
      "Position at the dock",
      "Compass",
      "Corrections",
      "Albatros",
    ]) {
      expect(text).toContain(section);
    }
  }, 300_000);
});
