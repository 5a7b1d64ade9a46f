#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine as needed, then checks the formatting and runs the whole test
# suite twice: in a release build and under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
cd "$top"

BUILD_DIR="$top/build" CMAKE_ARGS="" source "$top/scripts/setup.sh"

# Runs one build's ctest, then says what it skipped and why (each test executable adds its skipped
# cases to LUMORA_SKIP_LOG; a test all of whose cases skipped is shown by CTest as skipped).
# A skip does not fail the run; it is said.
run_ctest() {
  local build=$1 name=$2 log status=0
  log=$(mktemp)
  (cd "$build" && LUMORA_SKIP_LOG=$log ctest --output-on-failure -j "$(nproc)") || status=$?
  echo "== skipped ($name)"
  if [[ -s $log ]]; then sort -u "$log" | sed 's/^/  /'; else echo "  nothing"; fi
  rm -f "$log"
  return "$status"
}

echo "== clang-format"
git ls-files -- '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

echo "== tests (release)"
run_ctest "$top/build" release

echo "== tests (address and undefined-behaviour sanitizers)"
BUILD_DIR="$top/build-asan" CMAKE_ARGS="-DLUMORA_SANITIZE=ON -DLUMORA_BENCH=OFF" source "$top/scripts/setup.sh"
# A request for more memory than there is returns null (or throws bad_alloc), as it does outside
# the sanitizer, so the tests of refusals for lack of memory see what users get.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:allocator_may_return_null=1"
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_ctest "$top/build-asan" "address and undefined-behaviour sanitizers"

echo "== fuzzing targets over their seeds and regression files (AddressSanitizer, UBSan)"
"$top/fuzz/run.sh" --check
