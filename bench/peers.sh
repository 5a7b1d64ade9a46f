#!/usr/bin/env bash
# lumora-fx against ImageMagick, GraphicsMagick and libvips on the same job: load a picture,
# keep a circle as it is and darken the rest to a third, save a 24-bit BMP. The tools run in
# turn, round after round, so that each sees the same machine; medians and ratios are printed.
#   bench/peers.sh [BUILD_DIR] [SIZES...]     sizes in megapixels, default 6 24 100
#   PHOTO=file.jpg picks the photograph the inputs are scaled from.
# Needs imagemagick, graphicsmagick and libvips-tools (apt-get install); tools that are missing
# are left out of the table.
set -euo pipefail
build=${1:-build}
shift || true
sizes=("$@")
((${#sizes[@]})) || sizes=(6 24 100)
rounds=${ROUNDS:-5}
fx=$build/src/lumora-fx
photo=${PHOTO:-$(dirname "$0")/../../shared/photos/kleiber.jpg}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() {  # wall time of one run
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  end=$(date +%s.%N)
  echo "$end $start" | awk '{printf "%.3f", $1 - $2}'
}
median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

printf "%-6s %-5s %-14s %9s %9s\n" size input tool "median s" "vs fx"
for mp in "${sizes[@]}"; do
  w=$(awk -v m="$mp" 'BEGIN {printf "%d", sqrt(m * 1e6 * 3 / 2)}')
  h=$(awk -v m="$mp" -v w="$w" 'BEGIN {printf "%d", m * 1e6 / w}')
  cx=$((w / 2)) cy=$((h / 2)) r=$((h / 4))
  # A photograph scaled to the size when one is at hand, else a plasma. GraphicsMagick makes
  # them where it is installed: Debian's ImageMagick policy caps its pixel cache below 100 MP.
  make=(convert)
  command -v gm >/dev/null && make=(gm convert)
  if [[ -f $photo ]]; then
    "${make[@]}" "$photo" -resize "${w}x${h}!" -type TrueColor "BMP3:$work/in.bmp"
  else
    "${make[@]}" -size "${w}x${h}" plasma:fractal -type TrueColor "BMP3:$work/in.bmp"
  fi
  "${make[@]}" "$work/in.bmp" -quality 90 "$work/in.jpg"
  for input in bmp jpg; do
    src=$work/in.$input
    declare -A times=() failed=()
    tools=(lumora-fx)
    command -v convert >/dev/null && tools+=(imagemagick)
    command -v gm >/dev/null && tools+=(graphicsmagick)
    command -v vips >/dev/null && tools+=(vips)
    # The mask for GraphicsMagick and libvips: the circle white, the rest at a third.
    if command -v gm >/dev/null || command -v vips >/dev/null; then
      "${make[@]}" -size "${w}x${h}" xc:'rgb(85,85,85)' -fill white \
        -draw "circle $cx,$cy $((cx + r)),$cy" -type TrueColor "BMP3:$work/mask.bmp"
      # libvips reads BMP only through ImageMagick; PNG it reads itself.
      command -v vips >/dev/null && "${make[@]}" "$work/mask.bmp" "$work/mask.png" &&
        vips copy "$work/mask.png" "$work/mask.v" >/dev/null 2>&1
    fi
    for ((round = 0; round < rounds; ++round)); do
      for tool in "${tools[@]}"; do
        rm -f "$work/out.bmp" "$work/out.v"
        # A tool that fails (ImageMagick's resource policy, say) is marked and left out after.
        [[ ${failed[$tool]:-} ]] && continue
        case $tool in
          lumora-fx) t=$(seconds "$fx" --circle "$cx,$cy,$r" --effect LitNormal "$src" "$work/out.bmp") ;;
          imagemagick) t=$(seconds convert "$src" \( +clone -fill 'rgb(85,85,85)' -colorize 100 \
            -fill white -draw "circle $cx,$cy $((cx + r)),$cy" \) -compose multiply -composite \
            -type TrueColor "BMP3:$work/out.bmp") ;;
          graphicsmagick) t=$(seconds gm composite -compose multiply "$work/mask.bmp" "$src" \
            "BMP3:$work/out.bmp") ;;
          vips) t=$(seconds vips multiply "$src" "$work/mask.v" "$work/out.v" &&
            seconds vips linear "$work/out.v" "$work/out.bmp" 0.00392157 0 --uchar) ;;
        esac || { failed[$tool]=1; continue; }
        # A tool run in two steps adds them.
        t=$(echo "$t" | awk '{s += $1} END {printf "%.3f", s}')
        times[$tool]+="$t "
      done
    done
    base=$(echo "${times[lumora-fx]}" | tr ' ' '\n' | grep . | median)
    for tool in "${tools[@]}"; do
      if [[ ${failed[$tool]:-} ]]; then
        printf "%-6s %-5s %-14s %9s\n" "${mp}MP" "$input" "$tool" failed
        continue
      fi
      m=$(echo "${times[$tool]}" | tr ' ' '\n' | grep . | median)
      printf "%-6s %-5s %-14s %9s %8.1fx\n" "${mp}MP" "$input" "$tool" "$m" "$(echo "$m $base" | awk '{print $1 / $2}')"
    done
    unset times failed
  done
done
