#!/usr/bin/env bash
# Makes the release packages with CPack: the Debian package (programs,
# manual pages, copyright) in build-release/ (the release preset), and the
# Windows zip in build-windows/ (the windows preset). Prints the paths of the
# packages made.
#   bash scripts/package.sh          both
#   bash scripts/package.sh --deb    the Debian package only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh" build-essential cmake dpkg-dev file
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"
(cd "$root/build-release" && cpack -G DEB >/dev/null)
ls "$root"/build-release/lvtools_*.deb
if [ "${1:-}" != "--deb" ] && [ -f "$root/CMakePresets.json" ] && grep -q '"windows"' "$root/CMakePresets.json"; then
  bash "$root/scripts/deps.sh" g++-mingw-w64-x86-64-posix
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target lvscaler lvmirror
  (cd "$root/build-windows" && cpack -G ZIP >/dev/null && ls "$PWD"/lvtools-*.zip)
fi
