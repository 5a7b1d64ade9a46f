#!/usr/bin/env bash
# lumora-fx against ImageMagick, GraphicsMagick and libvips on one picture at a time: load a
# photograph (BMP or JPEG), keep a circle as it is and darken the rest to a third, save it as
# JPEG, PNG or BMP (the settings are peer_jobs.sh's, the same for every tool). Each peer's mask is
# made before any timing; each tool runs with its own thread settings (all cores), its best for
# one picture. The tools run in turn, round after round, the order turned each round, so that
# each sees the same machine; medians and ratios to lumora-fx are printed.
#   bench/peers.sh [BUILD_DIR] [SIZES...]     sizes in megapixels, default 24
#   ROUNDS=N (default 3)  INPUTS="bmp jpg"  OUTPUTS="jpg png bmp"  PHOTO=file.jpg
# Needs imagemagick, graphicsmagick and libvips-tools; tools that are missing are left out, and a
# tool that fails (ImageMagick's resource policy at 100 MP, say) is reported as failed.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
source "$here/peer_jobs.sh"
build=${1:-build}
shift || true
sizes=("$@")
((${#sizes[@]})) || sizes=(24)
rounds=${ROUNDS:-3}
read -ra inputs <<<"${INPUTS:-bmp jpg}"
read -ra outputs <<<"${OUTPUTS:-jpg png bmp}"
read -ra tools <<<"$(peer_tools)"
export FX=$build/src/lumora-fx MASKS
bench_work
MASKS=$work

seconds() {  # wall time of one job
  local start end
  start=$(date +%s.%N)
  peer_job "$@" >/dev/null 2>&1 || return 1
  end=$(date +%s.%N)
  echo "$end $start" | awk '{printf "%.3f", $1 - $2}'
}

printf "%-6s %-3s %-3s %-12s %9s %9s\n" size in out tool "median s" "vs fx"
for mp in "${sizes[@]}"; do
  read -r w h < <(bench_sides "$mp")
  export CIRCLE="$((w / 2)),$((h / 2)),$((h / 4))"
  "${make[@]}" "$photo" -resize "${w}x${h}!" -type TrueColor "BMP3:$work/in.bmp"
  "${make[@]}" "$work/in.bmp" -quality 90 "$work/in.jpg"
  peer_masks "$work" "$w" "$h" $((w / 2)) $((h / 2)) $((h / 4))
  for input in "${inputs[@]}"; do
    for output in "${outputs[@]}"; do
      declare -A times=() failed=()
      for ((round = 0; round < rounds; ++round)); do
        for ((i = 0; i < ${#tools[@]}; ++i)); do
          tool=${tools[$(((i + round) % ${#tools[@]}))]}
          [[ ${failed[$tool]:-} ]] && continue
          rm -f "$work/out.$output"
          t=$(seconds "$tool" "$work/in.$input" "$work/out.$output") || { failed[$tool]=1; continue; }
          times[$tool]+="$t "
        done
      done
      base=$(echo "${times[lumora-fx]:-}" | median)
      for tool in "${tools[@]}"; do
        if [[ ${failed[$tool]:-} ]]; then
          printf "%-6s %-3s %-3s %-12s %9s\n" "${mp}MP" "$input" "$output" "$tool" failed
          continue
        fi
        m=$(echo "${times[$tool]}" | median)
        printf "%-6s %-3s %-3s %-12s %9s %8.1fx\n" "${mp}MP" "$input" "$output" "$tool" "$m" \
          "$(echo "$m ${base:-$m}" | awk '{print $1 / $2}')"
      done
      unset times failed
    done
  done
done
