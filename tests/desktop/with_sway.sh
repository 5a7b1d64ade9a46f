#!/usr/bin/env bash
# Runs a command beside a fresh headless sway compositor, floating or tiled, and stops everything
# it started when the command ends.
#
#   with_sway.sh [--tiled] [--size WxH] [--scale S] -- COMMAND [ARGS...]
#
# sway refuses to run as root: run by root (as CI is), it runs as the unprivileged user
# LUMORA_SWAY_USER (lumora-sway, made here when missing), while the command stays root and
# reaches the compositor through its socket. The command gets WAYLAND_DISPLAY, SWAYSOCK,
# QT_QPA_PLATFORM=wayland and LUMORA_WM=sway-floating|sway-tiled. Where sway cannot start on
# this machine at all, the command still runs, with LUMORA_NO_COMPOSITOR saying why, so that
# it can skip and say so. When the command fails, sway's log is printed and kept.
set -uo pipefail
layout=floating size=1024x768 scale=1
while (($#)); do
  case $1 in
    --tiled) layout=tiled; shift ;;
    --size) size=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
for tool in sway swaymsg grim setpriv; do
  command -v "$tool" >/dev/null || { echo "with_sway: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
runtime=$(mktemp -d)
spid=""
cleanup() {
  [[ -n $spid ]] && kill "$spid" 2>/dev/null && wait "$spid" 2>/dev/null
  rm -rf "$runtime"
}
trap cleanup EXIT
run_as=()
if [[ $(id -u) -eq 0 ]]; then
  user=${LUMORA_SWAY_USER:-lumora-sway}
  if ! id "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" ||
      { echo "with_sway: cannot make the user $user to run sway" >&2; exit 1; }
  fi
  chown "$user:" "$runtime"
  run_as=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups)
fi
chmod 700 "$runtime"
# A cursor theme whose every cursor is one transparent pixel: sway draws the pointer into the
# output that grim reads, where it would cover what the tests look at. (An Xcursor file: its
# header, one table entry, one 1 x 1 image of 24-pixel nominal size.)
cursors=$runtime/icons/lumora-none/cursors
mkdir -p "$cursors"
printf 'Xcur\x10\0\0\0\0\0\1\0\1\0\0\0\2\0\xfd\xff\x18\0\0\0\x1c\0\0\0\x24\0\0\0\2\0\xfd\xff\x18\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' >"$cursors/left_ptr"
for name in default arrow top_left_arrow left_arrow wait watch left_ptr_watch progress text xterm \
            ibeam pointer hand1 hand2 pointing_hand crosshair cross size_ver size_hor size_bdiag \
            size_fdiag ns-resize ew-resize nwse-resize nesw-resize all-scroll fleur not-allowed \
            forbidden openhand closedhand grab grabbing; do
  ln -s left_ptr "$cursors/$name"
done
chmod -R a+rX "$runtime/icons"
export XCURSOR_PATH=$runtime/icons XCURSOR_THEME=lumora-none XCURSOR_SIZE=24
# The output, no pointer-driven focus (the tests move the pointer over other windows), no
# XWayland, and in the floating layout every window floating, as on a stacking desktop.
{
  echo "output HEADLESS-1 resolution $size position 0 0 scale $scale"
  echo "focus_follows_mouse no"
  echo "xwayland disable"
  echo "seat * xcursor_theme lumora-none 24"
  [[ $layout == floating ]] && echo 'for_window [app_id=".*"] floating enable'
} >"$runtime/config"
chmod 644 "$runtime/config"
env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless \
  XCURSOR_PATH="$XCURSOR_PATH" XCURSOR_THEME=lumora-none XCURSOR_SIZE=24 \
  WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 "${run_as[@]}" sway -c "$runtime/config" \
  >"$runtime/sway.log" 2>&1 &
spid=$!
export XDG_RUNTIME_DIR=$runtime DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=wayland
# Under the sanitizers, leaks are not looked for here: Qt's Wayland plugin keeps allocations
# until exit in frames that LeakSanitizer cannot unwind, so they cannot be suppressed by name;
# the X tiers and the unit tests look for ours.
[[ -n ${ASAN_OPTIONS:-} ]] && export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"
export LUMORA_WM=sway-$layout
unset DISPLAY
ready=""
for _ in $(seq 1 200); do
  kill -0 "$spid" 2>/dev/null || break
  sock=$(ls "$runtime"/sway-ipc.*.sock 2>/dev/null | head -n1)
  display=$(cd "$runtime" && ls wayland-* 2>/dev/null | grep -v lock | head -n1)
  if [[ -n $sock && -n $display ]] && SWAYSOCK=$sock swaymsg -t get_outputs >/dev/null 2>&1; then
    ready=yes
    break
  fi
  sleep 0.05
done
if [[ -n $ready ]]; then
  export SWAYSOCK=$sock WAYLAND_DISPLAY=$display
else
  export LUMORA_NO_COMPOSITOR="headless sway did not start here: $(tail -n 3 "$runtime/sway.log" | tr '\n' ' ')"
  echo "with_sway: $LUMORA_NO_COMPOSITOR" >&2
fi
"$@"
status=$?
if ((status != 0)); then
  # What sway said (a client it dropped, a protocol error) goes into the test's log, and the log
  # is kept, since the runtime folder is removed. The program's own stderr is in the test's
  # output already.
  kept=$(mktemp "${TMPDIR:-/tmp}/lumora-sway-log.XXXXXX")
  cp "$runtime/sway.log" "$kept"
  echo "with_sway: the command ended with $status; sway's log (kept in $kept) ends:" >&2
  tail -n 100 "$kept" | sed 's/^/  sway: /' >&2
fi
exit "$status"
