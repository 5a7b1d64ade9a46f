#!/usr/bin/env bash
# One large BMP into PNG, no effect: lumora-fx (and an older build, to compare a change) beside
# GraphicsMagick and libvips with the same filter (Paeth) at their fastest deflate (level 1).
# The runs take turns, round after round; medians of the wall time, each output's size, and
# each one's peak memory (one run under /usr/bin/time).
#   bench/png_write.sh [BUILD_DIR] [OLDER_BUILD_DIR]   MEGAPIXELS=24 ROUNDS=7 PHOTO=file.jpg
# Needs graphicsmagick or imagemagick to make the input; the peers that are not installed are
# left out. The input stays in the page cache; the outputs are removed and synced outside the
# timing.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
source "$here/peer_jobs.sh"  # median
build=${1:-build}
older=${2:-}
rounds=${ROUNDS:-7}
megapixels=${MEGAPIXELS:-24}
bench_work
read -r width height < <(bench_sides "$megapixels")
"${make[@]}" "$photo" -resize "${width}x${height}!" "BMP3:$work/in.bmp"
cat "$work/in.bmp" >/dev/null
runs=("lumora-fx")
[[ -n $older ]] && runs+=("older")
command -v gm >/dev/null && runs+=("gm")
command -v vips >/dev/null && runs+=("vips")

job() {
  case $1 in
    lumora-fx) "$build/src/lumora-fx" "$work/in.bmp" "$work/$1.png" ;;
    older) "$older/src/lumora-fx" "$work/in.bmp" "$work/$1.png" ;;
    gm) gm convert "$work/in.bmp" -quality 14 "$work/$1.png" ;;
    vips) vips copy "$work/in.bmp" "$work/$1.png[compression=1,filter=paeth]" ;;
  esac
}

declare -A times
for ((r = 0; r < rounds; r++)); do
  for ((i = 0; i < ${#runs[@]}; i++)); do
    name=${runs[$(((i + r) % ${#runs[@]}))]}
    rm -f "$work/$name.png"; sync
    start=$(date +%s%N)
    job "$name"
    end=$(date +%s%N)
    times[$name]+="$(((end - start) / 1000)) "
  done
done
seconds() { awk '{ print $1 / 1e6 }'; }  # from microseconds
base=$(echo "${times[lumora-fx]}" | median | seconds)
printf "%s MP BMP -> PNG (%sx%s), %s rounds (medians), load %s\n" "$megapixels" "$width" \
  "$height" "$rounds" "$(cut -d' ' -f1 /proc/loadavg)"
printf "%-10s %9s %9s %12s %8s\n" run "median s" "vs fx" "bytes" "peak MB"
for name in "${runs[@]}"; do
  m=$(echo "${times[$name]}" | median | seconds)
  bytes=$(stat -c %s "$work/$name.png")
  rm -f "$work/$name.png"
  peak=-
  if [[ -x /usr/bin/time ]]; then
    peak=$( { /usr/bin/time -f "%M" bash -c "$(declare -f job); build=$build older=$older work=$work job '$name'" >/dev/null; } 2>&1 | tail -1)
    peak=$((peak / 1024))
  fi
  printf "%-10s %9.4f %8.2fx %12s %8s\n" "$name" "$m" \
    "$(awk -v a="$m" -v b="$base" 'BEGIN { print a / b }')" "$bytes" "$peak"
done
