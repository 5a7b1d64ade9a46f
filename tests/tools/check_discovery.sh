#!/usr/bin/env bash
# Checks the suite's own wiring on the built executables:
#   - the QtTest classes CTest runs are exactly the classes the executables register;
#   - every executable refuses a class name it does not have, naming it, with a failing status.
#   check_discovery.sh BUILD_DIR EXECUTABLE...
set -uo pipefail
build=$1
shift
failed=0
registered=$(for exe in "$@"; do QT_QPA_PLATFORM=offscreen "$exe" --list-classes; done | sort)
run=$(cd "$build" && ctest -N -L '^qtest-class$' | sed -n 's/^ *Test *#[0-9]*: *//p' | sort)
if [[ "$registered" != "$run" ]]; then
  echo "CTest runs other classes than the executables register:"
  diff <(echo "$registered") <(echo "$run")
  failed=1
fi
[[ -n $registered ]] || { echo "no class registered"; failed=1; }
for exe in "$@"; do
  message=$(LUMORA_TEST_CLASS=NoSuchClass QT_QPA_PLATFORM=offscreen "$exe" 2>&1 >/dev/null)
  status=$?
  if ((status == 0)) || [[ $message != *NoSuchClass* ]]; then
    echo "$exe: an unknown class gave status $status and said: $message"
    failed=1
  fi
done
((failed == 0)) && echo "$(wc -l <<<"$registered") classes in $# executables, all run by CTest"
exit $failed
