#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine as needed, then checks the formatting and runs the whole test
# suite twice: in a release build and under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
cd "$top"

BUILD_DIR="$top/build" CMAKE_ARGS="" source "$top/scripts/setup.sh"

echo "== clang-format"
git ls-files -- '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

echo "== tests (release)"
(cd "$top/build" && ctest --output-on-failure -j "$(nproc)")

echo "== tests (address and undefined-behaviour sanitizers)"
BUILD_DIR="$top/build-asan" CMAKE_ARGS="-DLUMORA_SANITIZE=ON -DLUMORA_BENCH=OFF" source "$top/scripts/setup.sh"
# A request for more memory than there is returns null (or throws bad_alloc), as it does outside
# the sanitizer, so the tests of refusals for lack of memory see what users get.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:allocator_may_return_null=1"
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd "$top/build-asan" && ctest --output-on-failure -j "$(nproc)")

echo "== fuzzing targets over their seeds and regression files (AddressSanitizer, UBSan)"
"$top/fuzz/run.sh" --check
