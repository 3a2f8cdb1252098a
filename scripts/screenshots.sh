#!/usr/bin/env bash
# Takes the pictures in docs/ from the real tool under Wine: local mode with the printer list
# dropped down, network mode with a host typed, the wait at about half way, the smiling face
# after a send, the box for a send with no printer picked, and the wait again with the tool at
# 144 DPI (LogPixels 144 in the prefix while it starts).
#
# The tool runs in a Wine virtual desktop (which draws the captions; no window manager runs on
# Xvfb) with a spooler and Wine prefix of its own, so the list shows a few plain queue names
# and nothing of the tests' queues. bench/screenshot_helper.exe drives the tool inside the
# desktop and asks for each picture through files; this script takes it with ImageMagick's
# import and crops it to the region the helper names.
#
# The prefix keeps Wine's own visual theme ("Light"): the pictures show the tool as every Wine
# user sees it, the progress bar in its own dark blue (the tool takes it out of the theme).
#
# Usage: scripts/screenshots.sh BUILD [OUT_DIR]    (OUT_DIR defaults to docs/)
# Runs itself inside scripts/testenv.sh when started outside it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1")
out=$(realpath -m "${2:-$root/docs}")
if [ -z "${FLASH_TESTENV_DIR:-}" ]; then
    exec "$root/scripts/testenv.sh" "$build" "$0" "$build" "$out"
fi

cmake --build "$build" --target flash screenshot_helper >/dev/null
work="$FLASH_TESTENV_DIR/shots"
rm -rf "$work"; mkdir -p "$work/requests" "$out"
desktop=flash-pictures
host=127.0.0.2
shots=(local-mode network-mode waiting sent error-box waiting-144dpi)

sink=""
cleanup() {
    set +e
    WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null
    [ -n "$sink" ] && kill "$sink" 2>/dev/null
    [ -f "$work/cups/cupsd.pid" ] && kill "$(cat "$work/cups/cupsd.pid")" 2>/dev/null
}
trap cleanup EXIT

# A spooler with a few queues, none of which is ever printed to.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$root/scripts/cupsd-start.sh" "$work/cups" "$port"
export CUPS_SERVER="$work/cups/cups.sock"
for queue in Front-Desk Lab-2F-Laser Shipping-Labels Workshop; do
    lpadmin -p "$queue" -E -v socket://127.0.0.1:9 -m raw 2>/dev/null
done

# A prefix that meets this spooler first, with Wine's own fonts (Marlett draws the captions'
# buttons), at 96 DPI, without the crash dialog.
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >"$work/wineboot.log" 2>&1
"$root/scripts/wine-fonts.sh" "$WINEPREFIX"
wine reg add "HKCU\\Software\\Wine\\WineDbg" /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
wine reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
wineserver -w

# The network printer: takes the job and says nothing.
python3 -c '
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], 9100)); s.listen(4)
while True:
    c, _ = s.accept()
    while c.recv(65536): pass
    c.close()
' "$host" &
sink=$!

winpath() { printf 'Z:%s' "${1//\//\\}"; }
wine explorer /desktop=$desktop,800x600 "$(winpath "$build/bench/screenshot_helper.exe")" \
    "$(winpath "$work/requests")" "$(winpath "$build/flash.exe")" "$host" >"$work/explorer.log" 2>&1 &
explorer=$!

desktop_window() {
    xwininfo -root -tree | awk -v name="\"$desktop" 'index($0, name) { print $1; exit }'
}

for shot in "${shots[@]}"; do
    request="$work/requests/$shot.rect"
    for _ in $(seq 1800); do
        [ -f "$request" ] && break
        if [ -f "$work/requests/failed" ] || ! kill -0 "$explorer" 2>/dev/null; then
            echo "screenshots: the helper gave up before \"$shot\": $(cat "$work/requests/failed" 2>/dev/null)" >&2
            exit 1
        fi
        sleep 0.1
    done
    [ -f "$request" ] || { echo "screenshots: no request for \"$shot\"" >&2; exit 1; }
    read -r left top right bottom < <(tr -d "\r" < "$request")
    window=$(desktop_window)
    [ -n "$window" ] || { echo "screenshots: no Wine desktop window" >&2; exit 1; }
    import -window "$window" "$work/$shot-full.png"
    # No dates or times in the file, so an unchanged picture stays the same file.
    convert "$work/$shot-full.png" -crop "$((right - left))x$((bottom - top))+$left+$top" +repage \
        -strip -define png:exclude-chunks=date,time "$out/$shot.png"
    touch "$work/requests/$shot.done"
    echo "picture: $out/$shot.png"
done
for _ in $(seq 300); do
    [ -f "$work/requests/finished" ] && exit 0
    [ -f "$work/requests/failed" ] && break
    sleep 0.1
done
echo "screenshots: the helper did not finish: $(cat "$work/requests/failed" 2>/dev/null)" >&2
exit 1
