#!/usr/bin/env bash
# Small files, JPEG to JPEG at quality 90, no effect: N pictures of 64 x 48 in one run
# (lumora-fx -o DIR against gm mogrify -output-directory, one process each for all the files),
# and a loop of L single runs (one process a file: lumora-fx against ImageMagick's convert).
# ROUNDS rounds with the tools in turn; the medians of CPU time (user and system, all threads)
# and wall time printed, with each one's ratio to its peer.
#   bench/small_jpeg.sh [BUILD_DIR] [N] [L] [ROUNDS]   defaults: build 2000 500 5
# BASE_BUILD=DIR adds that build's lumora-fx to the same rounds (a before and after).
# CONVERT=PROGRAM names ImageMagick's convert (default: convert on PATH). TMPDIR picks the file
# system the files are written to (a tmpfs such as /dev/shm leaves out the disk's syncs, which
# lumora-fx makes and the peers do not).
# Needs graphicsmagick and imagemagick.
set -euo pipefail
build=${1:-build}
count=${2:-2000}
loop=${3:-500}
rounds=${4:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-small-jpeg.XXXXXX")
trap 'rm -rf "$work"' EXIT
convert=${CONVERT:-convert}
for tool in gm "$convert"; do
  command -v "$tool" >/dev/null || { echo "small_jpeg: $tool is missing" >&2; exit 1; }
done
mkdir -p "$work/in"
gm convert -size 64x48 plasma:fractal -quality 90 "$work/in/p00000.jpg"
for ((i = 1; i < count; ++i)); do cp "$work/in/p00000.jpg" "$work/in/p$(printf %05d "$i").jpg"; done
inputs=("$work"/in/*.jpg)
fxs=("lumora-fx:$build/src/lumora-fx")
[[ -n ${BASE_BUILD:-} ]] && fxs+=("base:$BASE_BUILD/src/lumora-fx")

measure() {  # name command...: appends "cpu wall" seconds to $work/name
  local name=$1
  shift
  rm -rf "$work/out" && mkdir "$work/out" && sync
  # The shell's own timing, to the millisecond (/usr/bin/time gives hundredths: 4 % of gm's batch).
  local TIMEFORMAT='%3U %3S %3R'
  { time "$@" >/dev/null 2>&1; } 2>"$work/t" || { echo "small_jpeg: $name failed" >&2; exit 1; }
  read -r user sys wall <"$work/t"
  echo "$(echo "$user + $sys" | bc -l) $wall" >>"$work/$name"
}
single_fx() { for f in "${inputs[@]:0:$loop}"; do "$1" --quality 90 "$f" "$work/out/$(basename "$f")"; done; }
single_convert() { for f in "${inputs[@]:0:$loop}"; do "$convert" "$f" -quality 90 "$work/out/$(basename "$f")"; done; }
export -f single_fx single_convert
export work loop convert
for ((r = 0; r < rounds; ++r)); do
  for entry in "${fxs[@]}"; do
    measure "batch-${entry%%:*}" "${entry#*:}" --quality 90 -o "$work/out" "${inputs[@]}"
  done
  # gm puts the input's own path under the output directory: the names as given, from the inputs.
  measure batch-gm bash -c "cd '$work/in' && gm mogrify -quality 90 -output-directory '$work/out' *.jpg"
  for entry in "${fxs[@]}"; do
    measure "loop-${entry%%:*}" bash -c "inputs=(\"$work\"/in/*.jpg); $(declare -f single_fx); single_fx ${entry#*:}"
  done
  measure loop-convert bash -c "inputs=(\"$work\"/in/*.jpg); $(declare -f single_convert); single_convert"
done
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
report() {  # name peer
  local cpu wall pc pw
  cpu=$(cut -d' ' -f1 "$work/$1" | median) wall=$(cut -d' ' -f2 "$work/$1" | median)
  pc=$(cut -d' ' -f1 "$work/$2" | median) pw=$(cut -d' ' -f2 "$work/$2" | median)
  printf '%-18s cpu %7.3f s (%5.2fx)  wall %7.3f s (%5.2fx)\n' "$1" "$cpu" \
    "$(echo "$cpu / $pc" | bc -l)" "$wall" "$(echo "$wall / $pw" | bc -l)"
}
echo "$count files of 64 x 48 in one run, ratios to gm mogrify:"
for entry in "${fxs[@]}"; do report "batch-${entry%%:*}" batch-gm; done
report batch-gm batch-gm
echo "$loop single runs, ratios to convert:"
for entry in "${fxs[@]}"; do report "loop-${entry%%:*}" loop-convert; done
report loop-convert loop-convert
