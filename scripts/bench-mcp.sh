#!/usr/bin/env bash
# The MCP benchmark of `make bench`: quorvane-mcp (release build, embeddings off) against the
# reference memory server, both driven by the SDK client over stdio on the 10 000-note bench
# corpus. Writes bench/results/mcp.json and prints the table.
#
#   scripts/bench-mcp.sh [N]        notes in the corpus (default 10000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD:-build/release}
n=${1:-10000}
[[ "$n" =~ ^[0-9]+$ ]] || { echo "bench-mcp: not a number of notes: $n" >&2; exit 2; }

[[ -f "$build/build.ninja" ]] || cmake --preset release -B "$build" >/dev/null
cmake --build "$build" --target quorvane-mcp quorvane-corpus >/dev/null
data=$build/bench-data/mcp
corpus=$data/corpus-$n
if [[ ! -d "$corpus" ]]; then
  mkdir -p "$data"
  "$build/bench/quorvane-corpus" "$n" "$corpus" >/dev/null
fi
echo
echo "== MCP servers"
node bench/mcp/mcp_bench.mjs --server "$build/bin/quorvane-mcp" --corpus "$corpus" \
  --work "$data/run" --results bench/results/mcp.json
