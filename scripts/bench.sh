#!/usr/bin/env bash
# Runs the benchmarks of the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-10000}
for b in build/release/bench/*_bench; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  QUORVANE_BENCH_N="$n" "$b"
done
