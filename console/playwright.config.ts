import { defineConfig } from "@playwright/test";

// Browser tests of the built console in Debian's Chromium, against a scripted
// stand-in for the host (e2e/fakeBridge.ts). Nothing is downloaded.
const PORT = Number(process.env.STELO_E2E_PORT ?? 41739);

export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export default defineConfig({
  testDir: "e2e",
  outputDir: "test-results",
  fullyParallel: true,
  workers: 2,
  timeout: 30_000,
  reporter: [["list"]],
  use: {
    baseURL: `http://127.0.0.1:${PORT}`,
    viewport: { width: 1280, height: 820 },
    launchOptions: {
      executablePath: process.env.STELO_CHROMIUM ?? "/usr/bin/chromium",
      args: CHROMIUM_ARGS,
    },
  },
  webServer: {
    command: `npx vite build${process.env.STELO_E2E_NO_MINIFY ? " --minify false" : ""} && npx vite preview --port ${PORT} --strictPort --host 127.0.0.1`,
    url: `http://127.0.0.1:${PORT}`,
    reuseExistingServer: false,
    timeout: 120_000,
  },
});
