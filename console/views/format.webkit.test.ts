// The formatters run once in WebKitGTK, the engine the desktop application
// embeds, driven through its WebDriver under a private X server.
import { spawn, type ChildProcess } from "node:child_process";
import { closeSync, existsSync, mkdtempSync, openSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Builder } from "selenium-webdriver";
import { describe, expect, it } from "vitest";
import { expectedText, formatCases } from "./format.cases";
import { formatCasesScript } from "./formatInBrowser";

const MINI_BROWSER = process.env.STELO_MINIBROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const available = existsSync(MINI_BROWSER) && existsSync("/usr/bin/WebKitWebDriver") && existsSync("/usr/bin/Xvfb");

const delay = (ms: number) => new Promise((r) => setTimeout(r, ms));

function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => ok(port));
    });
  });
}

async function startXvfb(dir: string): Promise<{ display: string; xvfb: ChildProcess }> {
  const file = join(dir, "display");
  const fd = openSync(file, "w");
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "ignore", fd] });
  closeSync(fd);
  for (let i = 0; i < 100; i++) {
    const text = readFileSync(file, "utf8").trim();
    if (text) return { display: `:${text}`, xvfb };
    await delay(50);
  }
  xvfb.kill();
  throw new Error("Xvfb did not start");
}

describe.skipIf(!available)("display formatting in WebKitGTK", () => {
  it("gives the same texts as in Node", { timeout: 90_000 }, async () => {
    const script = await formatCasesScript();
    const dir = mkdtempSync(join(tmpdir(), "stelo-format-webkit-"));
    const { display, xvfb } = await startXvfb(dir);
    const port = await freePort();
    const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      stdio: "ignore",
      env: { ...process.env, DISPLAY: display },
    });
    try {
      let session;
      for (let i = 0; ; i++) {
        try {
          session = await new Builder()
            .usingServer(`http://127.0.0.1:${port}`)
            .withCapabilities({ browserName: "MiniBrowser", "webkitgtk:browserOptions": { binary: MINI_BROWSER, args: ["--automation"] } })
            .build();
          break;
        } catch (error) {
          if (i >= 40) throw error;
          await delay(250);
        }
      }
      try {
        expect(await session.executeScript(`return ${script};`)).toEqual(formatCases.map(([, , expected]) => expectedText(expected)));
        expect(await session.executeScript("return navigator.userAgent;")).toMatch(/AppleWebKit/);
      } finally {
        await session.quit();
      }
    } finally {
      driver.kill();
      xvfb.kill();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
