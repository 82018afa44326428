import { spawnSync } from "node:child_process";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { APP_BINARY, Harness, waitFor } from "./harness";

describe("the application process", () => {
  it("stops with the fatal message when no display can be opened", () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const result = spawnSync(APP_BINARY, [], { env, encoding: "utf8", timeout: 20_000 });
    expect(result.status).toBe(1);
    expect(result.stderr).toMatch(/^error while running Corvel Stelo: \S/m);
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
