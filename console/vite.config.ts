import { defineConfig } from "vitest/config";
import { projectVersion } from "./projectVersion.ts";

export default defineConfig({
  publicDir: "public",
  define: { __APP_VERSION__: JSON.stringify(projectVersion()) },
  oxc: { jsx: { runtime: "automatic" } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The page's script and style sheet are named index-<hash>; the screens
    // loaded on first use are scripts beside them. The host embeds the whole
    // folder. One style sheet for all: it is small, and a screen's rules
    // arriving with its script would let it show unstyled for a frame.
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        // Non-ASCII characters (the Arabic texts, "…", "°") written as escapes:
        // an ASCII script is kept and read as 8-bit text by the engine, where
        // one character anywhere beyond Latin-1 makes it store and scan the
        // whole script as 16-bit text.
        charset: "ascii",
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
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
