#!/usr/bin/env bash
# Runs a command on a fresh virtual X screen, optionally under a window manager, and stops
# everything it started when the command ends.
#
#   with_x.sh [--wm] [--size WxH] -- COMMAND [ARGS...]
#
# The command gets DISPLAY, QT_QPA_PLATFORM=xcb and LUMORA_WM=openbox|none.
set -uo pipefail
wm="" size=1024x768
while (($#)); do
  case $1 in
    --wm) wm=1; shift ;;
    --size) size=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
for tool in Xvfb xdpyinfo; do
  command -v "$tool" >/dev/null || { echo "with_x: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
# A display number nobody uses, claimed by the server itself (-displayfd).
fdfile=$(mktemp)
Xvfb -displayfd 9 -screen 0 "${size}x24" -nolisten tcp -noreset 9>"$fdfile" >/dev/null 2>&1 &
xpid=$!
wpid=""
cleanup() {
  [[ -n $wpid ]] && kill "$wpid" 2>/dev/null
  kill "$xpid" 2>/dev/null
  wait 2>/dev/null
  rm -f "$fdfile"
  [[ -n ${runtime:-} ]] && rm -rf "$runtime"
}
trap cleanup EXIT
for _ in $(seq 1 100); do [[ -s $fdfile ]] && break; sleep 0.05; done
display=":$(head -n1 "$fdfile")"
[[ $display != ":" ]] || { echo "with_x: the X server did not start" >&2; exit 1; }
export DISPLAY=$display QT_QPA_PLATFORM=xcb LUMORA_WM=none
# A session of its own: no message bus (nothing to reach, nothing left behind) and a private
# runtime directory.
export DBUS_SESSION_BUS_ADDRESS=disabled:
runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
if [[ -n $wm ]]; then
  command -v openbox >/dev/null || { echo "with_x: openbox is missing" >&2; exit 1; }
  openbox --sm-disable >/dev/null 2>&1 &
  wpid=$!
  # The window manager is ready once it has claimed the screen.
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
  LUMORA_WM=openbox
fi
"$@"
