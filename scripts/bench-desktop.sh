#!/usr/bin/env bash
# The page's speed where the person is, in the real desktop program (WebKit) driven through
# WebDriver inside a private X session, on a generated cortex of N notes (default 10 000): the
# quick switcher key by key, the graph home's layout in 2-D and 3-D (each replayed in headless
# Chromium for the comparison), and the idle cost of the program's web process. Writes
# bench/results/desktop-page.json. Needs the release build of the program and the page's test
# build in build/bench-page (scripts/bench-page.sh makes it).
#
#   scripts/bench-desktop.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-10000}
[[ "$n" =~ ^[0-9]+$ ]] || { echo "bench-desktop: not a number of notes: $n" >&2; exit 2; }
build=${BENCH_BUILD:-build/release}
root=$PWD
cmake --build "$build" --target quorvane-app quorvane-corpus >/dev/null
dist=$root/build/bench-page
# Made again when the page changed since, so that Chromium replays the program's own layout code.
if [[ ! -f "$dist/index.html" ]] ||
  [[ -n "$(find app/web/src app/web/index.html app/web/vite.config.ts app/web/package.json -newer "$dist/index.html" -print -quit)" ]]; then
  (cd app/web && npx --no-install vite build --mode e2e --logLevel warn --outDir "$dist" --emptyOutDir)
fi

corpus=$root/$build/bench-data/desktop-corpus-$n
if [[ ! -f "$corpus/.complete" ]]; then
  rm -rf "$corpus"
  "$build/bench/quorvane-corpus" "$n" "$corpus" >/dev/null
  touch "$corpus/.complete"
fi
# A note to open (the last one at the top of the cortex, by its title) and three queries typed key
# by key: its title's first word, two words of it shortened, and its leading characters.
note=$(find "$corpus" -maxdepth 1 -name '*.md' | sort | tail -n 1)
title=$(sed -n 's/^title: //p' "$note" | head -n 1)
[[ -n "$title" ]] || title=$(basename "$note" .md)
read -r -a words <<<"$title"
queries="${words[0]}|${words[0]:0:3} ${words[1]:-${words[0]}}|${title:0:12}"

raw=$(mktemp "${TMPDIR:-/tmp}/qv-bench-desktop-XXXXXX.json")
trap 'rm -f "$raw"' EXIT
echo
echo "== The real program (WebKit, $n notes): switcher per key, graph layouts, idle cost"
(cd app/web && QUORVANE_APP_BIN="$root/$build/bin/quorvane-app" QUORVANE_BENCH_CORPUS="$corpus" \
  QUORVANE_BENCH_OUT="$raw" QUORVANE_BENCH_NOTE="$title" QUORVANE_BENCH_QUERIES="$queries" \
  "$root/scripts/gui-session.sh" npx --no-install vitest run --config vitest.desktop-bench.config.ts)
(cd app/web && node bench/layout-replay.bench.mjs "$dist" "$raw" "$root/bench/results/desktop-page.json")
