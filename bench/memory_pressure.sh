#!/usr/bin/env bash
# lumora-fx where memory and descriptors run short; counts, not times.
#   bench/memory_pressure.sh [BUILD_DIR]   MEGAPIXELS=24 PHOTO=file.jpg PARTS="as cgroup batches memory nofile"
# as:      a mixed batch (BMP, JPEG, PNG, TIFF, WebP, GIF inputs) into every output format (JPEG and
#          BMP through the strip path where the input allows, the rest whole) under
#          prlimit --as from 160 MB to 1.5 GB: runs ended by a signal (the goal: none), runs that
#          exited 1, each failure line's cause.
# cgroup:  60 pictures in a 300 MB memory control group (v1 or v2; needs root and a writable
#          hierarchy, else it says so) with the default budget, into JPEG, PNG, TIFF and WebP,
#          of the photograph and of noise (the costliest content for the encoders): exit,
#          written, OOM kills, lumora-fx's peak resident set (and the group's peak, page cache
#          included), time, the outputs' bytes. Needs /usr/bin/time (Debian: time).
# batches: 8 batches at once in one 4 GB group, 10 pictures each (5 photograph, 5 noise), into
#          JPEG, PNG, TIFF and WebP in turn: each batch's exit, written and peak resident set,
#          the group's kills.
# memory:  --memory 100M over 10 pictures into PNG and TIFF: the peak resident set.
# nofile:  ulimit -n 64, 300 small files, -j 15: written.
# Needs graphicsmagick or imagemagick to make the inputs.
set -uo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
build=${1:-build}
megapixels=${MEGAPIXELS:-24}
parts=${PARTS:-as cgroup batches memory nofile}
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
mkdir -p "$work/noise"
"${make[@]}" -size "${width}x${height}" xc:gray +noise Random -quality 90 "$work/noise/noise.jpg"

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

# A memory control group of its own with a limit in bytes (v1 or v2), its directory on stdout;
# nothing when none can be made here. group_run GROUP CMD... runs CMD in it; group_peak and
# group_kills read its peak use (MB) and its OOM kills; group_drop removes it.
group_make() {
    local name=/lumora-bench.$$.$1 limit=$2
    if [[ -d /sys/fs/cgroup/memory ]] && mkdir "/sys/fs/cgroup/memory$name" 2>/dev/null; then
        echo "$limit" >"/sys/fs/cgroup/memory$name/memory.limit_in_bytes"
        echo 0 >"/sys/fs/cgroup/memory$name/memory.swappiness" 2>/dev/null
        echo "/sys/fs/cgroup/memory$name"
    elif [[ -w /sys/fs/cgroup/cgroup.subtree_control ]] && mkdir "/sys/fs/cgroup$name" 2>/dev/null; then
        echo "$limit" >"/sys/fs/cgroup$name/memory.max"
        echo 0 >"/sys/fs/cgroup$name/memory.swap.max" 2>/dev/null
        echo "/sys/fs/cgroup$name"
    fi
}
group_run() {
    local group=$1
    shift
    sh -c 'echo $$ > "$1/cgroup.procs"; shift; exec "$@"' sh "$group" "$@"
}
group_peak() {
    local bytes
    bytes=$(cat "$1/memory.max_usage_in_bytes" 2>/dev/null || cat "$1/memory.peak" 2>/dev/null)
    echo $((${bytes:-0} >> 20))
}
group_kills() {
    local file=$1/memory.oom_control
    [[ -f $file ]] || file=$1/memory.events
    awk '$1 == "oom_kill" { print $2 }' "$file"
}
group_drop() { rmdir "$1"; }

if [[ $parts == *cgroup* ]]; then
    echo "== 60 x $megapixels MP in a 300 MB memory control group, default budget"
    for content in photograph noise; do
        source=$work/in/jpeg.jpg
        [[ $content == noise ]] && source=$work/noise/noise.jpg
        rm -rf "$work/many" && mkdir -p "$work/many"
        for i in $(seq 1 60); do ln -s "$source" "$work/many/p$i.jpg"; done
        for format in jpg png tiff webp; do
            group=$(group_make "$content-$format" $((300 << 20)))
            if [[ -z $group ]]; then
                echo "no memory control group can be made here (not root, or no writable hierarchy)"
                break 2
            fi
            rm -rf "$work/out" && mkdir "$work/out"
            start=$(date +%s.%N)
            group_run "$group" /usr/bin/time -f %M -o "$work/rss" "$fx" "${effect[@]}" \
                "$work"/many/* --format "$format" -o "$work/out" >/dev/null 2>"$work/err"
            code=$?
            seconds=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
            echo "$content into $format: $(ending $code), $(find "$work/out" -type f | wc -l)" \
                "of 60 written, $(group_kills "$group") OOM kills, peak resident" \
                "$(($(tail -1 "$work/rss" 2>/dev/null || echo 0) >> 10)) MB (the group's with its" \
                "page cache $(group_peak "$group") MB)," \
                "${seconds} s, $(($(du -sb "$work/out" | cut -f1) / 60 >> 10)) KB each;" \
                "$(tail -1 "$work/err")"
            group_drop "$group"
        done
    done
fi

if [[ $parts == *batches* ]]; then
    echo "== 8 batches at once in a 4 GB memory control group, 10 x $megapixels MP each"
    group=$(group_make batches $((4 << 30)))
    if [[ -z $group ]]; then
        echo "no memory control group can be made here (not root, or no writable hierarchy)"
    else
        formats=(jpg png tiff webp)
        start=$(date +%s.%N)
        for b in $(seq 0 7); do
            mkdir -p "$work/batch$b/in" "$work/batch$b/out"
            for i in 1 2 3 4 5; do
                ln -sf "$work/in/jpeg.jpg" "$work/batch$b/in/photo$i.jpg"
                ln -sf "$work/noise/noise.jpg" "$work/batch$b/in/noise$i.jpg"
            done
            (group_run "$group" /usr/bin/time -f %M -o "$work/batch$b/rss" \
                "$fx" "${effect[@]}" "$work/batch$b"/in/* \
                --format "${formats[$((b % 4))]}" -o "$work/batch$b/out" >/dev/null \
                2>"$work/batch$b/err"
             echo $? >"$work/batch$b/code") &
        done
        wait
        seconds=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
        for b in $(seq 0 7); do
            echo "batch $b into ${formats[$((b % 4))]}: $(ending "$(cat "$work/batch$b/code")")," \
                "$(find "$work/batch$b/out" -type f | wc -l) of 10 written, peak resident" \
                "$(($(tail -1 "$work/batch$b/rss" 2>/dev/null || echo 0) >> 10)) MB;" \
                "$(tail -1 "$work/batch$b/err")"
        done
        echo "group: $(group_kills "$group") OOM kills, peak $(group_peak "$group") MB, ${seconds} s"
        group_drop "$group"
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
