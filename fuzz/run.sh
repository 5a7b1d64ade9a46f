#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them.
#
#   fuzz/run.sh --check        every seed and regression file through each target once
#   fuzz/run.sh SECONDS [T..]  a campaign of SECONDS per target (all targets, or those named),
#                              the targets side by side, new finds kept in build-fuzz/found/
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
targets=(fuzz_bmp fuzz_jpeg fuzz_gif fuzz_png fuzz_webp fuzz_loader fuzz_avi fuzz_exif fuzz_fx_options)
dirs_of() {
  case $1 in
    fuzz_bmp) echo bmp ;; fuzz_jpeg) echo jpeg ;; fuzz_gif) echo gif ;; fuzz_png) echo png ;; fuzz_webp) echo webp ;;
    fuzz_loader) echo bmp jpeg gif png webp ;; fuzz_avi) echo avi ;; fuzz_exif) echo exif ;; fuzz_fx_options) echo fx_options ;;
  esac
}
command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (scripts/setup.sh installs it)" >&2; exit 1; }
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_FUZZ=ON \
  -DLUMORA_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_all -j "$(nproc)" >/dev/null
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

inputs_of() {
  local t=$1 d
  for d in $(dirs_of "$t"); do
    echo "$top/fuzz/corpus/$d"
    echo "$top/fuzz/regressions/$d"
  done
}

if [[ ${1:-} == --check ]]; then
  for t in "${targets[@]}"; do
    mapfile -t inputs < <(inputs_of "$t")
    files=$(find "${inputs[@]}" -type f | wc -l)
    # -runs=0 runs each given file once and stops; any crash, leak or sanitizer report fails.
    if ! "$build/fuzz/$t" -runs=0 -rss_limit_mb=4096 "${inputs[@]}" >"$build/$t.check.log" 2>&1; then
      cat "$build/$t.check.log" >&2
      echo "fuzz: $t failed on one of its $files files" >&2
      exit 1
    fi
    echo "fuzz: $t: $files files, none failed"
  done
  exit 0
fi

seconds=${1:?usage: fuzz/run.sh --check | SECONDS [TARGET...]}
shift
(($#)) && targets=("$@")
mkdir -p "$build/found"
pids=()
for t in "${targets[@]}"; do
  work="$build/campaign/$t"
  mkdir -p "$work"
  mapfile -t inputs < <(inputs_of "$t")
  "$build/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/found/$t-" "$work" "${inputs[@]}" >"$build/$t.campaign.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then result=clean; else result="FOUND SOMETHING (see $build/found)"; status=1; fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$t.campaign.log" | grep -o '[0-9]*$' || echo "?")
  echo "fuzz: $t: $runs executions in ${seconds}s, $result"
done
exit $status
