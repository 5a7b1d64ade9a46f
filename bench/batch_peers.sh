#!/usr/bin/env bash
# Batch throughput: N photos of 24 megapixels (JPEG) through the same lit-circle job (keep a
# circle as it is, darken the rest to a third) into PNG and into BMP, by lumora-fx's -o form,
# ImageMagick's mogrify, GraphicsMagick (gm composite, as many files at once as there are cores:
# gm mogrify's -draw "image Multiply" paints the mask over the photo instead of multiplying) and
# libvips (one vips pipeline a file, as many at once as there are cores). Prints photos per
# second and the ratio to lumora-fx. MOGRIFY_PNG_COUNT=K gives mogrify only the first K photos
# for PNG (it takes some 14 s a photo there).
#   bench/batch_peers.sh [BUILD_DIR] [N] [WORK_DIR]      defaults: build 200 a temporary directory
# Needs imagemagick, graphicsmagick and libvips-tools; tools that are missing are left out.
# Each tool's outputs are removed before the next runs; the disk needs room for N outputs.
set -euo pipefail
build=${1:-build}
count=${2:-200}
work=$(mktemp -d "${3:-${TMPDIR:-/tmp}}/lumora-batch.XXXXXX")
trap 'rm -rf "$work"' EXIT
fx=$build/src/lumora-fx
cores=$(nproc)
photo=$(dirname "$0")/../../shared/photos/kleiber.jpg
[[ -f $photo ]] || photo=""

w=6000 h=4000 cx=3000 cy=2000 r=1000
mkdir -p "$work/in"
if [[ -n $photo ]]; then
  convert "$photo" -resize "${w}x${h}!" -quality 90 "$work/in/p0000.jpg"
else
  convert -size "${w}x${h}" plasma:fractal -seed 7 -quality 90 "$work/in/p0000.jpg"
fi
for ((i = 1; i < count; ++i)); do cp "$work/in/p0000.jpg" "$work/in/p$(printf %04d "$i").jpg"; done
convert -size "${w}x${h}" xc:'rgb(85,85,85)' -fill white -draw "circle $cx,$cy $((cx + r)),$cy" \
  -type TrueColor "BMP3:$work/mask.bmp"
command -v vips >/dev/null && vips copy "$work/mask.bmp" "$work/mask.v"

run_tool() {  # tool format: prints seconds and the number of photos
  local tool=$1 format=$2 out=$work/out start end n=$count
  [[ $tool == mogrify && $format == png && -n ${MOGRIFY_PNG_COUNT:-} ]] && n=$MOGRIFY_PNG_COUNT
  local inputs=("$work"/in/*.jpg)
  inputs=("${inputs[@]:0:$n}")
  rm -rf "$out" && mkdir -p "$out"
  sync
  start=$(date +%s.%N)
  case $tool in
    lumora-fx) "$fx" --circle "$cx,$cy,$r" --effect LitNormal --quiet --format "$format" \
      "${inputs[@]}" -o "$out" ;;
    mogrify) mogrify -path "$out" -format "$format" -type TrueColor \
      -draw "image Multiply 0,0 0,0 '$work/mask.bmp'" "${inputs[@]}" ;;
    gm) printf '%s\n' "${inputs[@]}" | xargs -P "$cores" -I{} sh -c \
      'gm composite -compose multiply "$0/mask.bmp" {} -type TrueColor "$0/out/$(basename {} .jpg).$1"' \
      "$work" "$format" ;;
    vips) printf '%s\n' "${inputs[@]}" | xargs -P "$cores" -I{} sh -c \
      'b=$(basename {} .jpg); vips multiply {} "$0/mask.v" "$0/out/$b.v" &&
       vips linear "$0/out/$b.v" "$0/out/$b.$1" 0.00392157 0 --uchar && rm "$0/out/$b.v"' \
      "$work" "$format" ;;
  esac >/dev/null 2>&1
  end=$(date +%s.%N)
  local made
  made=$(ls "$out" | grep -c "\.$format$" || true)
  ((made == n)) || { echo "$tool made $made of $n" >&2; }
  echo "$end $start $n" | awk '{printf "%.2f %d\n", $1 - $2, $3}'
}

tools=(lumora-fx)
command -v mogrify >/dev/null && tools+=(mogrify)
command -v gm >/dev/null && tools+=(gm)
command -v vips >/dev/null && tools+=(vips)
printf "%d photos of %dx%d, %d cores\n" "$count" "$w" "$h" "$cores"
printf "%-7s %-10s %7s %9s %9s %13s\n" format tool photos seconds photos/s "fx faster by"
for format in ${FORMATS:-png bmp}; do
  base=""
  for tool in "${tools[@]}"; do
    read -r s n < <(run_tool "$tool" "$format")
    rate=$(echo "$n $s" | awk '{print $1 / $2}')
    [[ -z $base ]] && base=$rate
    printf "%-7s %-10s %7d %9s %9.2f %12.1fx\n" "$format" "$tool" "$n" "$s" "$rate" \
      "$(echo "$base $rate" | awk '{print $1 / $2}')"
  done
done
