#!/usr/bin/env bash
# Sets up, builds every test with AddressSanitizer and UndefinedBehaviorSanitizer, and runs them all.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
jobs="$(nproc 2>/dev/null || echo 4)"
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_TESTS=ON >/dev/null
cmake --build build-test -j "$jobs"
# Engines never write to the process's standard output.
if grep -rnE 'std::cout|[^a-z_]printf\(|puts\(' src/vbk_app/core src/base >/dev/null; then
  echo "engine or base source writes to standard output:" >&2
  grep -rnE 'std::cout|[^a-z_]printf\(|puts\(' src/vbk_app/core src/base >&2
  exit 1
fi
# Python is a test-side oracle only.
if grep -rIl -e 'python3' -e '/usr/bin/python' src/ >/dev/null; then
  echo "a source file names a Python interpreter" >&2
  exit 1
fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-test --output-on-failure -j "$jobs"
# Each reader (package, XML part, profile file) fuzzed for 60 s with libFuzzer,
# in a clang build of its own; a crash or a sanitizer report fails the run.
bash fuzz/run.sh build-fuzz
