#!/usr/bin/env bash
# Runs a keyring test program against a real Secret Service: a private session bus
# (dbus-run-session) with gnome-keyring-daemon's secrets component, its login keyring created
# and unlocked with a throwaway password (an empty one cannot store). HOME and the XDG folders
# are temporary, so the user's own keyring is never touched.
#
#   run-keyring-tests.sh PROGRAM [ARGS...]            with a keyring
#   run-keyring-tests.sh --no-bus PROGRAM [ARGS...]   with no session bus at all
set -euo pipefail

no_bus=0
if [[ ${1:-} == --no-bus ]]; then
  no_bus=1
  shift
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_RUNTIME_DIR="$scratch/runtime"
# Nothing may reach a bus or a display of the surrounding session.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

if ((no_bus)); then
  exec "$@"
fi

exec dbus-run-session -- bash -c '
  set -euo pipefail
  # --unlock reads the password on stdin, creates the login keyring when missing and
  # daemonises once the secrets component is on the bus.
  eval "$(printf "quorvane-test" | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  # The bus ends with this session, and the daemon leaves with it.
  "$@"
' keyring-session "$@"
