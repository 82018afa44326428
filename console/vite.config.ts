import { readFileSync } from "node:fs";
import { defineConfig } from "vitest/config";

/** The application's version lives in one place, the project's CMakeLists.txt;
 *  the host's build hands it over in STELO_VERSION. */
function projectVersion(): string {
  if (process.env.STELO_VERSION) return process.env.STELO_VERSION;
  const text = readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
  const found = /project\([^)]*\bVERSION\s+([0-9][0-9A-Za-z.+~-]*)/.exec(text);
  if (!found) throw new Error("CMakeLists.txt: no VERSION in project()");
  return found[1];
}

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
    include: ["logic/**/*.test.ts", "views/**/*.test.{ts,tsx}"],
    environment: "node",
  },
} as never);
