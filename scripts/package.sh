#!/usr/bin/env bash
# Makes the release packages with CPack: the Debian package (programs,
# manual pages, copyright) in build-release/, and the Windows zip in
# build-windows/ once the Windows build is there. Prints the paths of the packages made.
#   bash scripts/package.sh          both
#   bash scripts/package.sh --deb    the Debian package only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh" build-essential cmake dpkg-dev file
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DLV_TESTS=OFF -DLV_BENCH=OFF >/dev/null
cmake --build "$root/build-release" -j"$(nproc)" --target lvscaler lvmirror
(cd "$root/build-release" && cpack -G DEB >/dev/null)
ls "$root"/build-release/lvtools_*.deb
if [ "${1:-}" != "--deb" ] && [ -f "$root/CMakePresets.json" ] && grep -q '"windows"' "$root/CMakePresets.json"; then
  bash "$root/scripts/deps.sh" g++-mingw-w64-x86-64-posix
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target lvscaler lvmirror
  (cd "$root/build-windows" && cpack -G ZIP >/dev/null && ls "$PWD"/lvtools-*.zip)
fi
