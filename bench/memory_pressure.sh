#!/usr/bin/env bash
# lumora-fx where memory and descriptors run short; counts, not times.
#   bench/memory_pressure.sh [BUILD_DIR]   MEGAPIXELS=24 PHOTO=file.jpg PARTS="as cgroup memory nofile"
# as:      a mixed batch (BMP, JPEG, PNG, TIFF, WebP, GIF inputs) into every output format (JPEG and
#          BMP through the strip path where the input allows, the rest whole) under
#          prlimit --as from 160 MB to 1.5 GB: runs ended by a signal (the goal: none), runs that
#          exited 1, each failure line's cause.
# cgroup:  60 pictures in a 300 MB memory control group (v1 or v2; needs root and a writable
#          hierarchy, else it says so) with the default budget, into JPEG, PNG, TIFF and WebP:
#          written, killed.
# memory:  --memory 100M over 10 pictures into PNG and TIFF: the peak resident set.
# nofile:  ulimit -n 64, 300 small files, -j 15: written.
# Needs graphicsmagick or imagemagick to make the inputs.
set -uo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
build=${1:-build}
megapixels=${MEGAPIXELS:-24}
parts=${PARTS:-as cgroup memory nofile}
bench_fx "$build"
bench_work
read -r width height < <(bench_sides "$megapixels")
effect=(--circle 50%,50%,30% --effect TintRed)

mkdir -p "$work/in"
"${make[@]}" "$photo" -resize "${width}x${height}!" "BMP3:$work/in/bmp.bmp"
"$fx" "${effect[@]}" "$work/in/bmp.bmp" "$work/in/jpeg.jpg"
"$fx" "${effect[@]}" "$work/in/bmp.bmp" "$work/in/png.png"
"$fx" "${effect[@]}" "$work/in/bmp.bmp" "$work/in/tiff.tif"
"$fx" "${effect[@]}" "$work/in/bmp.bmp" "$work/in/webp.webp"
"${make[@]}" "$photo" -resize "${width}x${height}!" "$work/in/gif.gif"

# A run's end: "signal N", or "exit N".
ending() {
    local code=$1
    ((code > 128)) && echo "signal $((code - 128))" || echo "exit $code"
}

if [[ $parts == *as* ]]; then
    echo "== prlimit --as, $megapixels MP inputs: bmp jpeg png tiff webp gif"
    signals=0 runs=0
    for format in bmp jpg png tiff webp; do
        line="$format:"
        for mb in 160 192 256 320 384 512 768 1024 1536; do
            rm -rf "$work/out" && mkdir "$work/out"
            prlimit --as=$((mb << 20)) "$fx" "${effect[@]}" "$work"/in/* --format "$format" \
                -o "$work/out" >/dev/null 2>"$work/err"
            code=$?
            runs=$((runs + 1))
            ((code > 128)) && signals=$((signals + 1))
            done=$(find "$work/out" -type f | wc -l)
            line+=" ${mb}M:$(ending $code),${done}w"
            grep -v ' written' "$work/err" | sed 's/.*: //' | sort | uniq -c |
                sed "s/^/    $format ${mb}M /" >>"$work/causes"
        done
        echo "$line"
    done
    echo "runs ended by a signal: $signals of $runs"
    echo "failure causes:"
    sort "$work/causes" | uniq
fi

if [[ $parts == *cgroup* ]]; then
    echo "== 60 x $megapixels MP in a 300 MB memory control group, default budget"
    group=""
    if [[ -d /sys/fs/cgroup/memory ]] && mkdir /sys/fs/cgroup/memory/lumora-bench.$$ 2>/dev/null; then
        group=/sys/fs/cgroup/memory/lumora-bench.$$
        echo $((300 << 20)) >"$group/memory.limit_in_bytes"
        echo 0 >"$group/memory.swappiness" 2>/dev/null
    elif [[ -w /sys/fs/cgroup/cgroup.subtree_control ]] && mkdir /sys/fs/cgroup/lumora-bench.$$ 2>/dev/null; then
        group=/sys/fs/cgroup/lumora-bench.$$
        echo $((300 << 20)) >"$group/memory.max"
        echo 0 >"$group/memory.swap.max" 2>/dev/null
    fi
    if [[ -z $group ]]; then
        echo "no memory control group can be made here (not root, or no writable hierarchy)"
    else
        mkdir -p "$work/many"
        for i in $(seq 1 60); do ln -s "$work/in/jpeg.jpg" "$work/many/p$i.jpg"; done
        for format in jpg png tiff webp; do
            rm -rf "$work/out" && mkdir "$work/out"
            sh -c 'echo $$ > "$1/cgroup.procs"; shift; exec "$@"' sh "$group" \
                "$fx" "${effect[@]}" "$work"/many/* --format "$format" -o "$work/out" \
                >/dev/null 2>"$work/err"
            code=$?
            echo "$format: $(ending $code), $(find "$work/out" -type f | wc -l) of 60 written;" \
                "$(tail -1 "$work/err")"
        done
        rmdir "$group"
    fi
fi

if [[ $parts == *memory* ]]; then
    echo "== --memory 100M over 10 x $megapixels MP: peak resident set"
    mkdir -p "$work/ten"
    for i in $(seq 1 10); do ln -sf "$work/in/jpeg.jpg" "$work/ten/p$i.jpg"; done
    for format in png tiff jpg bmp; do
        rm -rf "$work/out" && mkdir "$work/out"
        /usr/bin/time -f "%M" -o "$work/peak" "$fx" "${effect[@]}" --memory 100M "$work"/ten/* \
            --format "$format" -o "$work/out" >/dev/null 2>&1
        echo "$format: $(($(cat "$work/peak") / 1024)) MB"
    done
fi

if [[ $parts == *nofile* ]]; then
    echo "== ulimit -n 64, 300 small files, -j 15"
    mkdir -p "$work/small"
    "${make[@]}" "$photo" -resize 64x48! "$work/small/s.jpg"
    for i in $(seq 1 300); do cp "$work/small/s.jpg" "$work/small/s$i.jpg"; done
    rm "$work/small/s.jpg"
    rm -rf "$work/out" && mkdir "$work/out"
    (ulimit -n 64 && "$fx" "${effect[@]}" -j 15 "$work"/small/* -o "$work/out" >/dev/null 2>"$work/err")
    echo "$(ending $?), $(find "$work/out" -type f | wc -l) of 300 written; $(tail -1 "$work/err")"
fi
