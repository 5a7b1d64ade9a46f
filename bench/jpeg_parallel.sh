#!/usr/bin/env bash
# Camera-like JPEGs without restart markers through lumora-fx (the lit circle), against djpeg
# decoding the same file alone (to /dev/null): 24 MP 4:2:0 at quality 90, 24 MP 4:2:2 at 95,
# 96 MP 4:2:0 at 90, 24 MP 4:2:2 at 92 with a sensor's noise (a dense file, as a high ISO gives)
# and a progressive 24 MP file, each into JPEG; and 24 MP 4:2:0 into BMP against `djpeg -bmp`. With an older build given, the same runs of it beside, to see what a change
# gained. The runs take turns, round after round, the order turned each round; medians, their
# ratio to the djpeg run of the same file, and each one's peak memory (one run under
# /usr/bin/time, where it is installed).
#   bench/jpeg_parallel.sh [BUILD_DIR] [OLDER_BUILD_DIR]     ROUNDS=7 PHOTO=file.jpg
# The inputs are made by the script from the photograph: resized by GraphicsMagick (or
# ImageMagick) to the size, then written by cjpeg (libjpeg-turbo's, standard Huffman tables as
# cameras write them) with the sampling and quality of the row.
# Needs libjpeg-turbo-progs (djpeg, cjpeg) and graphicsmagick or imagemagick.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
source "$here/peer_jobs.sh"  # median
build=${1:-build}
older=${2:-}
rounds=${ROUNDS:-7}
bench_work

# name|megapixels|sampling|quality|cjpeg's options|the resize's options|output
files=("24 MP 4:2:0 q90|24|2x2|90|||jpg" "24 MP 4:2:2 q95|24|2x1|95|||jpg"
  "96 MP 4:2:0 q90|96|2x2|90|||jpg" "24 MP 4:2:2 noisy|24|2x1|92||+noise Gaussian|jpg"
  "24 MP progressive|24|2x2|90|-progressive||jpg" "24 MP 4:2:0 -> BMP|24|2x2|90|||bmp")

job() {  # run input output circle
  case $1 in
    djpeg) djpeg "$2" >/dev/null ;;
    "djpeg -bmp") djpeg -bmp "$2" >/dev/null ;;
    lumora-fx) "$build/src/lumora-fx" --circle "$4" --effect LitNormal "$2" "$3" ;;
    older) "$older/src/lumora-fx" --circle "$4" --effect LitNormal "$2" "$3" ;;
  esac
}

printf "%-20s %-11s %9s %9s %8s\n" file run "median s" "vs djpeg" "peak MB"
for row in "${files[@]}"; do
  IFS='|' read -r name mp sampling quality options resize ext <<<"$row"
  read -r w h < <(bench_sides "$mp")
  circle="$((w / 2)),$((h / 2)),$((h / 4))"
  in=$work/in-$mp-$sampling-$quality$options${resize// /}.jpg
  if [[ ! -f $in ]]; then
    # shellcheck disable=SC2086
    "${make[@]}" "$photo" -resize "${w}x${h}!" $resize "$work/in.ppm"
    # shellcheck disable=SC2086
    cjpeg -quality "$quality" -sample "$sampling" $options "$work/in.ppm" >"$in"
    rm -f "$work/in.ppm"
  fi
  cat "$in" >/dev/null
  reference=djpeg
  [[ $ext == bmp ]] && reference="djpeg -bmp"
  runs=("$reference" lumora-fx)
  [[ -n $older ]] && runs+=(older)
  declare -A times=() peak=()
  for ((round = 0; round < rounds; ++round)); do
    for ((i = 0; i < ${#runs[@]}; ++i)); do
      run=${runs[$(((i + round) % ${#runs[@]}))]}
      rm -f "$work/out.$ext"
      start=$(date +%s%N)
      job "$run" "$in" "$work/out.$ext" "$circle"
      end=$(date +%s%N)
      times[$run]+="$(((end - start) / 1000)) "
    done
  done
  if [[ -x /usr/bin/time ]]; then
    for run in "${runs[@]}"; do
      rm -f "$work/out.$ext"
      peak[$run]=$({ /usr/bin/time -f %M bash -c "$(declare -f job); build=$build older=$older \
        job '$run' '$in' '$work/out.$ext' '$circle'" >/dev/null; } 2>&1 | tail -1 |
        awk '{printf "%.0f", $1 / 1024}')
    done
  fi
  base=$(echo "${times[$reference]}" | median)
  for run in "${runs[@]}"; do
    m=$(echo "${times[$run]}" | median)
    printf "%-20s %-11s %9.4f %8.2fx %8s\n" "$name" "$run" "$(awk -v m="$m" 'BEGIN {print m / 1e6}')" \
      "$(awk -v a="$m" -v b="$base" 'BEGIN {print a / b}')" "${peak[$run]:--}"
  done
  unset times peak
done
