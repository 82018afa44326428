// Test helper: the formatter module as one function a browser page can run
// over the shared table of cases, returning every result.
import { readFileSync } from "node:fs";
import { transformWithOxc } from "vite";
import { formatCases } from "./format.cases";

/** A script expression that evaluates to the results of every case, in order. */
export async function formatCasesScript(): Promise<string> {
  const source = readFileSync(new URL("./format.ts", import.meta.url), "utf8");
  const { code } = await transformWithOxc(source, "format.ts", { lang: "ts" });
  // A classic script: the module's exports become locals of one function.
  const body = code.replace(/^import[^;]*;$/gm, "").replace(/^export (?=const|function)/gm, "");
  const names = [...code.matchAll(/^export (?:const|function) (\w+)/gm)].map((m) => m[1]);
  // JSON cannot carry NaN or undefined: those cases go as null, which gives "—" the same way.
  const cases = formatCases.map(([fn, args]) => [fn, args.map((a) => (a === undefined || Number.isNaN(a) ? null : a))]);
  return `((cases) => { ${body}
    const api = { ${names.join(", ")} };
    return cases.map(([path, args]) => { const [h, m] = path.split("."); const f = m ? api[h][m] : api[h]; return f(...args); });
  })(${JSON.stringify(cases)})`;
}
