// Lists the project's own translation units in build/compile_commands.json
// under the given folders (the generated asset tables under build/ are
// never among them), each with a key
// that changes when anything clang-tidy sees of it may have changed: the
// file, its compile command, every header of the project, the checks and
// the clang-tidy version. Prints "key<TAB>file" per unit.
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

const [root, clangTidy, ...dirs] = process.argv.slice(2);
const db = JSON.parse(readFileSync(resolve(root, "build/compile_commands.json"), "utf8"));
const headers = execFileSync("git", ["-C", root, "ls-files", "--", "*.h", "*.hpp"], { encoding: "utf8" }).split("\n").filter(Boolean);
const common = createHash("sha256");
for (const header of headers) common.update(header).update(readFileSync(resolve(root, header)));
common
  .update(readFileSync(resolve(root, ".clang-tidy")))
  .update(execFileSync(clangTidy, ["--version"], { encoding: "utf8" }));
const commonKey = common.digest("hex");

const seen = new Set();
for (const entry of db) {
  const file = resolve(entry.directory, entry.file);
  if (!dirs.some((dir) => file.startsWith(`${root}/${dir}/`))) continue;
  if (seen.has(file)) continue;
  seen.add(file);
  const key = createHash("sha256")
    .update(commonKey)
    .update(entry.command ?? JSON.stringify(entry.arguments))
    .update(readFileSync(file))
    .digest("hex");
  console.log(`${key}\t${file}`);
}
