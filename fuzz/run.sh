#!/usr/bin/env bash
# Builds the fuzz targets of the readers with clang and libFuzzer, and runs
# each for a bounded time on a seed corpus made from the project's examples.
#
#   bash fuzz/run.sh [build folder]     (default: build-fuzz in the repo)
#
# QM_FUZZ_SECONDS sets each target's time (default 60). The seeds, the inputs
# the fuzzer finds, its logs and any crashing input go to a temporary folder,
# never into the source tree; the folder is removed when every target ends
# clean and kept (its path printed) when one fails. Fails when a target
# crashes, times out, runs out of memory or a sanitizer reports.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-fuzz}"
# Absolute: the targets run from the work folder.
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
seconds="${QM_FUZZ_SECONDS:-60}"
corpus="$here/../shared/corpus"
targets=(fuzz_package fuzz_xml_part fuzz_profile)

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing: scripts/setup.sh installs clang and libclang-rt-14-dev" >&2
  exit 1
fi

start=$SECONDS
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DQM_FUZZ=ON -DQM_TESTS=OFF >/dev/null
cmake --build "$build" -j "${QM_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 4)}" --target "${targets[@]}"
echo "fuzz: configured and built in $((SECONDS - start)) s"

work="$(mktemp -d "${TMPDIR:-/tmp}/qm-fuzz.XXXXXX")"
for t in "${targets[@]}"; do mkdir -p "$work/seeds/$t" "$work/corpus/$t" "$work/crashes/$t"; done

# Seeds of the package: the examples packed as .docx, and the small
# documents of the shared corpus when it is there.
for example in "$here"/examples/*/; do
  name="$(basename "$example")"
  (cd "$example" && zip -X -q -r "$work/seeds/fuzz_package/$name.docx" .)
done
if [ -d "$corpus" ]; then
  find "$corpus" -name '*.docx' -size -128k -exec cp {} "$work/seeds/fuzz_package/" \;
fi
# Seeds of the XML part: the XML files the repo holds and every part of the
# package seeds, up to 256 KiB each.
n=0
xml_seeds() {
  while IFS= read -r -d '' f; do
    n=$((n + 1))
    cp "$f" "$work/seeds/fuzz_xml_part/$n-$(basename "$f")"
  done < <(find "$@" -type f \( -name '*.xml' -o -name '*.rels' \) -size -256k -print0)
}
xml_seeds "$here/examples" "$here/tests/fixtures"
for docx in "$work/seeds/fuzz_package"/*.docx; do
  mkdir -p "$work/unzipped/$(basename "$docx")"
  unzip -q -o "$docx" -d "$work/unzipped/$(basename "$docx")"
done
xml_seeds "$work/unzipped"
rm -rf "$work/unzipped"
# Seeds of the profile: the profile files the repo holds.
find "$here/examples" "$here/tests/fixtures" -type f -name '*.json' -exec cp {} "$work/seeds/fuzz_profile/" \;

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi

failed=()
for t in "${targets[@]}"; do
  echo "fuzz: $t for $seconds s on $(ls "$work/seeds/$t" | wc -l) seeds"
  status=0
  # New inputs go to the first folder; the seeds are only read.
  (cd "$work" && "$build/fuzz/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
      -print_final_stats=1 -artifact_prefix="$work/crashes/$t/" \
      "$work/corpus/$t" "$work/seeds/$t") >"$work/$t.log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done )' "$work/$t.log" | sed "s/^/fuzz: $t: /" || true
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/crashes/$t")" ]; then
    failed+=("$t")
    echo "fuzz: $t FAILED (exit $status); the end of its log ($work/$t.log):" >&2
    tail -n 60 "$work/$t.log" >&2
    for input in "$work/crashes/$t"/*; do
      [ -e "$input" ] && echo "fuzz: $t: input kept: $input (replay: $build/fuzz/$t $input)" >&2
    done
  fi
done
echo "fuzz: the stage took $((SECONDS - start)) s"

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}; everything kept in $work" >&2
  exit 1
fi
rm -rf "$work"
