#!/usr/bin/env bash
# lumora-fx against ImageMagick's convert on the same job: load a 24-megapixel picture (BMP, then
# JPEG), darken all but a circle to a third, save a 24-bit BMP. convert does it with a drawn
# circle mask and a multiply. The two tools run in turn, round after round, so that both see the
# same machine; the table gives each one's median and the median of the pairwise ratios.
#   bench/fx_vs_convert.sh [BUILD_DIR]        ROUNDS=N (default 7)
# Needs imagemagick.
set -euo pipefail
build=${1:-build}
rounds=${ROUNDS:-7}
fx=$build/src/lumora-fx
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size 6000x4000 plasma:fractal -seed 7 -type TrueColor "BMP3:$work/in.bmp"
convert "$work/in.bmp" -quality 90 "$work/in.jpg"

seconds() {  # wall time of one run
  local start end
  rm -f "$work/out.bmp"
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  end=$(date +%s.%N)
  echo "$end $start" | awk '{printf "%.4f", $1 - $2}'
}
median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

printf "%-5s %12s %12s %16s\n" input "lumora-fx s" "convert s" "convert / fx"
for input in bmp jpg; do
  src=$work/in.$input
  fx_times=() im_times=() ratios=()
  for ((round = 0; round < rounds; ++round)); do
    f=$(seconds "$fx" --circle 3000,2000,1000 --effect LitNormal "$src" "$work/out.bmp")
    i=$(seconds convert "$src" \( +clone -fill 'rgb(85,85,85)' -colorize 100 -fill white \
      -draw 'circle 3000,2000 4000,2000' \) -compose multiply -composite -type TrueColor \
      "BMP3:$work/out.bmp")
    fx_times+=("$f") im_times+=("$i")
    ratios+=("$(echo "$i $f" | awk '{printf "%.3f", $1 / $2}')")
  done
  printf "%-5s %12s %12s %15.1fx\n" "$input" \
    "$(printf '%s\n' "${fx_times[@]}" | median)" "$(printf '%s\n' "${im_times[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)"
done
