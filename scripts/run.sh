#!/usr/bin/env bash
# Starts the main program on the default cortex. Until the desktop program exists, that is the
# memory server.
set -euo pipefail
cd "$(dirname "$0")/.."
exec ./build/release/mcp/quorvane-mcp "$@"
