#!/usr/bin/env bash
# The maintainer's checks, quick enough to run before every commit:
#   clang-format   the C++ layout (.clang-format), over src tests tools bench fuzz
#   clang-tidy     the checks in .clang-tidy, over the project's own sources
#                  in build/compile_commands.json (run `cmake -S . -B build` first)
#   tsc            one type check of every TypeScript file in console/
#   eslint         console/eslint.config.js
#   prettier       the console's layout (console/.prettierrc.json)
# Each check runs even when an earlier one failed; the script fails when any did.
#   scripts/lint.sh [check...]     e.g. scripts/lint.sh tsc eslint
# STELO_LINT_FORMAT=0 leaves out the two layout checks (clang-format and
# prettier), while the tree has not yet been formatted once.
set -uo pipefail
cd "$(dirname "$0")/.."

checks=("$@")
if [ ${#checks[@]} -eq 0 ]; then
  checks=(clang-format clang-tidy tsc eslint prettier)
  if [ "${STELO_LINT_FORMAT:-1}" = 0 ]; then
    checks=(clang-tidy tsc eslint)
  fi
fi

clang_format=$(command -v clang-format-16 || command -v clang-format)
clang_tidy=$(command -v clang-tidy-16 || command -v clang-tidy)

cxx_sources() {
  git ls-files -- src tests tools bench fuzz | grep -E '\.(cpp|cc|h|hpp)$'
}

run_clang_format() {
  cxx_sources | xargs -r "$clang_format" --dry-run -Werror
}

# Only the project's own files: the generated asset tables live in build/.
run_clang_tidy() {
  local db=build/compile_commands.json
  if [ ! -f "$db" ]; then
    echo "$db is missing: configure first (cmake -S . -B build -G Ninja)" >&2
    return 1
  fi
  local root=$PWD
  node -e '
    const [db, root] = process.argv.slice(1);
    for (const e of require(db)) {
      const file = require("path").resolve(e.directory, e.file);
      if (file.startsWith(root + "/") && !file.startsWith(root + "/build")) console.log(file);
    }' "$root/$db" "$root" |
    sort -u | xargs -r -P "$(nproc)" -n 4 "$clang_tidy" -p build --quiet --warnings-as-errors='*' 2> >(grep -vE '^[0-9]+ warnings? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Use -system-headers' >&2)
}

run_tsc() { (cd console && npx tsc --noEmit -p .); }
run_eslint() { (cd console && npx eslint --max-warnings=0 .); }
run_prettier() { (cd console && npx prettier --check --log-level=warn .); }

failed=()
for check in "${checks[@]}"; do
  echo "---- $check"
  case $check in
    clang-format) run_clang_format ;;
    clang-tidy) run_clang_tidy ;;
    tsc) run_tsc ;;
    eslint) run_eslint ;;
    prettier) run_prettier ;;
    *) echo "no check named $check" >&2; false ;;
  esac || failed+=("$check")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Lint failed: ${failed[*]}"
  exit 1
fi
