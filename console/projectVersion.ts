// Facts the host and the console share live in one place, the repository's
// CMakeLists.txt: the version in project() (the host's build hands it over
// in STELO_VERSION).

import { readFileSync } from "node:fs";

export function projectVersion(): string {
  if (process.env.STELO_VERSION) return process.env.STELO_VERSION;
  const text = readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
  const found = /project\([^)]*\bVERSION\s+([0-9][0-9A-Za-z.+~-]*)/.exec(text);
  if (!found) throw new Error("CMakeLists.txt: no VERSION in project()");
  return found[1];
}
