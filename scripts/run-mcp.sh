#!/usr/bin/env bash
# Starts the memory server from the release build on the default cortex (QUORVANE_CORTEX, else
# ~/Quorvane), serving MCP on this terminal's standard input and output.
set -euo pipefail
cd "$(dirname "$0")/.."
cortex=${QUORVANE_CORTEX:-$HOME/Quorvane}
exec ./build/release/bin/quorvane-mcp --cortex "$cortex" "$@"
