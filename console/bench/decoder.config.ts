import { defineConfig } from "vitest/config";

// The decoders in Node (a benchmark, not a test), started by scripts/bench.sh:
//   npx vitest run -c bench/decoder.config.ts
export default defineConfig({
  test: {
    include: ["bench/decoder.run.ts"],
    environment: "node",
    testTimeout: 10 * 60_000,
  },
});
