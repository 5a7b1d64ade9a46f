#!/usr/bin/env bash
# Inputs rewritten in place while lumora-fx reads them: another program saves over the input
# again and again (the same size, other pixels, each save an open, a write and a close), while
# lumora-fx makes its output, round after round. An output is whole when it is the very output
# of one of the two versions; torn otherwise (the goal: none). Counts, not times.
#   bench/changed_inputs.sh [BUILD_DIR]   MEGAPIXELS=4 ROUNDS=200 PHOTO=file.jpg
# Needs graphicsmagick or imagemagick and python3.
set -uo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
build=${1:-build}
rounds=${ROUNDS:-200}
megapixels=${MEGAPIXELS:-4}
bench_fx "$build"
bench_work
writer=""
trap '[[ -n $writer ]] && kill "$writer" 2>/dev/null; rm -rf "$work"' EXIT
read -r width height < <(bench_sides "$megapixels")
effect=(--circle 50%,50%,30% --effect TintRed)

# Two versions of one size: the photograph, and the photograph turned upside down. A JPEG or PNG
# of the second is padded (a comment, trailing bytes) or cut to the first's size where needed,
# which still decodes the same: only the size must match for an in-place rewrite.
"${make[@]}" "$photo" -resize "${width}x${height}!" "BMP3:$work/a.bmp"
"${make[@]}" "$photo" -resize "${width}x${height}!" -flip "BMP3:$work/b.bmp"
for ext in jpg png; do
    "$fx" "${effect[@]}" "$work/a.bmp" "$work/a.$ext" && "$fx" "${effect[@]}" "$work/b.bmp" "$work/b.$ext"
    python3 - "$work/a.$ext" "$work/b.$ext" <<'EOF'
import sys
a, b = (open(p, 'rb').read() for p in sys.argv[1:3])
if len(b) < len(a):
    b += bytes(len(a) - len(b))   # after the end marker or IEND: ignored
open(sys.argv[1], 'wb').write(a + bytes(max(0, len(b) - len(a))))
open(sys.argv[2], 'wb').write(b)
EOF
done

for pair in bmp:bmp bmp:jpg bmp:png jpg:jpg jpg:bmp png:png png:jpg; do
    in=${pair%%:*} out=${pair##*:}
    for version in a b; do
        rm -f "$work/ref-$version.$out"
        "$fx" "${effect[@]}" "$work/$version.$in" "$work/ref-$version.$out" 2>/dev/null
    done
    cp "$work/a.$in" "$work/input.$in"
    python3 - "$work/input.$in" "$work/a.$in" "$work/b.$in" <<'EOF' &
import sys, os
target, *versions = sys.argv[1:]
data = [open(v, 'rb').read() for v in versions]
i = 0
while True:
    with open(target, 'r+b') as f:
        f.write(data[i % 2])
    i += 1
EOF
    writer=$!
    whole=0 torn=0 refused=0 causes=""
    for ((round = 0; round < rounds; ++round)); do
        rm -f "$work/out.$out"
        if "$fx" "${effect[@]}" "$work/input.$in" "$work/out.$out" 2>"$work/err"; then
            if cmp -s "$work/out.$out" "$work/ref-a.$out" || cmp -s "$work/out.$out" "$work/ref-b.$out"; then
                whole=$((whole + 1))
            else
                torn=$((torn + 1))
            fi
        else
            refused=$((refused + 1))
            causes+=$(sed 's/^[^:]*: [^:]*: //' "$work/err")$'\n'
        fi
    done
    kill "$writer" 2>/dev/null
    wait "$writer" 2>/dev/null
    writer=""
    echo "$in -> $out: $rounds rounds: $whole whole, $refused refused, $torn torn;" \
        "refusals: $(printf '%s' "$causes" | sort | uniq -c | sed 's/^ *//' | paste -sd ';')"
done
