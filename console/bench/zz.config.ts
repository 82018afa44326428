import { defineConfig } from "vitest/config";

// The whole-application benchmarks (not tests), started by scripts/bench.sh:
//   npx vitest run -c bench/app.config.ts
export default defineConfig({
  test: {
    include: ["bench/zz-perf.run.ts"],
    environment: "node",
    testTimeout: 40 * 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    pool: "forks",
  },
});
