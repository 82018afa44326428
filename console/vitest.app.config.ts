import { defineConfig } from "vitest/config";

// End-to-end tests of the real application through WebKitGTK's WebDriver.
export default defineConfig({
  test: {
    include: ["app-e2e/**/*.test.ts"],
    environment: "node",
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    pool: "forks",
  },
});
