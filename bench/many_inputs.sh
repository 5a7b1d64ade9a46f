#!/usr/bin/env bash
# A batch of many inputs: the time from lumora-fx's start to its first output, and to its end,
# for N small pictures (64 x 48 BMP) given on the command line into -o DIR (the start must not
# grow with N times N: every output name is checked against the earlier ones once). ROUNDS
# runs, medians printed.
#   bench/many_inputs.sh [BUILD_DIR] [N] [ROUNDS] [WORK_DIR]   defaults: build 20000 3 a temporary dir
set -euo pipefail
build=${1:-build}
count=${2:-20000}
rounds=${3:-3}
work=$(mktemp -d "${4:-${TMPDIR:-/tmp}}/lumora-many.XXXXXX")
trap 'rm -rf "$work"' EXIT
fx=$(cd "$(dirname "$build/src/lumora-fx")" && pwd)/lumora-fx
mkdir -p "$work/in"
# One 64 x 48 24-bit BMP, hard-linked under every name.
python3 - "$work/in/p00000.bmp" <<'PY'
import struct, sys
w, h = 64, 48
row = bytes((x * 4) % 256 for x in range(w * 3))
pixels = row * h
header = b'BM' + struct.pack('<IHHI', 54 + len(pixels), 0, 0, 54)
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 3780, 3780, 0, 0)
open(sys.argv[1], 'wb').write(header + info + pixels)
PY
for ((i = 1; i < count; ++i)); do ln "$work/in/p00000.bmp" "$work/in/p$(printf %05d "$i").bmp"; done
cd "$work/in"
first=() all=()
for ((r = 0; r < rounds; ++r)); do
  rm -rf ../out && mkdir ../out && sync
  start=$(date +%s%N)
  "$fx" --quiet --format bmp p*.bmp -o ../out &
  pid=$!
  while [[ -z $(find ../out -maxdepth 1 -type f -print -quit) ]]; do :; done
  seen=$(date +%s%N)
  wait "$pid"
  end=$(date +%s%N)
  first+=("$(( (seen - start) / 1000000 ))")
  all+=("$(( (end - start) / 1000000 ))")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "$count inputs, 64 x 48 BMP to BMP: first output after $(median "${first[@]}") ms, all done after $(median "${all[@]}") ms (medians of $rounds)"
