#!/usr/bin/env bash
# Starts the desktop program from the release build. It opens the cortex its settings name,
# else the default cortex (QUORVANE_CORTEX, else ~/Quorvane, created when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
exec ./build/release/bin/quorvane-app "$@"
