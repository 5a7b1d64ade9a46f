#!/usr/bin/env bash
# Many small files: N pictures of 64 x 48 (PNG) into BMP by lumora-fx's -o form (one lit circle,
# and plain conversion) and by GraphicsMagick (gm mogrify -output-directory, one process for
# all). Each run starts from an
# empty output directory after a sync; ROUNDS runs of each, alternating, medians printed with the
# files per second and the ratio to gm.
#   bench/small_files.sh [BUILD_DIR] [N] [ROUNDS] [WORK_DIR]   defaults: build 2000 5 a temporary dir
# BASE_BUILD=DIR adds that build's lumora-fx (e.g. of an earlier commit) to the same rounds, for
# a before-and-after in one run. FX_ARGS adds options to every lumora-fx run (FX_ARGS="-j 1":
# one lane, to compare the cost a file with gm's, which works on one core).
# Needs graphicsmagick (Debian: graphicsmagick).
set -euo pipefail
build=${1:-build}
count=${2:-2000}
rounds=${3:-5}
work=$(mktemp -d "${4:-${TMPDIR:-/tmp}}/lumora-small.XXXXXX")
trap 'rm -rf "$work"' EXIT
fx=$build/src/lumora-fx
command -v gm >/dev/null || { echo "small_files: gm is missing (Debian: graphicsmagick)" >&2; exit 1; }
mkdir -p "$work/in"
gm convert -size 64x48 plasma:fractal "$work/in/p00000.png"
for ((i = 1; i < count; ++i)); do cp "$work/in/p00000.png" "$work/in/p$(printf %05d "$i").png"; done

run() {  # name command...: prints seconds
  local name=$1
  shift
  rm -rf "$work/out" && mkdir "$work/out" && sync
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "small_files: $name failed" >&2; exit 1; }
  end=$(date +%s.%N)
  [[ $(find "$work/out" -type f | wc -l) -eq $count ]] || { echo "small_files: $name wrote too few" >&2; exit 1; }
  echo "$end - $start" | bc
}

declare -A times
for ((r = 0; r < rounds; ++r)); do
  times[fx]+="$(run fx "$fx" ${FX_ARGS:-} --quiet --format bmp "$work"/in/*.png -o "$work/out") "
  times[fx_lit]+="$(run fx_lit "$fx" ${FX_ARGS:-} --quiet --circle 50%,50%,40% --effect LitNormal --format bmp "$work"/in/*.png -o "$work/out") "
  times[gm]+="$(run gm bash -c 'cd "$1/in" && gm mogrify -output-directory ../out -format bmp *.png' - "$work") "
  if [[ -n ${BASE_BUILD:-} ]]; then
    times[base]+="$(run base "$BASE_BUILD/src/lumora-fx" ${FX_ARGS:-} --quiet --format bmp "$work"/in/*.png -o "$work/out") "
    times[base_lit]+="$(run base_lit "$BASE_BUILD/src/lumora-fx" ${FX_ARGS:-} --quiet --circle 50%,50%,40% --effect LitNormal --format bmp "$work"/in/*.png -o "$work/out") "
  fi
done
tools=(fx fx_lit gm)
[[ -n ${BASE_BUILD:-} ]] && tools+=(base base_lit)
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
gm_median=$(echo "${times[gm]}" | median)
printf '%-28s %8s %10s %10s\n' "$count pictures 64x48 to BMP" seconds files/s "vs gm"
for tool in "${tools[@]}"; do
  m=$(echo "${times[$tool]}" | median)
  printf '%-28s %8.3f %10.0f %9.2fx\n' "$tool" "$m" "$(echo "$count / $m" | bc -l)" "$(echo "$gm_median / $m" | bc -l)"
done
