// A whole commissioning session in the real application against the
// simulated antenna, whose installation faults are known: part of the sky
// hidden, the antenna tilted on its mount, a hard-iron offset. The steps run
// at a fast pace (the sky sped up, short periods); the session ends in the
// report beside its recording, which finds those faults.

import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Harness, waitFor, type AppSession } from "./harness";
import { pageDriver } from "./page";
import { SimulatedAntenna } from "./simulator";

const harness = new Harness();
const antenna = new SimulatedAntenna();
let app: AppSession;
const page = pageDriver(() => app, join(__dirname, "../test-results/app-commissioning"));
const { find, click, go, shot, waitConnected } = page;

function delay(ms: number) {
  return new Promise((r) => setTimeout(r, ms));
}

async function typeInto(css: string, text: string): Promise<void> {
  const field = await find(css);
  await field.clear();
  await field.sendKeys(text);
}

async function waitStep(step: string, status: string, timeoutMs = 60_000): Promise<void> {
  await waitFor(app, `document.querySelector('[data-step="${step}"]')?.dataset.status === "${status}"`, timeoutMs);
}

beforeAll(async () => {
  await antenna.start([
    "--at-rest",
    "--mount-roll",
    "2",
    "--mount-pitch",
    "-1",
    "--obstruct",
    "60,150,40",
    "--sky-speed",
    "400",
    "--burst",
    "--rate",
    "10",
    "--turn-period",
    "6",
    "--roll",
    "0.3",
    "--pitch",
    "0.3",
    "--mag-rate",
    "50",
  ]);
  await harness.start({ STELO_EXTRA_PORTS: antenna.link });
  app = await harness.open();
  await go("connection");
  await click(".device-name", antenna.link);
  await waitConnected();
}, 90_000);

afterAll(async () => {
  await harness.stop();
  antenna.stop();
});

describe("a commissioning session in the real application", () => {
  it("walks the steps with the calibration wizard and ends in the report beside the recording", async () => {
    await go("commissioning");
    await typeInto("#commissioning-vessel", "Albatros");
    await typeInto("#commissioning-installer", "J. Marin");
    await typeInto("#commissioning-notes", "Antenne sur l'arceau");
    await typeInto("#commissioning-dock", "0.35");
    await typeInto("#commissioning-turn", "0.15");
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
    expect(metadata.commissioning.steps.map((s: { id: string }) => s.id)).toEqual(["details", "dock", "compass", "turn"]);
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
  }, 240_000);
});
