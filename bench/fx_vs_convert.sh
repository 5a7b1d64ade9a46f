#!/usr/bin/env bash
# lumora-fx against ImageMagick's convert on the same job: load a 24-megapixel photograph (BMP,
# then JPEG), darken all but a circle to a third, save it as JPEG, PNG and BMP (the settings are
# peer_jobs.sh's). convert multiplies by a mask made before any timing. The two tools run in turn,
# round after round, so that both see the same machine; the table gives each one's median and the
# median of the pairwise ratios.
#   bench/fx_vs_convert.sh [BUILD_DIR]        ROUNDS=N (default 5)  PHOTO=file.jpg
# Needs imagemagick.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
source "$here/peer_jobs.sh"
build=${1:-build}
rounds=${ROUNDS:-5}
export FX=$build/src/lumora-fx MASKS CIRCLE=3000,2000,1000
bench_work
MASKS=$work
convert "$photo" -resize '6000x4000!' -type TrueColor "BMP3:$work/in.bmp"
convert "$work/in.bmp" -quality 90 "$work/in.jpg"
peer_masks "$work" 6000 4000 3000 2000 1000

seconds() {  # wall time of one job
  local start end
  rm -f "$3"
  start=$(date +%s.%N)
  peer_job "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  end=$(date +%s.%N)
  echo "$end $start" | awk '{printf "%.4f", $1 - $2}'
}

printf "%-3s %-3s %12s %12s %14s\n" in out "lumora-fx s" "convert s" "convert / fx"
for input in bmp jpg; do
  for output in ${OUTPUTS:-jpg png bmp}; do
    fx_times=() im_times=() ratios=()
    for ((round = 0; round < rounds; ++round)); do
      f=$(seconds lumora-fx "$work/in.$input" "$work/out.$output")
      i=$(seconds imagemagick "$work/in.$input" "$work/out.$output")
      fx_times+=("$f") im_times+=("$i")
      ratios+=("$(echo "$i $f" | awk '{printf "%.3f", $1 / $2}')")
    done
    printf "%-3s %-3s %12s %12s %13.1fx\n" "$input" "$output" \
      "$(echo "${fx_times[*]}" | median)" "$(echo "${im_times[*]}" | median)" \
      "$(echo "${ratios[*]}" | median)"
  done
done
