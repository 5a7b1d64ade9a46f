#!/usr/bin/env bash
# lumora-fx against ImageMagick's convert on the same job: load a 24-megapixel BMP, darken all
# but a circle to a third, save a 24-bit BMP. convert does it with a drawn circle mask and a
# multiply. Needs imagemagick; run after building: bench/fx_vs_convert.sh [build-dir]
set -euo pipefail
build=${1:-build}
fx=$build/src/lumora-fx
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size 6000x4000 gradient:red-blue -type TrueColor "BMP3:$work/in.bmp"
best() {  # best wall time of 5 runs, in seconds
  local best=999 t
  for _ in 1 2 3 4 5; do
    rm -f "$work/out.bmp"
    /usr/bin/time -f %e -o "$work/time" "$@" >/dev/null 2>&1
    t=$(cat "$work/time")
    best=$(echo "$t $best" | awk '{print ($1 < $2) ? $1 : $2}')
  done
  echo "$best"
}
fx_time=$(best "$fx" --circle 3000,2000,1000 --effect LitNormal "$work/in.bmp" "$work/out.bmp")
im_time=$(best convert "$work/in.bmp" \( +clone -fill 'rgb(85,85,85)' -colorize 100 -fill white \
  -draw 'circle 3000,2000 4000,2000' \) -compose multiply -composite -type TrueColor "BMP3:$work/out.bmp")
echo "lumora-fx: ${fx_time} s   convert: ${im_time} s   ratio: $(echo "$im_time $fx_time" | awk '{printf "%.1f", $1 / $2}')x"
