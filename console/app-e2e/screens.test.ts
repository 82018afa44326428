// The console's screens inside the real application (WebKitGTK), connected to
// the simulated antenna on a pseudo-terminal: the dashboard and a screen of
// each subsystem render and work there as they do in Chromium. Screenshots go
// to test-results/app-screens.

import { join } from "node:path";
import { Key } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Harness, waitFor, type AppSession } from "./harness";
import { pageDriver } from "./page";
import { SimulatedAntenna } from "./simulator";
import { projectVersion } from "../projectVersion";

const harness = new Harness();
const antenna = new SimulatedAntenna();
const link = antenna.link;
let app: AppSession;
const { find, click, textOf, waitText, waitConnected, go, shot } = pageDriver(() => app, join(__dirname, "../test-results/app-screens"));

beforeAll(async () => {
  await antenna.start(["--rate", "5"]);
  await harness.start({ STELO_EXTRA_PORTS: link });
  app = await harness.open();
});

afterAll(async () => {
  await harness.stop();
  antenna.stop();
});

describe("the console in the real application", () => {
  it("starts on the dashboard, disconnected, in English", async () => {
    await waitText(".screen-title", "DASHBOARD");
    expect(await textOf(".conn-pill")).toBe("DISCONNECTED");
    expect(await app.driver.executeScript("return document.documentElement.lang")).toBe("en");
    expect(await app.driver.executeScript("return document.querySelectorAll('.screen-title .back-button').length")).toBe(0);
  });

  it("connection (serial link): lists the simulated antenna and connects to it", async () => {
    await go("connection");
    await waitText(".screen-title", "CONNECTION");
    await click(".device-name", link);
    await waitConnected();
    await find(".device-icon.connected");
    await shot("connection");
  });

  it("dashboard: live position, heading and bytes from the antenna", async () => {
    await click(".back-button");
    await waitText(".dashboard-grid", "AVAILABLE");
    await waitFor(app, `!document.querySelector(".hero-heading .heading").textContent.includes("—")`);
    expect(await textOf(".hero-heading .source")).toBe("GNSS");
    await shot("dashboard");
  });

  it("position: the sky plot draws the satellites and the constellations are counted", async () => {
    await go("gnss");
    await find(".constellation-row");
    await waitFor(
      app,
      `(() => { const c = document.querySelector("canvas.sky-plot"); const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
         let n = 0; for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++; return c.clientWidth === Math.min(420, c.parentElement.clientWidth) && n > 5000; })()`,
    );
    await shot("gnss");
  });

  it("heading & attitude: the horizon animates at its size", async () => {
    await go("attitude");
    const frames = `(() => { const c = document.querySelector("canvas.horizon"); return c && c.width > 0 ? c.getContext("2d").getImageData(c.width / 2 + 60, 10, 1, 1).data.join() : ""; })()`;
    await waitFor(app, `${frames} !== ""`);
    const size = await app.driver.executeScript<number[]>(
      "const c = document.querySelector('canvas.horizon'); return [c.clientWidth, c.clientHeight, c.parentElement.clientWidth];",
    );
    expect(size[0]).toBe(size[2]);
    expect(size[1]).toBe(Math.min(380, Math.max(260, 0.55 * size[2])));
    await shot("attitude");
  });

  it("live charts: the position, attitude and correction screens chart the antenna's data", async () => {
    // Every chart's canvas is painted, and its section is pictured in view.
    const painted = `[...document.querySelectorAll(".time-chart canvas")].every((c) => {
        const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        let n = 0; for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++; return n > 3000; })`;
    const inView = (selector: string) =>
      app.driver.executeScript(`document.querySelector(arguments[0]).scrollIntoView({ block: "start" });`, selector);

    await go("gnss");
    await waitFor(app, `document.querySelectorAll(".time-chart canvas").length === 4 && ${painted}`);
    await inView(".chart-card");
    await shot("charts-position");
    await waitFor(
      app,
      `!!document.querySelector(".precision-card") && /\\d/.test([...document.querySelectorAll(".precision-card .metric")].find((m) => m.textContent.startsWith("SAMPLES"))?.textContent ?? "")`,
    );
    await inView(".precision-card");
    await shot("charts-precision");

    await go("attitude");
    await waitFor(app, `document.querySelectorAll(".time-chart canvas").length === 4 && ${painted}`);
    await inView(".chart-card");
    await shot("charts-attitude");

    await go("rtk");
    await waitFor(app, `document.querySelectorAll(".fix-times .fix-segment").length > 0`);
    await inView(".fix-times");
    await shot("charts-fix-times");
    await inView(".chart-card");
    await shot("charts-correction-age");
  });

  it("terminal (antenna protocol): a typed command and its reply", async () => {
    await go("console");
    const input = await find(".console-input input");
    await input.sendKeys("INFO", Key.ENTER);
    await waitText(".console-output", "SL INFO fw=2.4.1");
    await waitFor(app, `[...document.querySelectorAll(".console-line.sent .text")].some((e) => e.textContent === "INFO")`);
    await shot("terminal");
  });

  it("antenna settings: a choice goes to the antenna and its mark follows the reply", async () => {
    await go("settings");
    await waitFor(app, `!document.querySelector(".card .metric-value").textContent.includes("—")`);
    await click(".choice-row", "Smoothed attitude filter");
    await waitFor(app, `document.querySelector(".choice-row.selected")?.textContent.includes("Smoothed attitude filter")`);
    await click(".choice-row", "Dynamic attitude filter");
    await waitFor(app, `document.querySelector(".choice-row.selected")?.textContent.includes("Dynamic attitude filter")`);
    await shot("settings");
  });

  it("magnetic calibration: a capture counts the antenna's raw samples", async () => {
    await go("mag");
    await click(".btn", "START");
    await waitFor(app, `Number([...document.querySelectorAll(".mini")][0].querySelector(".mini-value").textContent) > 10`);
    await shot("mag");
    await click(".btn", "CANCEL");
    await waitText(".mag-layout", "Calibration cancelled.");
  });

  it("system: the firmware version decoded from the reply", async () => {
    await go("system");
    await waitText(".details-column", "2.4.1");
    await click(".quick-commands .filter-chip", "STORAGE_STATUS");
    await waitFor(app, `!document.querySelectorAll(".card .metric-value")[1].textContent.includes("—")`);
    await shot("system");
  });

  it("RTK correction (correction client): the host's answer to an incomplete caster", async () => {
    await go("rtk");
    await click(".btn", "TEST CONNECTION");
    await waitFor(app, `document.querySelector(".note.error")?.textContent.length > 0`);
    expect(await textOf(".status-chip")).toBe("ERROR");
    await shot("rtk");
  });

  it("about (host): the platform it runs on; Arabic turns the page right to left", async () => {
    await go("about");
    await waitText(".details-column", "Linux (GTK 3 + WebKitGTK)");
    await waitText(".details-column", projectVersion());
    await shot("about");
    await app.driver.executeScript(
      "const s = document.querySelector('.lang-row select'); s.value = 'ar'; s.dispatchEvent(new Event('change', { bubbles: true }));",
    );
    await waitFor(app, `document.documentElement.dir === "rtl"`);
    const [sidebar, content] = await app.driver.executeScript<number[]>(
      "return [document.querySelector('.sidebar').getBoundingClientRect().left, document.querySelector('.content').getBoundingClientRect().left];",
    );
    expect(sidebar).toBeGreaterThan(content);
    await shot("about-ar");
  });
});
