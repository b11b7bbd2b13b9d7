#!/usr/bin/env bash
# Runs every test suite: ctest on the dev build, then the page's type check, its unit tests, its
# page tests in headless Chromium, and the journeys through the real desktop program (WebDriver).
# Each suite ends with its own count line; the script fails when any suite failed, after running
# them all, and ends by naming the suites and tests that failed (each suite's whole output is kept
# in build/test-logs/).
set -uo pipefail
cd "$(dirname "$0")/.."
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$PWD/scripts/ubsan-suppressions.txt}

# Every suite's temporary folders go under one folder of this run, removed at the end, so that
# what a crashed or killed test leaves behind doesn't pile up from run to run.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-tests-XXXXXX")
trap 'rm -rf "$run_tmp"' EXIT
export TMPDIR=$run_tmp

logs=$PWD/build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
failed=()

# suite <name> <command...>: runs one suite with its output shown and kept in $logs/<name>.log.
suite() {
  local name=$1
  shift
  # Through a process substitution, not a pipe: a program a test left running that still holds
  # the output keeps only tee alive, never this script.
  "$@" > >(tee "$logs/$name.log") 2>&1
  local rc=$?
  [[ $rc -eq 0 ]] || failed+=("$name")
  return 0
}

suite ctest ctest --preset dev

web=app/web
typecheck() {
  echo "== page: type check"
  if (cd "$web" && npx --no-install tsc --noEmit); then
    echo "1 passed, 0 failed"
  else
    echo "0 passed, 1 failed"
    return 1
  fi
}
suite typecheck typecheck

unit_tests() {
  echo "== page: unit tests"
  (cd "$web" && npx --no-install vitest run)
}
suite unit unit_tests

page_tests() {
  echo "== page: build and page tests"
  if (cd "$web" && npx --no-install vite build --mode e2e --logLevel warn); then
    (cd "$web" && npx --no-install vitest run --config vitest.e2e.config.ts)
  else
    echo "0 passed, 1 failed"
    return 1
  fi
}
suite page page_tests

root=$PWD
journeys() {
  echo "== desktop: journeys through the real program"
  (cd "$web" && QUORVANE_APP_BIN="$root/build/dev/bin/quorvane-app" \
    QUORVANE_TEST_MODELS="$root/build/dev/core/embed/test-models" \
    "$root/scripts/gui-session.sh" npx --no-install vitest run --config vitest.desktop.config.ts)
}
suite journeys journeys

if [[ ${#failed[@]} -eq 0 ]]; then
  echo "== all suites passed"
  exit 0
fi
echo "== failed suites: ${failed[*]} (whole output in build/test-logs/)"
for name in "${failed[@]}"; do
  echo "-- $name"
  if [[ $name == ctest ]]; then
    cat build/dev/Testing/Temporary/LastTestsFailed.log 2>/dev/null
  fi
  # vitest names each failed file and test on a line starting with FAIL or ×; ctest's own list
  # follows "The following tests FAILED".
  sed 's/\x1b\[[0-9;]*m//g' "$logs/$name.log" |
    grep -E '^\s*(FAIL|×|✗)|Failed|\*\*\*|Timeout|error' | sort -u | head -40
done
exit 1
