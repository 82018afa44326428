import { defineConfig } from "vitest/config";

// Settings kept across a kill, by delay after the change (not a test):
//   npx vitest run -c bench/persistence.config.ts
export default defineConfig({
  test: {
    include: ["bench/persistence.run.ts"],
    environment: "node",
    testTimeout: 60 * 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    pool: "forks",
  },
});
