#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them.
#
#   fuzz/run.sh --check        every seed and regression file through each target once
#   fuzz/run.sh SECONDS [T..]  a campaign of SECONDS per target (all targets, or those named),
#                              FUZZ_JOBS of them side by side (5 by default), new finds kept in
#                              build-fuzz/found/
#
# The limits are the program's own cost goals, so that a campaign fails on an input that costs
# far more than its picture: 5 s an input (a 100-megapixel decode takes 0.3 to 1.2 s in a
# release build, and two to five times that under the sanitizers on a busy machine; the image
# targets decode a picture of up to 16 megapixels twice, to see that it comes out the same),
# and 1536 MB of memory (a 100-megapixel picture is 400 MB; a progressive JPEG's coefficients
# take up to 600 MB more; the rest is the sanitizers' own).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
targets=(fuzz_bmp fuzz_jpeg fuzz_jpeg_parallel fuzz_gif fuzz_png fuzz_webp fuzz_tiff fuzz_heif
  fuzz_loader fuzz_read_path fuzz_writers fuzz_avi fuzz_exif fuzz_xmp fuzz_fx_options fuzz_stream)
limits=(-timeout=5 -rss_limit_mb=1536)
dirs_of() {
  case $1 in
    fuzz_bmp) echo bmp ;; fuzz_jpeg | fuzz_jpeg_parallel) echo jpeg ;; fuzz_gif) echo gif ;;
    fuzz_png) echo png ;; fuzz_webp) echo webp ;; fuzz_tiff) echo tiff ;; fuzz_heif) echo heif ;;
    fuzz_loader | fuzz_read_path) echo bmp jpeg gif png webp tiff heif ;;
    fuzz_stream) echo bmp jpeg png tiff ;;
    fuzz_writers) echo writers ;; fuzz_avi) echo avi ;; fuzz_exif) echo exif ;; fuzz_xmp) echo xmp ;;
    fuzz_fx_options) echo fx_options ;;
  esac
}
command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (scripts/setup.sh installs it)" >&2; exit 1; }
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_FUZZ=ON \
  -DLUMORA_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_all -j "${FUZZ_BUILD_JOBS:-5}" >/dev/null
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"

inputs_of() {
  local t=$1 d
  for d in $(dirs_of "$t"); do
    echo "$top/fuzz/corpus/$d"
    [[ -d $top/fuzz/regressions/$d ]] && echo "$top/fuzz/regressions/$d"
    # The BMP conformance suite the tests use seeds the BMP readers too.
    [[ $d == bmp ]] && printf '%s\n' "$top"/tests/codecs/bmpsuite/{g,q,b}
  done
}

if [[ ${1:-} == --check ]]; then
  for t in "${targets[@]}"; do
    mapfile -t inputs < <(inputs_of "$t")
    files=$(find "${inputs[@]}" -type f | wc -l)
    # -runs=0 runs each given file once and stops; any crash, leak or sanitizer report fails.
    if ! "$build/fuzz/$t" -runs=0 "${limits[@]}" -artifact_prefix="$build/$t-" "${inputs[@]}" \
      >"$build/$t.check.log" 2>&1; then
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
jobs=${FUZZ_JOBS:-5}
status=0
declare -A started=()
report() {
  local t=$1 result=$2 runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$t.campaign.log" | grep -o '[0-9]*$' || echo "?")
  echo "fuzz: $t: $runs executions in $((SECONDS - started[$t]))s, $result"
}
declare -A running=()
finish_one() {
  local pid t
  wait -n -p pid "${!running[@]}" && result=clean || { result="FOUND SOMETHING (see $build/found)"; status=1; }
  t=${running[$pid]}
  unset "running[$pid]"
  report "$t" "$result"
}
for t in "${targets[@]}"; do
  ((${#running[@]} < jobs)) || finish_one
  work="$build/campaign/$t"
  mkdir -p "$work"
  mapfile -t inputs < <(inputs_of "$t")
  "$build/fuzz/$t" -max_total_time="$seconds" "${limits[@]}" -print_final_stats=1 \
    -artifact_prefix="$build/found/$t-" "$work" "${inputs[@]}" >"$build/$t.campaign.log" 2>&1 &
  running[$!]=$t
  started[$t]=$SECONDS
done
while ((${#running[@]})); do finish_one; done
exit $status
