#!/usr/bin/env bash
# Builds lvscaler, lvmirror and the benchmarks in Release (the bench preset,
# in build-bench) and runs the whole-program benchmark: wall time per record
# and peak memory of both programs in an 80x25 pseudo-terminal and
# redirected, against a bare C reference, a whole-file script and the floor
# (the whole job in the fewest system calls, without a screen). Options go
# to the benchmark, e.g.:
#   bash scripts/bench.sh --reps 9
#   bash scripts/bench.sh --big 20000,10000,20000,5000 --dir /tmp
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh" build-essential cmake libgtest-dev
# The presets are found from the source folder; the benchmark runs where it
# was started, for a relative --dir.
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench -j"$(nproc)" --target programs_bench)
exec "$root/build-bench/bench/programs_bench" "$@"
