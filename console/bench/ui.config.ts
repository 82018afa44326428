import { defineConfig } from "@playwright/test";
import base, { CHROMIUM_ARGS } from "../playwright.config";

// The console's frame-time benchmark (not a test):
//   npx playwright test -c bench/ui.config.ts
//   BENCH_SECONDS=10 npx playwright test -c bench/ui.config.ts
export default defineConfig({
  ...base,
  testDir: ".",
  testMatch: process.env.BENCH_MATCH ?? "ui-frames.ts",
  outputDir: "../test-results/ui-bench",
  workers: 1,
  fullyParallel: false,
  timeout: 10 * 60_000,
  use: { ...base.use, launchOptions: { executablePath: process.env.STELO_CHROMIUM ?? "/usr/bin/chromium", args: CHROMIUM_ARGS } },
  webServer: { ...(base.webServer as object), cwd: ".." } as never,
});
