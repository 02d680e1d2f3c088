#!/usr/bin/env bash
# The whole job on a real level: builds both programs, makes a demo folder
# with MAP01 of Freedoom as a one-level PWAD (the generated demo room where
# Freedoom cannot be had), attaches Debian's ZDBSP as its node builder
# (bsp.exe, as the README tells you to do for your own levels) and starts
# lvscaler there. Run lvmirror instead with: bash scripts/run.sh lvmirror
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh" build-essential cmake
# The node builder and the level are welcome, not required.
bash "$root/scripts/deps.sh" zdbsp || true
bash "$root/scripts/deps.sh" freedoom || true
# The release preset's build (build-release), which the packages come from.
(cd "$root" && cmake --preset release >/dev/null &&
  cmake --build --preset release -j"$(nproc)" --target lvscaler lvmirror makewad)
demo="$root/demo"
mkdir -p "$demo"
rm -f "$demo"/*.WAD "$demo"/*.BAK "$demo"/*.wad "$demo/bsp.exe"
freedoom=/usr/share/games/doom/freedoom2.wad
if [ -f "$freedoom" ] && "$root/build-release/makewad" extract "$freedoom" MAP01 "$demo/MAP01.WAD"; then
  level=MAP01.WAD
else
  "$root/build-release/makewad" demo "$demo/DEMO.WAD"
  level=DEMO.WAD
fi
if zdbsp=$(command -v zdbsp); then
  ln -s "$zdbsp" "$demo/bsp.exe"
  echo "The node builder is ZDBSP, attached as $demo/bsp.exe."
else
  echo "No node builder could be installed: the level keeps its edits unrebuilt."
fi
echo "The level is $demo/$level; type $level at the first prompt."
cd "$demo"
exec "$root/build-release/${1:-lvscaler}"
