#!/usr/bin/env bash
# Opens the tool under Wine in the project's own prefix (BUILD/run-prefix).
# With a display it runs there until the tool is closed. Without one it starts Xvfb, runs the
# tool in a Wine virtual desktop (which draws the caption), writes a screenshot, closes the tool.
set -euo pipefail
build=$(realpath "$1")
export WINEPREFIX="$build/run-prefix" WINEDEBUG=-all
exe="$build/flash.exe"

init_prefix() {
    [ -f "$WINEPREFIX/system.reg" ] && return
    echo "Creating the Wine prefix $WINEPREFIX"
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
    wineserver -w
}

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    init_prefix
    exec wine "$exe"
fi

n=99
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
export DISPLAY=":$n"
Xvfb "$DISPLAY" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'wineserver -k 2>/dev/null; kill $xvfb 2>/dev/null; wait 2>/dev/null' EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done

init_prefix
echo "No display: running the tool on Xvfb $DISPLAY in a Wine virtual desktop"
wine explorer /desktop=flash,800x600 "$exe" >/dev/null 2>&1 &

caption="Vellanor Firmware Update 20080312"
for _ in $(seq 300); do
    xwininfo -root -tree 2>/dev/null | grep -q "$caption" && break
    sleep 0.1
done
# The desktop window carries the dialog; give it a moment to paint.
sleep 2
shot="$build/screenshot.png"
import -window root "$shot"
echo "Screenshot: $shot"
