#!/usr/bin/env bash
# Batch throughput: N photographs of 24 megapixels (JPEG, scaled from a real photo) through the
# same lit-circle job (keep a circle as it is, darken the rest to a third) into JPEG, PNG or BMP.
#
#   bench/batch_peers.sh [BUILD_DIR] [N] [WORK_DIR]      defaults: build 30 a temporary directory
#   ROUNDS=R (default 3)  FORMATS="jpg png bmp" (default "jpg png")  PHOTO=file.jpg
#   TOOLS="lumora-fx lumora-fx/4 djpeg|cjpeg imagemagick gm vips" picks and orders the tools.
#   OLDER=BUILD_DIR adds "older", another build's lumora-fx in one -o run, to see what a change
#   gained.
#   LOAD=B keeps B busy processes (a shell loop each, at normal priority) running through every
#   timing: the figures under contention, where a task of the tool's that is descheduled makes
#   the others wait for it.
#
# Fair by construction:
#   - every peer runs one process per file under xargs -P<cores>, each held to one thread
#     (OMP_NUM_THREADS=1 for ImageMagick and GraphicsMagick, VIPS_CONCURRENCY=1 for libvips), so
#     the machine is shared by processes instead of oversubscribed by cores x cores threads;
#     lumora-fx runs as it is meant to, one -o run (and, as lumora-fx/4, four runs of N/4);
#   - every peer's mask is made before any timing (peer_jobs.sh);
#   - each timing ends with a sync, so data a tool left unwritten counts as it does for
#     lumora-fx, which syncs every file it writes; the outputs of the run before are removed and
#     synced outside the timing;
#   - the tools take turns, round after round, the order turned each round; medians are printed.
# The output settings are peer_jobs.sh's, the same for every tool.
# djpeg|cjpeg (one decode piped into one encode a file, JPEG only) is the limit for JPEG output:
# no effect at all, the same quality and sampling as lumora-fx (4:4:4 from quality 90).
# Needs imagemagick, graphicsmagick, libvips-tools and libjpeg-turbo-progs; missing ones are left
# out. The disk needs room for N inputs and N outputs.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
source "$here/peer_jobs.sh"
build=${1:-build}
count=${2:-30}
rounds=${ROUNDS:-3}
formats=(${FORMATS:-jpg png})
bench_work "${3:-}"
busy=()
trap '((${#busy[@]})) && kill "${busy[@]}" 2>/dev/null; rm -rf "$work"' EXIT
cores=$(nproc)

w=6000 h=4000 cx=3000 cy=2000 r=1000
mkdir -p "$work/in"
convert "$photo" -resize "${w}x${h}!" -quality 90 "$work/in/p0000.jpg"
for ((i = 1; i < count; ++i)); do cp "$work/in/p0000.jpg" "$work/in/p$(printf %04d "$i").jpg"; done
inputs=("$work"/in/*.jpg)

peer_masks "$work" $w $h $cx $cy $r
export -f peer_job
export FX=$build/src/lumora-fx MASKS=$work CIRCLE="$cx,$cy,$r"

available=(lumora-fx lumora-fx/4)
[[ -n ${OLDER:-} ]] && available+=(older)
command -v djpeg >/dev/null && command -v cjpeg >/dev/null && available+=("djpeg|cjpeg")
command -v convert >/dev/null && available+=(imagemagick)
command -v gm >/dev/null && available+=(gm)
command -v vips >/dev/null && available+=(vips)
if [[ -n ${TOOLS:-} ]]; then read -ra tools <<<"$TOOLS"; else tools=("${available[@]}"); fi

# Runs one tool over every input into $work/out in the format; prints nothing.
run_tool() {
  local tool=$1 format=$2 out=$work/out
  case $tool in
    lumora-fx) "$FX" --circle "$CIRCLE" --effect LitNormal --quiet --format "$format" \
      "${inputs[@]}" -o "$out" ;;
    older) "$OLDER/src/lumora-fx" --circle "$CIRCLE" --effect LitNormal --quiet --format "$format" \
      "${inputs[@]}" -o "$out" ;;
    lumora-fx/4) printf '%s\n' "${inputs[@]}" | xargs -P 4 -n $(((count + 3) / 4)) \
      "$FX" --circle "$CIRCLE" --effect LitNormal --quiet --format "$format" -o "$out" ;;
    "djpeg|cjpeg") printf '%s\n' "${inputs[@]}" | xargs -P "$cores" -I{} sh -c \
      'djpeg "$0" | cjpeg -quality 90 -sample 1x1 >"$1/$(basename "$0" .jpg).jpg"' {} "$out" ;;
    *) printf '%s\n' "${inputs[@]}" | OMP_NUM_THREADS=1 VIPS_CONCURRENCY=1 xargs -P "$cores" \
      -I{} bash -c 'peer_job "$1" "$0" "$2/$(basename "$0" .jpg).$3"' {} "$tool" "$out" "$format" ;;
  esac >/dev/null 2>&1
}

# Seconds for one timed run, the final sync included; warns when outputs are missing.
time_tool() {
  local tool=$1 format=$2 start end made
  rm -rf "$work/out" && mkdir -p "$work/out" && sync
  start=$(date +%s.%N)
  run_tool "$tool" "$format" || true
  sync
  end=$(date +%s.%N)
  made=$(find "$work/out" -name "*.$format" | wc -l)
  ((made == count)) || echo "$tool made $made of $count .$format files" >&2
  echo "$end $start" | awk '{printf "%.3f", $1 - $2}'
}

for ((i = 0; i < ${LOAD:-0}; ++i)); do
  (while :; do :; done) &
  busy+=($!)
done
printf "%d photos of %dx%d, %d cores, %d rounds (medians), %d busy processes beside\n" "$count" \
  "$w" "$h" "$cores" "$rounds" "${LOAD:-0}"
printf "%-6s %-12s %9s %9s %10s\n" format tool seconds photos/s "vs fx"
for format in "${formats[@]}"; do
  declare -A times=()
  runs=()
  for tool in "${tools[@]}"; do
    [[ $format != jpg && $tool == "djpeg|cjpeg" ]] || runs+=("$tool")
  done
  for ((round = 0; round < rounds; ++round)); do
    for ((i = 0; i < ${#runs[@]}; ++i)); do
      tool=${runs[$(((i + round) % ${#runs[@]}))]}
      times[$tool]+="$(time_tool "$tool" "$format") "
    done
  done
  base=$(echo "${times[lumora-fx]:-}" | median)
  for tool in "${runs[@]}"; do
    m=$(echo "${times[$tool]}" | median)
    printf "%-6s %-12s %9s %9.2f %9.2fx\n" "$format" "$tool" "$m" \
      "$(echo "$count $m" | awk '{print $1 / $2}')" \
      "$(echo "$m ${base:-$m}" | awk '{print $1 / $2}')"
  done
  unset times
done
rm -rf "$work/out"
