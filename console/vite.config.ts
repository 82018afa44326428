import { defineConfig } from "vitest/config";
import { projectVersion } from "./projectVersion.ts";

export default defineConfig({
  publicDir: "public",
  define: { __APP_VERSION__: JSON.stringify(projectVersion()) },
  oxc: { jsx: { runtime: "automatic" } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // One script and one style sheet, both named index-<hash>: the host
    // embeds exactly these.
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: (info: { names?: string[] }) =>
          (info.names ?? []).some((n) => n.endsWith(".css")) ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    include: ["logic/**/*.test.ts", "views/**/*.test.{ts,tsx}", "bench/**/*.test.ts"],
    environment: "node",
    setupFiles: ["views/testSetup.ts"],
  },
});
