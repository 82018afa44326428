// The real application under two kinds of trouble a user meets: a desktop
// with no application for web or mail addresses, and the program killed
// outright (SIGKILL, a crash, a power cut) a second after the user changed
// their settings.

import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { Key } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Harness, waitFor, type AppSession } from "./harness";
import { pageDriver } from "./page";
import { SimulatedAntenna } from "./simulator";

function delay(ms: number) {
  return new Promise((r) => setTimeout(r, ms));
}

describe("a desktop with no application for addresses", () => {
  const harness = new Harness();
  let app: AppSession;
  const { click, find, go, shot } = pageDriver(() => app, join(__dirname, "../test-results/app-durability"));

  beforeAll(async () => {
    // GIO finds handlers through the data and configuration folders: empty ones.
    const none = join(harness.home, "no-applications");
    mkdirSync(none, { recursive: true });
    await harness.start({ XDG_DATA_DIRS: none, XDG_CONFIG_DIRS: none, GSETTINGS_SCHEMA_DIR: "/usr/share/glib-2.0/schemas" });
    app = await harness.open();
  });
  afterAll(() => harness.stop());

  it("the about screen's links tell why nothing opened and give the address to copy", async () => {
    await go("about");
    for (const [label, address, scheme] of [
      ["SITE WEB", "https://corvel.fr", "https:"],
      ["CONTACT", "support@corvel.fr", "mailto:"],
    ]) {
      await click(".about-link", label);
      await find(".about-failure", "Could not open the address");
      await waitFor(app, `document.querySelector(".about-failure-address").value === ${JSON.stringify(address)}`);
      const reason = await app.driver.executeScript<string>(`return document.querySelector(".about-failure-reason").textContent`);
      expect(reason).toBe(`Aucune application de ce poste n'ouvre les adresses ${scheme}`);
      await click(".about-failure .filter-chip", "Copy");
      await find(".about-failure .filter-chip", "Copied");
    }
    // The page is still the console: nothing navigated away.
    expect(await app.driver.getCurrentUrl()).toMatch(/^stelo:\/\/app\//);
    // The address can be selected like any text.
    const selected = await app.driver.executeScript<string>(
      `const i = document.querySelector(".about-failure-address"); i.focus(); i.select(); return i.value.substring(i.selectionStart, i.selectionEnd);`,
    );
    expect(selected).toBe("support@corvel.fr");
    await shot("about-no-handler");
  });
});

describe("settings changed a second before the program is killed", () => {
  const harness = new Harness();
  const antenna = new SimulatedAntenna();
  let app: AppSession;
  const page = pageDriver(() => app, join(__dirname, "../test-results/app-durability"));
  const CASTER = { host: "caster.example.net", port: "2102", mount: "NEAR_ME", user: "skipper", password: "never-in-a-file" };

  beforeAll(async () => {
    await antenna.start(["--rate", "2"]);
    await harness.start({ STELO_EXTRA_PORTS: antenna.link });
    app = await harness.open();
  });
  afterAll(async () => {
    await harness.stop();
    antenna.stop();
  });

  async function typeInto(css: string, text: string): Promise<void> {
    const input = await page.find(css);
    await input.click();
    await input.sendKeys(Key.chord(Key.CONTROL, "a"));
    await input.sendKeys(Key.BACK_SPACE, text);
    await waitFor(app, `document.querySelector(${JSON.stringify(css)}).value === ${JSON.stringify(text)}`, 5_000);
  }

  async function select(css: string, value: string): Promise<void> {
    await app.driver.executeScript(
      `const s = document.querySelector(arguments[0]); s.value = arguments[1]; s.dispatchEvent(new Event("change", { bubbles: true }));`,
      css,
      value,
    );
    await waitFor(app, `document.querySelector(${JSON.stringify(css)}).value === ${JSON.stringify(value)}`, 5_000);
  }

  it("are all there after a restart", async () => {
    // The port (by connecting to it), its speed and automatic reconnection.
    await page.go("connection");
    await select("#baud-rate", "38400");
    await page.click(".device-name", antenna.link);
    await page.waitConnected();
    await page.click(".switch");
    // The correction settings.
    await page.go("rtk");
    await select(".provider-select", "custom");
    await typeInto("#rtk-host", CASTER.host);
    await typeInto("#rtk-port", CASTER.port);
    await typeInto("#rtk-mount", CASTER.mount);
    await typeInto("#rtk-user", CASTER.user);
    await typeInto("#rtk-password", CASTER.password);
    // The language, last.
    await select(".lang-row select", "it");
    await delay(1000);
    process.kill(harness.appPid(), "SIGKILL");
    await app.quit();

    app = await harness.open();
    await waitFor(app, `!!document.querySelector(".lang-row select")`);
    expect(await app.driver.executeScript("return document.documentElement.lang")).toBe("it");
    // Reconnected by itself to the port it remembered, at the speed chosen.
    await waitFor(app, `document.querySelector(".conn-pill").textContent.trim() === "CONNESSO"`, 20_000);
    await page.go("connection");
    await waitFor(app, `document.querySelector("#baud-rate").value === "38400"`, 5_000);
    await page.go("rtk");
    await waitFor(app, `document.querySelector(".provider-select").value === "custom"`, 5_000);
    const fields = await app.driver.executeScript<string[]>(
      `return ["#rtk-host", "#rtk-port", "#rtk-mount", "#rtk-user"].map((css) => document.querySelector(css).value);`,
    );
    expect(fields).toEqual([CASTER.host, CASTER.port, CASTER.mount, CASTER.user]);

    // The password is kept by the Secret Service only, never in the file.
    const file = readFileSync(join(harness.home, "config", "corvel-stelo", "preferences.json"), "utf8");
    expect(file).toContain(CASTER.host);
    expect(file).not.toContain(CASTER.password);
  });
});
