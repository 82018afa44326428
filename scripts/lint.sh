#!/usr/bin/env bash
# The maintainer's checks, quick enough to run before every commit:
#   clang-format   the C++ layout (.clang-format), over src tests tools bench fuzz
#   clang-tidy     the checks in .clang-tidy, over the project's own sources
#                  in build/compile_commands.json (run `cmake -S . -B build` first),
#                  those under src/, tests/ and tools/
#                  (STELO_TIDY_DIRS="src tests tools bench" for more)
#   tsc            one type check of every TypeScript file in console/
#   eslint         console/eslint.config.js
#   prettier       the console's layout (console/.prettierrc.json)
# Each check runs even when an earlier one failed; the script fails when any did.
#   scripts/lint.sh [check...]     e.g. scripts/lint.sh tsc eslint
# STELO_LINT_FORMAT=0 leaves out the two layout checks (clang-format and
# prettier), e.g. while a change is still being written.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

checks=("$@")
if [ ${#checks[@]} -eq 0 ]; then
  checks=(clang-format clang-tidy tsc eslint prettier)
  if [ "${STELO_LINT_FORMAT:-1}" = 0 ]; then
    checks=(clang-tidy tsc eslint)
  fi
fi

clang_format=$(command -v clang-format-16 || command -v clang-format)
clang_tidy=$(command -v clang-tidy-16 || command -v clang-tidy)
export clang_tidy

cxx_sources() {
  git ls-files -- src tests tools bench fuzz | grep -E '\.(cpp|cc|h|hpp)$'
}

run_clang_format() {
  cxx_sources | xargs -r "$clang_format" --dry-run -Werror
}

# Only the project's own files: the generated asset tables live in build/.
# clang 16 takes C++23 as c++2b, and its concepts level hides libstdc++ 12's
# <expected> unless told it is the C++20 one. A unit that passed is not
# checked again until it, a project header, its compile command or the
# checks change (stamps in build/clang-tidy-passed/): a full run takes
# several minutes on two cores.
tidy_one() {
  local stamp=$1 file=$2
  "$clang_tidy" -p build --quiet --warnings-as-errors='*' --extra-arg=-std=c++2b \
    --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L "$file" 2>&1 |
    grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Use -system-headers'
  [ "${PIPESTATUS[0]}" -eq 0 ] && touch "$stamp"
}
export -f tidy_one
run_clang_tidy() {
  if [ ! -f build/compile_commands.json ]; then
    echo "build/compile_commands.json is missing: configure first (cmake -S . -B build -G Ninja)" >&2
    return 1
  fi
  local stamps=build/clang-tidy-passed
  mkdir -p "$stamps"
  local work
  # shellcheck disable=SC2086
  work=$(node scripts/lint/tidy-work.mjs "$PWD" "$clang_tidy" ${STELO_TIDY_DIRS:-src tests tools}) || return 1
  local todo=() key file
  while IFS=$'\t' read -r key file; do
    [ -e "$stamps/$key" ] || todo+=("$stamps/$key" "$file")
  done <<<"$work"
  echo "$(($(wc -l <<<"$work") - ${#todo[@]} / 2)) units unchanged since they passed, $((${#todo[@]} / 2)) to check"
  [ ${#todo[@]} -eq 0 ] && return 0
  # The single quotes are meant: the inner shell expands $0 and $1.
  # shellcheck disable=SC2016
  printf '%s\0' "${todo[@]}" | clang_tidy=$clang_tidy xargs -0 -r -n 2 -P "$(nproc)" bash -c 'tidy_one "$0" "$1"' || return 1
  # xargs reports a failed unit through its exit status; a unit without its
  # stamp failed too.
  local i
  for ((i = 0; i < ${#todo[@]}; i += 2)); do [ -e "${todo[i]}" ] || return 1; done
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
