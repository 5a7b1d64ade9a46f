#!/usr/bin/env bash
# Runs a command on a fresh virtual X screen, optionally under a window manager, and stops
# everything it started when the command ends.
#
#   with_x.sh [--wm[=openbox|icewm|ratpoison]] [--size WxH] -- COMMAND [ARGS...]
#
# --wm alone is openbox; ratpoison is a tiling manager that gives every window the whole screen.
# The command gets DISPLAY, QT_QPA_PLATFORM=xcb and LUMORA_WM=openbox|icewm|ratpoison|none.
set -uo pipefail
wm="" size=1024x768
while (($#)); do
  case $1 in
    --wm) wm=openbox; shift ;;
    --wm=*) wm=${1#--wm=}; shift ;;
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
  [[ -n ${wmhome:-} ]] && rm -rf "$wmhome"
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
  case $wm in
    openbox) wmcommand=(openbox --sm-disable) ;;
    icewm) wmcommand=(icewm) ;;
    ratpoison) wmcommand=(ratpoison) ;;
    *) echo "with_x: unknown window manager $wm" >&2; exit 1 ;;
  esac
  command -v "${wmcommand[0]}" >/dev/null || { echo "with_x: $wm is missing (scripts/setup.sh installs it)" >&2; exit 1; }
  # A home of its own, so that no user's settings of the window manager apply.
  wmhome=$(mktemp -d)
  HOME=$wmhome "${wmcommand[@]}" >/dev/null 2>&1 &
  wpid=$!
  # The window manager is ready once it has claimed the screen (its EWMH check window), or, for
  # ratpoison, which has none, once it answers a command.
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    [[ $wm == ratpoison ]] && HOME=$wmhome timeout 1 ratpoison -c version >/dev/null 2>&1 && break
    sleep 0.05
  done
  LUMORA_WM=$wm
fi
"$@"
