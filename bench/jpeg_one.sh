#!/usr/bin/env bash
# One JPEG photograph into JPEG through lumora-fx (the lit circle), on every core and on one,
# against a plain djpeg decode of the same file (to /dev/null) and a djpeg | cjpeg pass (decode
# and encode, no effect, lumora-fx's quality and sampling), and against an older build when one
# is given, to see what a change gained. The runs take turns, round after round, the order turned
# each round; medians, their ratio to the djpeg decode, and each one's peak memory (one run
# under /usr/bin/time, where it is installed).
#   bench/jpeg_one.sh [BUILD_DIR] [OLDER_BUILD_DIR]     SIZES="24 100" (megapixels) ROUNDS=5
#   PHOTO=file.jpg
# Rows named "..., restarts" read the same picture re-encoded with a restart marker after every
# MCU row (cjpeg -restart 1, its default 4:2:0), as many cameras write their files.
# Needs libjpeg-turbo-progs (djpeg, cjpeg) and graphicsmagick or imagemagick to make the inputs.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
source "$here/peer_jobs.sh"
build=${1:-build}
older=${2:-}
rounds=${ROUNDS:-5}
bench_work
cpu=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')  # the first CPU this shell may use

job() {  # name input output: one run
  local name=$1 in=$2 out=$3 fx=$build/src/lumora-fx circle
  [[ $name == older* ]] && fx=$older/src/lumora-fx
  [[ $name == *restarts ]] && in=${in%.jpg}-restarts.jpg
  circle=$(cat "$work/circle")
  case $name in
    djpeg*) djpeg "$in" >/dev/null ;;
    "djpeg|cjpeg") djpeg "$in" | cjpeg -quality 90 -sample 1x1 >"$out" && sync "$out" ;;
    *"1 core") taskset -c "$cpu" "$fx" --circle "$circle" --effect LitNormal "$in" "$out" ;;
    *) "$fx" --circle "$circle" --effect LitNormal "$in" "$out" ;;
  esac
}

# "..., restarts": the same picture with a restart marker after every MCU row, as many cameras
# write it, which the decoder can take in strips.
runs=("lumora-fx" "lumora-fx 1 core" djpeg "djpeg|cjpeg" "lumora-fx, restarts" "djpeg, restarts")
[[ -n $older ]] && runs+=("older" "older 1 core" "older, restarts")
printf "%-6s %-20s %9s %10s %8s\n" size run "median s" "vs djpeg" "peak MB"
for mp in ${SIZES:-24 100}; do
  read -r w h < <(bench_sides "$mp")
  echo "$((w / 2)),$((h / 2)),$((h / 4))" >"$work/circle"
  "${make[@]}" "$photo" -resize "${w}x${h}!" -quality 90 "$work/in.jpg"
  djpeg "$work/in.jpg" | cjpeg -quality 90 -restart 1 >"$work/in-restarts.jpg"
  declare -A times=() peak=()
  for ((round = 0; round < rounds; ++round)); do
    for ((i = 0; i < ${#runs[@]}; ++i)); do
      name=${runs[$(((i + round) % ${#runs[@]}))]}
      rm -f "$work/out.jpg"
      start=$(date +%s.%N)
      job "$name" "$work/in.jpg" "$work/out.jpg"
      end=$(date +%s.%N)
      times[$name]+="$(echo "$end $start" | awk '{printf "%.4f", $1 - $2}') "
    done
  done
  if [[ -x /usr/bin/time ]]; then
    for name in "${runs[@]}"; do
      rm -f "$work/out.jpg"
      export -f job
      export build older work cpu
      peak[$name]=$(/usr/bin/time -f %M bash -c 'job "$0" "$work/in.jpg" "$work/out.jpg"' \
        "$name" 2>&1 >/dev/null | tail -1 | awk '{printf "%.0f", $1 / 1024}')
    done
  fi
  base=$(echo "${times[djpeg]}" | median)
  for name in "${runs[@]}"; do
    m=$(echo "${times[$name]}" | median)
    printf "%-6s %-20s %9s %9.2fx %8s\n" "${mp}MP" "$name" "$m" \
      "$(echo "$m $base" | awk '{print $1 / $2}')" "${peak[$name]:--}"
  done
  unset times peak
done
