#!/usr/bin/env bash
# Checks that the Debian package declares every library the programs open with dlopen, which
# dpkg-shlibdeps cannot see:
#   1. every source file that calls dlopen has a dlopen-libraries.txt in its folder or a folder
#      above it (up to the module), so a new dlopen cannot go unlisted;
#   2. every soname such a list names occurs in the sources of the list's folder, so the list
#      does not outlive the call;
#   3. the package configuration's Depends (CPackConfig.cmake) names each listed package, and so
#      does the control file of every built .deb in the build folder.
#
#   depends_test.sh <source folder> <build folder>
set -uo pipefail
src=$1
build=$2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The folder's list, or the nearest one above it within the source tree.
list_for() {
  local dir=$1
  while [[ "$dir" != "$src" && "$dir" != / ]]; do
    [[ -f "$dir/dlopen-libraries.txt" ]] && { echo "$dir/dlopen-libraries.txt"; return; }
    dir=$(dirname "$dir")
  done
}

callers=$(grep -rlE '\bdlopen[[:space:]]*\(' "$src/core" "$src/mcp" "$src/app/backend" \
  --include='*.cpp' --include='*.cc' --include='*.c' --include='*.h' | grep -v '_test\.cpp$' || true)
for file in $callers; do
  [[ -n "$(list_for "$(dirname "$file")")" ]] || fail "${file#"$src"/} calls dlopen but no dlopen-libraries.txt lists what it opens"
done

lists=$(find "$src/core" "$src/mcp" "$src/app/backend" -name dlopen-libraries.txt)
packages=()
for list in $lists; do
  dir=$(dirname "$list")
  while read -r soname package rest; do
    [[ -z "$soname" || "$soname" == \#* ]] && continue
    if [[ -z "$package" || -n "$rest" ]]; then
      fail "${list#"$src"/}: \"$soname $package $rest\" is not a soname and a package"
      continue
    fi
    grep -rqF "\"$soname\"" "$dir" --include='*.cpp' --include='*.h' --include=CMakeLists.txt ||
      fail "${list#"$src"/} lists $soname, which no source beside it opens"
    packages+=("$package")
  done <"$list"
done
((${#packages[@]})) || fail "no library is listed, yet the tokenizer opens Oniguruma"

# "Depends" as a list of package names, without versions or alternatives' bars.
names() { tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/^[[:space:]]+//; s/[[:space:]]+$//' | grep -v '^$'; }
configured=$(sed -nE 's/^set\(CPACK_DEBIAN_PACKAGE_DEPENDS "(.*)"\)$/\1/p' "$build/CPackConfig.cmake" | names)
for package in "${packages[@]}"; do
  grep -qxF "$package" <<<"$configured" || fail "the package configuration's Depends lacks $package"
done
for deb in "$build"/*.deb; do
  [[ -f "$deb" ]] || continue
  built=$(dpkg-deb -f "$deb" Depends | names)
  for package in "${packages[@]}"; do
    grep -qxF "$package" <<<"$built" || fail "$(basename "$deb") does not depend on $package"
  done
  echo "checked $(basename "$deb")"
done

echo "${#packages[@]} listed libraries, ${failures} failures"
((failures == 0))
