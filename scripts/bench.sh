#!/usr/bin/env bash
# Builds the benchmarks in a release configuration and runs them (by hand, never in CI).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
jobs="$(nproc 2>/dev/null || echo 4)"
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=OFF -DQM_BENCH=ON >/dev/null
cmake --build build-bench -j "$jobs"
for b in build-bench/bench/bench_*; do
  [ -x "$b" ] || continue
  # The window runtime's benchmark needs a display of its own.
  if [ "$(basename "$b")" = bench_gui ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96 -nolisten tcp" "$b" "$@"
  else
    "$b" "$@"
  fi
done
