#!/usr/bin/env bash
# The page benchmarks of `make bench`, in headless Chromium: the graph home on the demo's sample
# graph of N notes (default 10 000), 2-D and 3-D; and the note editor on a generated 1 MB note,
# in live preview and source mode. Builds the test build of the page into build/bench-page and
# writes bench/results/graph-page.json and bench/results/editor-page.json. Then the quick
# switcher's ranking of 10 000 note-index entries, key by key as a query is typed, into
# bench/results/switcher-page.json.
#
#   scripts/bench-page.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-10000}
[[ "$n" =~ ^[0-9]+$ ]] || { echo "bench-page: not a number of notes: $n" >&2; exit 2; }
dist=$PWD/build/bench-page
(cd app/web && npx --no-install vite build --mode e2e --logLevel warn --outDir "$dist" --emptyOutDir)
echo
echo "== Graph page ($n notes)"
(cd app/web && node bench/graph.bench.mjs "$dist" "$n" "$PWD/../../bench/results/graph-page.json")
echo
echo "== Editor page (1 MB note)"
(cd app/web && node bench/editor.bench.mjs "$dist" "$PWD/../../bench/results/editor-page.json")

# The quick switcher's ranking of 10 000 note-index entries (goal: 8 ms for each key typed).
echo
echo "== Quick switcher ranking (10000 notes, each key of three typed queries; goal 8 ms per key)"
(cd app/web && QUORVANE_SWITCHER_RESULTS="$PWD/../../bench/results/switcher-page.json" \
  npx --no-install vitest bench --run --config vitest.bench.config.ts 2>&1 | grep -v -e "experimental feature" -e "Breaking changes")
