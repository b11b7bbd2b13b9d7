#!/usr/bin/env bash
# Runs a keyring test program against a real Secret Service: a private session bus
# (dbus-run-session) with gnome-keyring-daemon's secrets component, its login keyring created
# and unlocked with a throwaway password (an empty one cannot store). HOME and the XDG folders
# are temporary, so the user's own keyring is never touched.
#
#   run-keyring-tests.sh PROGRAM [ARGS...]            with a keyring
#   run-keyring-tests.sh --no-bus PROGRAM [ARGS...]   with no session bus at all
#   run-keyring-tests.sh --hung PROGRAM [ARGS...]     with a bus on which the Secret Service's
#                                                     name is owned by a process that never answers
set -euo pipefail

mode=keyring
case ${1:-} in
  --no-bus) mode=no-bus; shift ;;
  --hung) mode=hung; shift ;;
esac

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_RUNTIME_DIR="$scratch/runtime"
# Nothing may reach a bus or a display of the surrounding session.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

if [[ $mode == no-bus ]]; then
  exec "$@"
fi

if [[ $mode == hung ]]; then
  # Debian's python3 sees python3-dbus; another python3 first on PATH may not.
  exec dbus-run-session -- bash -c '
    set -euo pipefail
    /usr/bin/python3 -c "
import dbus, sys, time
dbus.SessionBus().request_name(\"org.freedesktop.secrets\")
print(\"owned\", flush=True)
time.sleep(3600)
" > "$XDG_RUNTIME_DIR/hung.out" &
    hung=$!
    trap "kill $hung" EXIT
    until grep -q owned "$XDG_RUNTIME_DIR/hung.out" 2>/dev/null; do sleep 0.1; done
    "$@"
  ' hung-session "$@"
fi

exec dbus-run-session -- bash -c '
  set -euo pipefail
  # --unlock reads the password on stdin and creates the login keyring when missing. The
  # daemon stays in the foreground so this session can end it: a daemon that forked away
  # could outlive a very short session.
  printf "quorvane-test" | gnome-keyring-daemon --foreground --unlock --components=secrets \
    > /dev/null &
  daemon=$!
  trap "kill $daemon 2>/dev/null || true" EXIT
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q "boolean true"; do
    kill -0 $daemon
    sleep 0.1
  done
  "$@"
' keyring-session "$@"
