import { spawnSync } from "node:child_process";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { APP_BINARY, Harness, waitFor } from "./harness";

// The program a user installs; the tests otherwise drive its test build.
const SHIPPED_BINARY = join(dirname(APP_BINARY), "corvel-stelo");

describe("the application process", () => {
  it("stops with the fatal message when no display can be opened", () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const result = spawnSync(APP_BINARY, [], { env, encoding: "utf8", timeout: 20_000 });
    expect(result.status).toBe(1);
    expect(result.stderr).toMatch(/^error while running Corvel Stelo: \S/m);
  });

  it("takes WebDriver control only in its test build", () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const shipped = spawnSync(SHIPPED_BINARY, ["--automation"], { env, encoding: "utf8", timeout: 20_000 });
    expect(shipped.status).toBe(2);
    expect(shipped.stderr).toBe('corvel-stelo: unknown option "--automation"\n');
    // The test build takes the option and goes on to open the display.
    const test = spawnSync(APP_BINARY, ["--automation"], { env, encoding: "utf8", timeout: 20_000 });
    expect(test.status).toBe(1);
    expect(test.stderr).toMatch(/^error while running Corvel Stelo: /m);
  });

  describe("driven through WebDriver", () => {
    const harness = new Harness();
    beforeAll(() => harness.start());
    afterAll(() => harness.stop());

    it("cannot take control of the shipped program", async () => {
      // It ends at once on the option; the driver waits for it in vain.
      await expect(harness.open(SHIPPED_BINARY, 10_000)).rejects.toThrow(/no answer/);
      expect(() => harness.appPid()).toThrow(/no application process/);
    });
  });

  describe("copied alone to another folder", () => {
    const harness = new Harness();
    const folder = mkdtempSync(join(tmpdir(), "stelo-alone-"));
    const copy = join(folder, "corvel-stelo-test");

    beforeAll(async () => {
      copyFileSync(APP_BINARY, copy);
      await harness.start();
    });
    afterAll(async () => {
      await harness.stop();
      rmSync(folder, { recursive: true, force: true });
    });

    it("still shows the console from its embedded files", async () => {
      const app = await harness.open(copy);
      await waitFor(app, "document.querySelector('#root').children.length > 0");
      const styled = await app.driver.executeScript<number>("return document.styleSheets.length");
      expect(styled).toBeGreaterThan(0);
      await app.quit();
    });
  });
});
