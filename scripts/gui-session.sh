#!/usr/bin/env bash
# Runs a command inside a private X server (Xvfb) with the openbox window manager and its own
# D-Bus session, as the desktop program's GUI tests need:
#
#   scripts/gui-session.sh <command> [args...]
set -euo pipefail
if [[ -z "${QUORVANE_GUI_SESSION_INNER:-}" ]]; then
  export QUORVANE_GUI_SESSION_INNER=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$@"
fi
unset QUORVANE_GUI_SESSION_INNER
# No accessibility bus: the tests do not use it, and starting it costs every program seconds.
export NO_AT_BRIDGE=1
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
# Wait until the window manager has announced itself, so the first window is managed.
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
"$@"
