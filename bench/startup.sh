#!/usr/bin/env bash
# Start-up cost: N runs of `lumora-fx --version` against a program of Qt Core alone
# (bench/qtcore_version.cpp) and `djpeg -version`, ROUNDS rounds with the tools in turn, the
# medians of the rounds printed with each one's ratio to the Qt Core program, and the shared
# libraries lumora-fx loads (none of QtGui, EGL, GLX or fontconfig is expected).
#   bench/startup.sh [BUILD_DIR] [N] [ROUNDS]   defaults: build 200 7
# BASE_BUILD=DIR adds that build's lumora-fx (e.g. of an earlier commit) to the same rounds.
set -euo pipefail
build=${1:-build}
count=${2:-200}
rounds=${3:-7}
fx=$build/src/lumora-fx
core=$build/bench/qtcore_version
[[ -x $core ]] || cmake --build "$build" --target qtcore_version >/dev/null
tools=(lumora-fx qtcore)
command -v djpeg >/dev/null && tools+=(djpeg)
[[ -n ${BASE_BUILD:-} ]] && tools+=(base)
command_of() {
  case $1 in
    lumora-fx) echo "$fx --version" ;;
    qtcore) echo "$core --version" ;;
    djpeg) echo "djpeg -version" ;;
    base) echo "$BASE_BUILD/src/lumora-fx --version" ;;
  esac
}
declare -A times
for ((r = 0; r < rounds; ++r)); do
  for tool in "${tools[@]}"; do
    read -ra cmd <<<"$(command_of "$tool")"
    start=$(date +%s.%N)
    for ((i = 0; i < count; ++i)); do "${cmd[@]}" >/dev/null 2>&1; done
    end=$(date +%s.%N)
    times[$tool]+="$(echo "($end - $start) * 1000 / $count" | bc -l) "
  done
done
median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
reference=$(median "${times[qtcore]}")
printf '%-10s %10s %8s\n' tool "ms a run" "x qtcore"
for tool in "${tools[@]}"; do
  m=$(median "${times[$tool]}")
  printf '%-10s %10.3f %8.2f\n' "$tool" "$m" "$(echo "$m / $reference" | bc -l)"
done
echo "lumora-fx loads $(ldd "$fx" | wc -l) shared libraries;" \
  "of QtGui, EGL, GLX, fontconfig: $(ldd "$fx" | grep -ciE 'qt6gui|libegl|libglx|fontconfig' || true)"
