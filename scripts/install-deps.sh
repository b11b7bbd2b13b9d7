#!/usr/bin/env bash
# Installs every system library and npm package that building and testing Quorvane needs.
# Idempotent: packages already present are left alone, so `make test` can call it every time.
set -euo pipefail
cd "$(dirname "$0")/.."

apt_packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libsqlite3-dev libyaml-cpp-dev libpcre2-dev libicu-dev libonig-dev
  libssl-dev openssl libcurl4-openssl-dev libfmt-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3-onnx python3-numpy python3-jsonschema ripgrep chromium
  libsecret-1-dev gnome-keyring dbus-x11 libsecret-tools
  libsodium-dev minisign
  libasound2-dev alsa-utils libasound2-plugins pulseaudio pulseaudio-utils espeak-ng sox
  # The desktop program's window and its page, and the packages it is shipped in.
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev dpkg-dev file
  # Its GUI tests and end-to-end journeys: a private X server, a window manager, input, screenshots.
  xvfb xauth openbox x11-utils xdotool imagemagick webkit2gtk-driver
  # The stress run (scripts/stress-tests.sh) loads every core while the tests run.
  stress-ng
  nodejs npm
)

missing=()
for p in "${apt_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # Node may come from elsewhere than Debian's package; only ask apt for it when absent.
    if [[ "$p" == nodejs || "$p" == npm ]] && command -v "${p/nodejs/node}" >/dev/null; then
      continue
    fi
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq || true
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages come from the committed lock file; the stamp avoids reinstalling on every run.
if [[ ! -f node_modules/.install-stamp || package-lock.json -nt node_modules/.install-stamp ]]; then
  npm ci --no-audit --no-fund --ignore-scripts
  touch node_modules/.install-stamp
fi

# The page has its own packages and lock file; the same stamp rule applies.
if [[ ! -f app/web/node_modules/.install-stamp || app/web/package-lock.json -nt app/web/node_modules/.install-stamp ]]; then
  (cd app/web && npm ci --no-audit --no-fund --ignore-scripts)
  touch app/web/node_modules/.install-stamp
fi
