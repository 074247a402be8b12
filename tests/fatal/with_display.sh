#!/usr/bin/env bash
# Runs a command with DISPLAY naming a virtual X display of its own (Xvfb on a display
# number it picks itself) and stops that display afterwards, also when the command fails.
#
#   with_display.sh WORK_DIR COMMAND [ARG...]
#
# WORK_DIR receives the server's log. A run killed from outside leaves its Xvfb running,
# with the test's tag in its environment: cmake/wine-test then names and ends it.
set -u
work=$1
shift
if ! command -v Xvfb >/dev/null; then
  echo "with_display: Xvfb is missing (Debian's xvfb, scripts/install-deps.sh)"
  exit 1
fi
mkdir -p "$work"
log=$work/xvfb.log
ready=$work/xvfb.display
rm -f "$ready"
mkfifo "$ready" || exit 1

# The server writes its display number to the pipe once it accepts connections.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$ready" </dev/null >"$log" 2>&1 &
xvfb=$!
stop() {
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -f "$ready"
}
trap stop EXIT

display=
read -r -t 30 display <"$ready"
if [ -z "$display" ]; then
  echo "with_display: Xvfb gave no display within 30 s; its log:"
  cat "$log"
  exit 1
fi
# Wine's desktop process serves every program of the prefix, and it draws where the
# display it started with is. One that the prefix's setup started before any display
# existed shows no window: it is ended, so that this command's first window starts one
# on this display. (The test runs alone, so no other test's program uses it meanwhile.)
if [ -n "${WINEPREFIX:-}" ]; then
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    grep -qzx -- "WINEPREFIX=$WINEPREFIX" "$environ" 2>/dev/null || continue
    grep -qz -- '^DISPLAY=' "$environ" 2>/dev/null && continue
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q 'explorer\.exe /desktop' || continue
    kill "$pid" 2>/dev/null && timeout 10 tail --pid="$pid" -f /dev/null
  done
fi

DISPLAY=:$display "$@"
