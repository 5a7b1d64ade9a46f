#!/usr/bin/env bash
# What decoding HEIC in the decoder program costs: one picture of MP megapixels into BMP (the
# decode and the hand-over of its pixels), and N tiny ones on one lane (the program's start a
# file), ROUNDS rounds, medians in seconds. BASE_BUILD=DIR runs that build's lumora-fx in the
# same rounds (an earlier commit: HEIC decoded in the process).
#   bench/heif_decode.sh [BUILD_DIR] [MP] [N] [ROUNDS]   defaults: build 24 100 5
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=${1:-build}
megapixels=${2:-24}
count=${3:-100}
rounds=${4:-5}
bench_fx "$build"
command -v heif-enc >/dev/null || { echo "heif-enc (libheif-examples) is missing" >&2; exit 2; }
bench_work
read -r width height < <(bench_sides "$megapixels")
"${make[@]}" "$photo" -resize "${width}x${height}!" "$work/big.png"
heif-enc -q 80 -o "$work/big.heic" "$work/big.png" >/dev/null
"${make[@]}" "$photo" -resize '40x30!' "$work/tiny.png"
heif-enc -o "$work/tiny.heic" "$work/tiny.png" >/dev/null
mkdir "$work/tiny"
for ((i = 0; i < count; ++i)); do cp "$work/tiny.heic" "$work/tiny/$i.heic"; done
builds=(this)
[[ -n ${BASE_BUILD:-} ]] && builds+=(base)
declare -A big small
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
for ((r = 0; r < rounds; ++r)); do
  for b in "${builds[@]}"; do
    program=$fx
    [[ $b == base ]] && program=$BASE_BUILD/src/lumora-fx
    rm -rf "$work/out" && mkdir "$work/out"
    big[$b]+="$(seconds "$program" "$work/big.heic" "$work/out/big.bmp") "
    small[$b]+="$(seconds "$program" -j 1 "$work"/tiny/*.heic -o "$work/out" --format png) "
  done
done
median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
printf '%-6s %14s %22s\n' build "${megapixels} MP HEIC, s" "$count tiny HEIC (-j 1), s"
for b in "${builds[@]}"; do
  printf '%-6s %14.3f %22.3f\n' "$b" "$(median "${big[$b]}")" "$(median "${small[$b]}")"
done
