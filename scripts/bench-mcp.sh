#!/usr/bin/env bash
# The MCP benchmark of `make bench`: quorvane-mcp (release build, embeddings off) against the
# reference memory server, both driven by the SDK client over stdio on the 10 000-note bench
# corpus. Writes bench/results/mcp.json and prints the table; then the start-up on a new
# 100 000-note cortex, into bench/results/mcp-startup.json.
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

# Start-up on a new cortex of 100 000 notes (QUORVANE_BENCH_STARTUP_NOTES): the handshake is
# answered before the index is built.
big=${QUORVANE_BENCH_STARTUP_NOTES:-100000}
big_corpus=$data/corpus-$big
if [[ ! -d "$big_corpus" ]]; then
  mkdir -p "$data"
  "$build/bench/quorvane-corpus" "$big" "$big_corpus" >/dev/null
fi
echo
echo "== MCP start-up, $big notes"
node bench/mcp/startup_bench.mjs --server "$build/bin/quorvane-mcp" --corpus "$big_corpus" \
  --work "$data/startup" --results bench/results/mcp-startup.json
