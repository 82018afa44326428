// The formatters run once in a real Chromium, the engine family of the other
// desktop web views: the texts must match Node's exactly, since no part of
// them comes from the engine's locale data.
import { existsSync, readFileSync } from "node:fs";
import { chromium } from "playwright-core";
import { transformWithOxc } from "vite";
import { describe, expect, it } from "vitest";
import { expectedText, formatCases } from "./format.cases";

const CHROMIUM = process.env.STELO_CHROMIUM ?? "/usr/bin/chromium";

describe.skipIf(!existsSync(CHROMIUM))("display formatting in Chromium", () => {
  it("gives the same texts as in Node", { timeout: 60_000 }, async () => {
    const source = readFileSync(new URL("./format.ts", import.meta.url), "utf8");
    const { code } = await transformWithOxc(source, "format.ts", { lang: "ts" });
    // A classic script: the module's exports become locals of one function.
    const body = code.replace(/^import[^;]*;$/gm, "").replace(/^export (?=const|function)/gm, "");
    const names = [...code.matchAll(/^export (?:const|function) (\w+)/gm)].map((m) => m[1]);
    const script = `(cases) => { ${body}\n const api = { ${names.join(", ")} };
      return cases.map(([path, args]) => { const [h, m] = path.split("."); const f = m ? api[h][m] : api[h]; return f(...args); }); }`;

    const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
    try {
      const page = await browser.newPage();
      // JSON cannot carry NaN or undefined: those two cases are sent as null and
      // come back "—" the same way.
      const cases = formatCases.map(([fn, args]) => [fn, args.map((a) => (a === undefined || Number.isNaN(a) ? null : a))]);
      const results = await page.evaluate(`(${script})(${JSON.stringify(cases)})`);
      expect(results).toEqual(formatCases.map(([, , expected]) => expectedText(expected)));
      expect(await page.evaluate("navigator.userAgent")).toMatch(/Chrome/);
    } finally {
      await browser.close();
    }
  });
});
