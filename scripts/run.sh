#!/usr/bin/env bash
# Sets up, builds the program and runs the main job: the format profile of the
# bundled sample template, then the check of the bundled sample thesis against
# it, printing the check report.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
jobs="$(nproc 2>/dev/null || echo 4)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=OFF >/dev/null
cmake --build build -j "$jobs"
q="build/program/quillmarr"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo
echo "== quillmarr profile build/examples/sample-template.docx --out profile.json"
"$q" profile build/examples/sample-template.docx --out "$work/profile.json" --json-out "$work/profile-run.json" \
  >/dev/null
python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(json.dumps(r["brief"], ensure_ascii=False))' \
  "$work/profile-run.json"
echo
echo "== quillmarr check build/examples/sample-thesis.docx --profile profile.json"
status=0
"$q" check build/examples/sample-thesis.docx --profile "$work/profile.json" --json-out "$work/check.json" \
  >/dev/null || status=$?
python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r["report"] if r["ok"] else r["error"])' \
  "$work/check.json"
exit "$status"
