#!/usr/bin/env bash
# One large JPEG into lossy WebP, no effect (and with a lit circle, for lumora-fx): each tool's
# peak memory (/usr/bin/time's maximum resident set), wall time and output size, one run each;
# lumora-fx beside an older build (to compare a change), GraphicsMagick and libvips at the same
# quality.
#   bench/webp_memory.sh [BUILD_DIR] [OLDER_BUILD_DIR]   MEGAPIXELS=100 QUALITY=75 PHOTO=file.jpg
# Needs graphicsmagick or imagemagick to make the input; the peers not installed are left out.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
build=${1:-build}
older=${2:-}
megapixels=${MEGAPIXELS:-100}
quality=${QUALITY:-75}
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian: time)" >&2; exit 2; }
bench_work
read -r width height < <(bench_sides "$megapixels")
"${make[@]}" "$photo" -resize "${width}x${height}!" -quality 90 "$work/in.jpg"
circle="$((width / 2)),$((height / 2)),$((height / 3))"
runs=("lumora-fx" "lumora-fx+effect")
[[ -n $older ]] && runs+=("older" "older+effect")
command -v gm >/dev/null && runs+=("gm")
command -v vips >/dev/null && runs+=("vips")

job() {
  local out="$work/out.webp"
  case $1 in
    lumora-fx) "$build/src/lumora-fx" --quality "$quality" "$work/in.jpg" "$out" ;;
    lumora-fx+effect) "$build/src/lumora-fx" --quality "$quality" --circle "$circle" \
      --effect LitNormal "$work/in.jpg" "$out" ;;
    older) "$older/src/lumora-fx" --quality "$quality" "$work/in.jpg" "$out" ;;
    older+effect) "$older/src/lumora-fx" --quality "$quality" --circle "$circle" \
      --effect LitNormal "$work/in.jpg" "$out" ;;
    gm) gm convert "$work/in.jpg" -quality "$quality" "$out" ;;
    vips) vips copy "$work/in.jpg" "$out[Q=$quality]" ;;
  esac
}

printf "%s MP JPEG -> WebP (%sx%s), quality %s, load %s\n" "$megapixels" "$width" "$height" \
  "$quality" "$(cut -d' ' -f1 /proc/loadavg)"
printf "%-18s %9s %8s %12s\n" run "wall s" "peak MB" "bytes"
for name in "${runs[@]}"; do
  rm -f "$work/out.webp"
  read -r wall peak < <( { /usr/bin/time -f "%e %M" bash -c "$(declare -f job); build=$build older=$older work=$work circle=$circle quality=$quality job '$name'" >/dev/null; } 2>&1 | tail -1)
  printf "%-18s %9s %8s %12s\n" "$name" "$wall" "$((peak / 1024))" "$(stat -c %s "$work/out.webp")"
done
