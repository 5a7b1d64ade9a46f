#!/usr/bin/env bash
# Large pictures through the strip pipeline: each pair's peak memory (/usr/bin/time's maximum
# resident set), wall time and output size, lumora-fx with a lit circle beside its whole path
# (the same job from standard input, which is never streamed: the bytes must be the same) and
# beside libvips and GraphicsMagick doing the plain conversion. Then a batch within --memory:
# N pictures of BATCH_MEGAPIXELS into PNG and into TIFF, its peak.
#   bench/strip_memory.sh [BUILD_DIR]   MEGAPIXELS=100 PAIRS="png:png jpg:png jpg:tif png:jpg"
#                                       (also tif:tif, tif:jpg ... from a TIFF lumora-fx wrote)
#                                       BATCH=10 BATCH_MEGAPIXELS=24 MEMORY=100M PHOTO=file.jpg
# Needs graphicsmagick or imagemagick to make the inputs; the peers not installed are left out.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
build=${1:-build}
megapixels=${MEGAPIXELS:-100}
pairs=${PAIRS:-"png:png jpg:png jpg:tif png:jpg"}
batch=${BATCH:-10}
batchMegapixels=${BATCH_MEGAPIXELS:-24}
memory=${MEMORY:-100M}
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian: time)" >&2; exit 2; }
fx=$build/src/lumora-fx
bench_work

read -r width height < <(bench_sides "$megapixels")
"${make[@]}" "$photo" -resize "${width}x${height}!" -quality 90 "$work/in.jpg"
"${make[@]}" "$work/in.jpg" -define png:compression-level=1 "$work/in.png"
circle="$((width / 2)),$((height / 2)),$((height / 3))"
# A TIFF as lumora-fx writes it, for pairs from tif.
[[ " $pairs" == *" tif:"* ]] && "$build/src/lumora-fx" "$work/in.jpg" "$work/in.tif"

# Runs a command; prints its wall seconds and peak MB.
measure() {
  /usr/bin/time -o "$work/time" -f "%e %M" "$@" >/dev/null 2>"$work/stderr" ||
    echo "failed: $(tail -1 "$work/stderr")" >&2
  tail -1 "$work/time" | awk '{ printf "%s %d\n", $1, $2 / 1024 }'
}
row() {  # name, output, command...
  local name=$1 out=$2 wall peak
  shift 2
  rm -f "$out"
  read -r wall peak < <(measure "$@")
  printf "%-24s %9s %8s %12s\n" "$name" "$wall" "$peak" "$(stat -c %s "$out" 2>/dev/null || echo -)"
}

printf "%s MP (%sx%s), load %s\n" "$megapixels" "$width" "$height" "$(cut -d' ' -f1 /proc/loadavg)"
printf "%-24s %9s %8s %12s\n" run "wall s" "peak MB" "bytes"
for pair in $pairs; do
  from=${pair%%:*} to=${pair##*:}
  in=$work/in.$from
  echo "-- $from -> $to"
  row "lumora-fx (strips)" "$work/strips.$to" \
    "$fx" --circle "$circle" --effect LitNormal "$in" "$work/strips.$to"
  row "lumora-fx (whole)" "$work/whole.$to" \
    bash -c "exec \"$fx\" --circle $circle --effect LitNormal - \"$work/whole.$to\" <\"$in\""
  if cmp -s "$work/strips.$to" "$work/whole.$to"; then echo "same bytes"; else echo "BYTES DIFFER"; fi
  command -v vips >/dev/null && row vips "$work/vips.$to" vips copy "$in" "$work/vips.$to"
  command -v gm >/dev/null && row gm "$work/gm.$to" gm convert "$in" "$work/gm.$to"
done

read -r width height < <(bench_sides "$batchMegapixels")
mkdir -p "$work/batch"
"${make[@]}" "$photo" -resize "${width}x${height}!" -quality 90 "$work/batch/0.jpg"
for ((i = 1; i < batch; i++)); do cp "$work/batch/0.jpg" "$work/batch/$i.jpg"; done
echo "-- $batch x $batchMegapixels MP JPEG, --memory $memory"
for to in png tif; do
  rm -rf "$work/out"
  mkdir -p "$work/out"
  read -r wall peak < <(measure "$fx" --memory "$memory" --format "$to" -o "$work/out" \
    --circle "$((width / 2)),$((height / 2)),$((height / 3))" --effect TintRed "$work"/batch/*.jpg)
  printf "%-24s %9s %8s %12s\n" "into $to" "$wall" "$peak" "$(du -sb "$work/out" | cut -f1)"
done
