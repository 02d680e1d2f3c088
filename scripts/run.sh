#!/usr/bin/env bash
# Builds both programs, makes a demo folder with a sample level DEMO.WAD and
# starts lvscaler there. Run lvmirror instead with: bash scripts/run.sh lvmirror
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh" build-essential cmake
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target lvscaler lvmirror makewad
mkdir -p "$root/demo"
"$root/build/makewad" demo "$root/demo/DEMO.WAD"
cd "$root/demo"
echo "The demo level is $root/demo/DEMO.WAD; type DEMO.WAD at the first prompt."
exec "$root/build/${1:-lvscaler}"
