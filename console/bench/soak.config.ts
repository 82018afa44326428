import { defineConfig } from "vitest/config";

// The long soak of the real program (not a test), started by
// scripts/bench-soak.sh: npx vitest run -c bench/soak.config.ts
export default defineConfig({
  test: {
    include: ["bench/soak.run.ts"],
    environment: "node",
    testTimeout: 24 * 60 * 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    pool: "forks",
  },
});
