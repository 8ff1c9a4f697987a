#!/usr/bin/env bash
# Sets up, builds the program and runs the main job.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
jobs="$(nproc 2>/dev/null || echo 4)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=OFF >/dev/null
cmake --build build -j "$jobs"
echo
echo "Built build/program/quillmarr."
echo "The main job (check and repair the bundled sample thesis) arrives with the command line;"
echo "this build holds the foundation and the document toolkit (packages, XML parts, the Python-compatible"
echo "base, styles, paragraphs, headings, comments, punctuation and three-line tables); scripts/test.sh proves it."
