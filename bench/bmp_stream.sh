#!/usr/bin/env bash
# One large BMP into BMP through lumora-fx (the lit circle) against the limit of the job: the
# input read (cat to /dev/null) plus a plain write of as many bytes (dd from /dev/zero in 4 MB
# blocks) and its fsync, as lumora-fx syncs what it writes; and, for reference, a copy of the
# file (cat, which copies inside the kernel with copy_file_range, and the fsync). The runs take
# turns, round after round; medians, the ratio to the limit, and each one's peak memory (one
# run under /usr/bin/time).
#   bench/bmp_stream.sh [BUILD_DIR] [OLDER_BUILD_DIR]   MEGAPIXELS=100 ROUNDS=5 PHOTO=file.jpg
# Needs graphicsmagick or imagemagick to make the input. The input stays in the page cache, as a
# file just copied from a card would; the outputs are removed and synced outside the timing.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
source "$here/peer_jobs.sh"  # median
build=${1:-build}
older=${2:-}
rounds=${ROUNDS:-5}
megapixels=${MEGAPIXELS:-100}
bench_work
read -r width height < <(bench_sides "$megapixels")
"${make[@]}" "$photo" -resize "${width}x${height}!" "BMP3:$work/in.bmp"
cat "$work/in.bmp" >/dev/null
circle="$((width / 2)),$((height / 2)),$((height / 3))"
runs=("lumora-fx" "read+write" "copy+fsync")
bytes=$(stat -c %s "$work/in.bmp")
[[ -n $older ]] && runs+=("older")

job() {
  case $1 in
    lumora-fx) "$build/src/lumora-fx" --circle "$circle" --effect LitNormal "$work/in.bmp" "$work/out.bmp" ;;
    older) "$older/src/lumora-fx" --circle "$circle" --effect LitNormal "$work/in.bmp" "$work/out.bmp" ;;
    read+write) cat "$work/in.bmp" >/dev/null &&
      dd if=/dev/zero of="$work/out.bmp" bs=4M count=$(((bytes + 4194303) / 4194304)) conv=fsync status=none ;;
    copy+fsync) cat "$work/in.bmp" >"$work/out.bmp" && sync "$work/out.bmp" ;;
  esac
}

declare -A times
for ((r = 0; r < rounds; r++)); do
  for ((i = 0; i < ${#runs[@]}; i++)); do
    name=${runs[$(((i + r) % ${#runs[@]}))]}
    rm -f "$work/out.bmp"; sync
    start=$(date +%s%N)
    job "$name"
    end=$(date +%s%N)
    times[$name]+="$(((end - start) / 1000)) "
  done
done
seconds() { awk '{ print $1 / 1e6 }'; }  # from microseconds
base=$(echo "${times[read+write]}" | median | seconds)
printf "%s MP BMP (%sx%s), %s rounds (medians)\n" "$megapixels" "$width" "$height" "$rounds"
printf "%-12s %10s %9s %8s\n" run "median s" "vs limit" "peak MB"
for name in "${runs[@]}"; do
  m=$(echo "${times[$name]}" | median | seconds)
  rm -f "$work/out.bmp"
  peak=-
  if [[ -x /usr/bin/time ]]; then
    peak=$( { /usr/bin/time -f "%M" bash -c "$(declare -f job); build=$build older=$older work=$work circle=$circle bytes=$bytes job '$name'" >/dev/null; } 2>&1 | tail -1)
    peak=$((peak / 1024))
  fi
  printf "%-12s %10.4f %8.2fx %8s\n" "$name" "$m" "$(awk -v a="$m" -v b="$base" 'BEGIN { print a / b }')" "$peak"
done
