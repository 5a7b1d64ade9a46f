#!/usr/bin/env bash
# Checks the test runner's handling of skips (support/test_main.h) on classes made for it
# (runner_cases.cpp): the status each run ends with (77: every case skipped, shown by CTest as
# skipped) and the skip log it leaves, a line per skipped case with its reason.
#   check_runner.sh RUNNER_CASES SKIPPED_STATUS
set -uo pipefail
exe=$1 skipped=$2
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# class | status | skip log, lines separated by ';'
cases="EveryCaseSkips|$skipped|EveryCaseSkips::aTable(first): not on this machine;EveryCaseSkips::aTable(second): not on this machine;EveryCaseSkips::another(): nor this
SetUpSkips|$skipped|SetUpSkips::initTestCase(): no such tool
OneCaseSkips|0|OneCaseSkips::skips(): only here
FailsAndSkips|1|FailsAndSkips::skips(): and skips"
while IFS='|' read -r class want logged; do
  : >"$log"
  LUMORA_SKIP_LOG=$log LUMORA_TEST_CLASS=$class QT_QPA_PLATFORM=offscreen "$exe" >/dev/null 2>&1
  status=$?
  got=$(paste -sd';' "$log")
  if ((status != want)) || [[ $got != "$logged" ]]; then
    echo "$class: status $status (want $want), skip log: '$got' (want '$logged')"
    failed=1
  fi
done <<<"$cases"
# Without a log, the status is the same.
env -u LUMORA_SKIP_LOG LUMORA_TEST_CLASS=EveryCaseSkips QT_QPA_PLATFORM=offscreen "$exe" >/dev/null 2>&1
status=$?
((status == skipped)) || { echo "EveryCaseSkips without a skip log: status $status"; failed=1; }
((failed == 0)) && echo "the runner tells skips as it should"
exit $failed
