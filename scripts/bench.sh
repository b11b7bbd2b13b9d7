#!/usr/bin/env bash
# Benchmarks of the release build (`make bench [N=...]`): prints one table of the core's
# figures against their baselines for 1 000 notes, 10 000 notes and N notes (when another),
# from one build and one run, writes each table to bench/results/n<N>.json, then runs the other
# benchmark programs.
#
#   scripts/bench.sh [N...]            sizes; 1000 and 10000 are always measured first
#   BENCH_BUILD=build/other scripts/bench.sh 10000
#
# Generated corpora, baseline files and the model cache layout live in $BENCH_BUILD/bench-data
# and are kept between runs; the random-weight model of the production shape is built once by
# the build target embed_bge_shape_model.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD:-build/release}

sizes=(1000 10000)
for n in "${@:-10000}"; do
  [[ "$n" =~ ^[0-9]+$ ]] || { echo "bench: not a number of notes: $n" >&2; exit 2; }
  [[ " ${sizes[*]} " == *" $n "* ]] || sizes+=("$n")
done

[[ -f "$build/build.ninja" ]] || cmake --preset release -B "$build" >/dev/null
cmake --build "$build" --target quorvane-bench quorvane-corpus embed_bge_shape_model >/dev/null
model=$build/core/embed/bge-shape-model

IFS=,
"$build/bench/quorvane-bench" run --sizes "${sizes[*]}" --data "$build/bench-data" \
  --corpus "$build/bench/quorvane-corpus" --results bench/results --model "$model"
unset IFS

# The micro-benchmarks of single parts, on the production-shaped model where they can use it.
for b in "$build"/bench/*_bench; do
  [[ -x "$b" ]] || continue
  echo
  echo "== $(basename "$b")"
  QUORVANE_BENCH_N="${sizes[-1]}" QUORVANE_BENCH_EMBED_MODEL="$model" "$b"
done

# The memory server against the reference MCP memory server.
./scripts/bench-mcp.sh 10000

# The graph page on the demo sample graph.
./scripts/bench-page.sh 10000

# The page where the person is: the real program (WebKit) against the same layouts in Chromium.
./scripts/bench-desktop.sh 10000
