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
  [ -x "$b" ] && "$b" "$@"
done
