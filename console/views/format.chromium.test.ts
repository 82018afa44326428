// The formatters run once in a real Chromium: the texts must match Node's
// exactly, since no part of them comes from the engine's locale data.
import { existsSync } from "node:fs";
import { chromium } from "playwright-core";
import { describe, expect, it } from "vitest";
import { expectedText, formatCases } from "./format.cases";
import { formatCasesScript } from "./formatInBrowser";

const CHROMIUM = process.env.STELO_CHROMIUM ?? "/usr/bin/chromium";

describe.skipIf(!existsSync(CHROMIUM))("display formatting in Chromium", () => {
  it("gives the same texts as in Node", { timeout: 60_000 }, async () => {
    const script = await formatCasesScript();
    const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
    try {
      const page = await browser.newPage();
      expect(await page.evaluate(script)).toEqual(formatCases.map(([, , expected]) => expectedText(expected)));
      expect(await page.evaluate("navigator.userAgent")).toMatch(/Chrome/);
    } finally {
      await browser.close();
    }
  });
});
