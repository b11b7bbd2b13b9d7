#!/usr/bin/env bash
# Runs every test suite: ctest on the dev build, then the page's type check, its unit tests, its
# page tests in headless Chromium, and the journeys through the real desktop program (WebDriver). Each suite ends with its own count line; the script fails
# when any suite failed, after running them all.
set -uo pipefail
cd "$(dirname "$0")/.."
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$PWD/scripts/ubsan-suppressions.txt}

# Every suite's temporary folders go under one folder of this run, removed at the end, so that
# what a crashed or killed test leaves behind doesn't pile up from run to run.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-tests-XXXXXX")
trap 'rm -rf "$run_tmp"' EXIT
export TMPDIR=$run_tmp

status=0
ctest --preset dev || status=1

web=app/web
echo "== page: type check"
if (cd "$web" && npx --no-install tsc --noEmit); then
  echo "1 passed, 0 failed"
else
  echo "0 passed, 1 failed"
  status=1
fi

echo "== page: unit tests"
(cd "$web" && npx --no-install vitest run) || status=1

echo "== page: build and page tests"
if (cd "$web" && npx --no-install vite build --mode e2e --logLevel warn); then
  (cd "$web" && npx --no-install vitest run --config vitest.e2e.config.ts) || status=1
else
  echo "0 passed, 1 failed"
  status=1
fi

echo "== desktop: journeys through the real program"
root=$PWD
(cd "$web" && QUORVANE_APP_BIN="$root/build/dev/bin/quorvane-app" \
  QUORVANE_TEST_MODELS="$root/build/dev/core/embed/test-models" \
  "$root/scripts/gui-session.sh" npx --no-install vitest run --config vitest.desktop.config.ts) || status=1

exit "$status"
