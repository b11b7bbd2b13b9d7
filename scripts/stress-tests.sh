#!/usr/bin/env bash
# Runs the desktop journeys and the page tests again and again while stress-ng keeps every core
# busy, to show whether any of them fails by chance on a loaded machine:
#
#   scripts/stress-tests.sh [--journeys N] [--pages M] [--load WORKERS] [-- vitest filters...]
#
# --journeys N   rounds of the journeys through the real program (default 10)
# --pages M      rounds of the page tests in headless Chromium (default 3)
# --load W       stress-ng CPU workers beside the tests (default: one per core; 0 for none)
# after --       file filters handed to vitest in every round (e.g. terminal.journey.ts)
#
# A round is one whole run of a suite; it passes when every test in it passed. Needs the dev
# build (`make build-dev`); the page's test build is made here once. Each round's output is kept
# under build/stress/ (failed rounds only). The last line is "<rounds> passed, <rounds> failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

journey_rounds=10
page_rounds=3
load=$(nproc)
filters=()
while (($#)); do
  case "$1" in
    --journeys) journey_rounds=$2; shift 2 ;;
    --pages) page_rounds=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    --) shift; filters=("$@"); break ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "stress-tests: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
for n in "$journey_rounds" "$page_rounds" "$load"; do
  [[ "$n" =~ ^[0-9]+$ ]] || { echo "stress-tests: \"$n\" is not a count" >&2; exit 2; }
done

app="$root/build/dev/bin/quorvane-app"
models="$root/build/dev/core/embed/test-models"
if ((journey_rounds > 0)) && [[ ! -x "$app" || ! -d "$models" ]]; then
  echo "stress-tests: no dev build of the desktop program (run make build-dev first)" >&2
  exit 2
fi
if ((load > 0)) && ! command -v stress-ng >/dev/null; then
  echo "stress-tests: stress-ng is missing (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

logs="$root/build/stress"
mkdir -p "$logs"
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-stress-XXXXXX")
load_pid=""
cleanup() {
  [[ -n "$load_pid" ]] && kill "$load_pid" 2>/dev/null && wait "$load_pid" 2>/dev/null
  rm -rf "$run_tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
export TMPDIR=$run_tmp
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$PWD/scripts/ubsan-suppressions.txt}

web=app/web
if ((page_rounds > 0)); then
  echo "== building the page for its tests"
  (cd "$web" && npx --no-install vite build --mode e2e --logLevel warn) || { echo "0 passed, 1 failed"; exit 1; }
fi

if ((load > 0)); then
  echo "== loading ${load} cores with stress-ng"
  stress-ng --cpu "$load" --quiet &
  load_pid=$!
fi

passed=0
failed=0
# round <suite> <number> <command...>: runs one round, keeps its output when it failed.
round() {
  local suite=$1 n=$2
  shift 2
  local log="$run_tmp/$suite-$n.log"
  local started=$SECONDS
  if "$@" >"$log" 2>&1; then
    passed=$((passed + 1))
    echo "$suite round $n: passed ($((SECONDS - started)) s) · $(grep -E '^[0-9]+ passed, [0-9]+ failed' "$log" | tail -1)"
  else
    failed=$((failed + 1))
    cp "$log" "$logs/$suite-$n.log"
    echo "$suite round $n: FAILED ($((SECONDS - started)) s) · $(grep -E '^[0-9]+ passed, [0-9]+ failed' "$log" | tail -1) · build/stress/$suite-$n.log"
    grep -E '^ *(FAIL|×) ' "$log" | sort -u | head -20 | sed 's/^/    /'
  fi
}

journeys_passed=0
for ((i = 1; i <= journey_rounds; i++)); do
  before=$passed
  round journeys "$i" env -C "$web" QUORVANE_APP_BIN="$app" QUORVANE_TEST_MODELS="$models" \
    "$root/scripts/gui-session.sh" npx --no-install vitest run --config vitest.desktop.config.ts "${filters[@]}"
  journeys_passed=$((journeys_passed + passed - before))
done
pages_passed=0
for ((i = 1; i <= page_rounds; i++)); do
  before=$passed
  round pages "$i" env -C "$web" npx --no-install vitest run --config vitest.e2e.config.ts "${filters[@]}"
  pages_passed=$((pages_passed + passed - before))
done

echo "== journeys: ${journeys_passed} of ${journey_rounds} rounds passed; page tests: ${pages_passed} of ${page_rounds} rounds passed; load: ${load} stress-ng CPU workers on $(nproc) cores"
echo "${passed} passed, ${failed} failed"
((failed == 0))
