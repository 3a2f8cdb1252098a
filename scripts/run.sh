#!/usr/bin/env bash
# make run: the tool does its real job, on printers of the run's own.
#  - A private cupsd with one raw queue, Loopback-Printer ("Loopback Printer"), whose device is
#    a loopback printer of this run, and a network printer on port 9100 of a loopback address.
#    The printers (scripts/run_printers.py) keep every job in BUILD/run/received/ and, as each
#    job ends, print its byte count and SHA-256 beside those of the job embedded in the exe.
#  - A Wine prefix of the run's own, BUILD/run/prefix (made once, then reused); CUPS_SERVER
#    points every Wine process at the private cupsd. The user's prefix and queues stay untouched.
#  - With a display, the tool opens there and the run ends when it is closed.
#  - Without one, the run moves into scripts/sandbox.sh (only loopback, a /tmp of its own), starts
#    an Xvfb and drives one delivery through the real dialog in a Wine virtual desktop
#    (tools/run_driver.exe): the queue, "Send Firmware", the 60-second wait (on a terminal one
#    line that updates, in a log or a pipe a line at each quarter), the smiling face; pictures
#    before, during and after go to BUILD/run/. It exits 0
#    only when the queue's printer got exactly the embedded job. FLASH_RUN_HEADLESS=1 asks
#    for this run on a machine with a display too.
# Whatever the run started is stopped, and its temporary files removed, however it ends.
# Usage: run.sh BUILD_DIR
set -Eeuo pipefail
# One compound command: bash reads it whole first, so an edit of this file can't change a run.
{

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1")
run_dir="$build/run"
exe="$build/flash.exe"
driver="$build/tools/run_driver.exe"
queue=Loopback-Printer
network_printer=Network-Printer
desktop=flash-run
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"

has_display() { [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null && xdpyinfo >/dev/null 2>&1; }

if [ -z "${FLASH_SANDBOX:-}" ] && { [ -n "${FLASH_RUN_HEADLESS:-}" ] || ! has_display; }; then
    mkdir -p "$run_dir"
    exec "$root/scripts/sandbox.sh" "$run_dir/sandbox" "$0" "$build"
fi
headless=${FLASH_SANDBOX:+yes}
started=$SECONDS

say() { echo "make run: $*"; }
fail() { echo "make run: $*" >&2; exit 1; }
shown() { realpath -m --relative-to=. "$1"; }

# step NAME COMMAND...: one set-up step; when it fails, the run stops with the command's own
# error. Output goes to a file, not a pipe: Wine's helpers would hold a pipe open.
step() {
    local name=$1; shift
    if ! "$@" >"$tmp/step.out" 2>&1; then
        fail "$name failed: $(tail -n 15 "$tmp/step.out" | tr -d '\r')"
    fi
}
trap 'echo "make run: stopped at ${BASH_SOURCE[0]##*/}:$LINENO: $BASH_COMMAND" >&2' ERR

need() {  # COMMAND PACKAGE
    command -v "$1" >/dev/null || fail "$1 missing: install the Debian package $2 (make setup)"
}
need wine wine; need wineboot wine; need wineserver wine; need python3 python3; need wrestool icoutils
if [ -n "$headless" ]; then
    need Xvfb xvfb; need import imagemagick; need convert imagemagick; need xwininfo x11-utils
fi
[ -f "$exe" ] || fail "no $exe: build it first (make)"
[ -z "$headless" ] || [ -f "$driver" ] || fail "no $driver: build it first (make)"

pids=()
tmp=""
cups=""
cleanup() {
    set +e
    trap - ERR
    [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null
    if [ -n "$cups" ] && [ -f "$cups/cupsd.pid" ]; then
        local cupsd; cupsd=$(cat "$cups/cupsd.pid")
        kill "$cupsd" 2>/dev/null
        for _ in $(seq 50); do kill -0 "$cupsd" 2>/dev/null || break; sleep 0.1; done
    fi
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    [ -n "$tmp" ] && rm -rf "$tmp"
}
trap cleanup EXIT
trap 'echo; say "interrupted: stopping what the run started"; exit 130' INT
trap 'say "terminated: stopping what the run started"; exit 143' TERM

# The run's temporary folder: the private cupsd and the driver's files live here. The spooler's
# backends (run as lp when root runs this) must be able to enter it.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/flash-run.XXXXXX") || fail "no temporary folder in ${TMPDIR:-/tmp}"
chmod 755 "$tmp"
export TMPDIR="$tmp"
mkdir -p "$run_dir"

# ---- The embedded job, as the build put it into the exe ----
job="$run_dir/firmware-job.bin"
if ! wrestool -x --raw --type=FILE --name=1009 "$exe" >"$job" 2>"$tmp/step.out" || [ ! -s "$job" ]; then
    fail "extracting the embedded job (wrestool -x --raw --type=FILE --name=1009 $exe) failed: $(cat "$tmp/step.out")"
fi
read -r job_sha _ < <(sha256sum "$job")
job_size=$(stat -c %s "$job")
say "the firmware job embedded in $(shown "$exe"): $job_size bytes, SHA-256 $job_sha"

# ---- The printers ----
received="$run_dir/received"
rm -rf "$received"
mkdir -p "$received"
# On a terminal the wait's progress is one line that "\r" rewrites, and the printers' reports
# clear it first; in a log or a pipe, where rewritten lines pile up into one, it is a line at
# each quarter of the wait. Only this side can tell: under Wine the driver writes to a file.
printer_options=()
progress=quarters
if [ -t 1 ]; then printer_options+=(--clear-line); progress=line; fi
# Without a display their reports go through the loop that passes on the driver's lines, so
# that the two come out in the order they happened.
printer_reports="$tmp/printers.out"
start_printers() {
    exec python3 "$root/scripts/run_printers.py" --received "$received" --job "$job" --ready "$tmp/printers" \
        --device "$queue" --network "$network_printer" "${printer_options[@]}" 2>"$tmp/printers.err"
}
if [ -n "$headless" ]; then start_printers >"$printer_reports" & else start_printers & fi
printers=$!
pids+=("$printers")
for _ in $(seq 100); do
    [ -f "$tmp/printers" ] && break
    kill -0 "$printers" 2>/dev/null || break
    sleep 0.05
done
[ -f "$tmp/printers" ] || fail "starting the printers (scripts/run_printers.py) failed: $(cat "$tmp/printers.err")"
read -r _ _ device_port < <(grep "^$queue " "$tmp/printers")
read -r _ network_host _ < <(grep "^$network_printer " "$tmp/printers")

# ---- The private spooler and its queue ----
cups="$tmp/cups"
cups_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
step "starting the private cupsd (scripts/cupsd-start.sh)" "$root/scripts/cupsd-start.sh" "$cups" "$cups_port"
export CUPS_SERVER="$cups/cups.sock"
step "making the queue $queue (lpadmin)" \
    lpadmin -p "$queue" -D "Loopback Printer" -E -v "socket://127.0.0.1:$device_port" -m raw

# ---- The display ----
start_xvfb() {
    local n=99
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    # Ready once it writes its display number to -displayfd, after the whole of its start-up
    # (it listens before it has set up its keyboard, and can still stop there).
    : >"$tmp/xvfb.ready"
    Xvfb ":$n" -screen 0 800x600x24 -nolisten tcp -displayfd 3 3>"$tmp/xvfb.ready" >"$tmp/xvfb.log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    for _ in $(seq 300); do [ -s "$tmp/xvfb.ready" ] || ! kill -0 "$pid" 2>/dev/null && break; sleep 0.1; done
    [ -s "$tmp/xvfb.ready" ] || fail "starting Xvfb :$n failed: $(grep -v '^\s*$' "$tmp/xvfb.log" | tail -n 6)"
    export DISPLAY=":$n"
}
[ -z "$headless" ] || start_xvfb

# ---- The run's Wine prefix: made once, then reused ----
# A 32-bit Windows, as the tests' own prefixes: with Debian's wine64 installed, a new prefix would
# be 64-bit unless WINEARCH says otherwise (and Wine refuses a WINEARCH that differs from the
# prefix's, so a 64-bit prefix left by an earlier run is made again).
export WINEPREFIX="$run_dir/prefix" WINEDEBUG=-all WINEARCH=win32
unset WINEDLLOVERRIDES
prefix_ready="$WINEPREFIX/.flash-run-ready"
make_prefix() {
    local name="the run's Wine prefix"
    say "making $name $(shown "$WINEPREFIX") (once, about 15 s)"
    rm -rf "$WINEPREFIX"
    step "$name: wineboot -i" env WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i
    # A crash ends the run instead of waiting on a dialog. Wine's visual theme stays as every
    # user has it: the tool draws its progress bar the classic way itself.
    step "$name: crash dialog off" wine reg add "HKCU\\Software\\Wine\\WineDbg" /v ShowCrashDialog /t REG_DWORD /d 0 /f
    step "$name: wineserver -w" wineserver -w
    touch "$prefix_ready"
}
[ -f "$prefix_ready" ] && grep -qx '#arch=win32' "$WINEPREFIX/system.reg" 2>/dev/null || make_prefix
# Wine's own fonts, also in a prefix made before they were installed (Marlett draws the caption's buttons).
step "the run's Wine prefix: Wine's fonts" "$root/scripts/wine-fonts.sh" "$WINEPREFIX"
# The wineserver and Wine's system processes run apart from the terminal's output.
step "starting the prefix's wineserver" sh -c 'wineserver -p && wine wineboot </dev/null >/dev/null 2>&1'

winpath() { printf 'Z:%s' "${1//\//\\}"; }

# ---- With a display: the tool, for the user ----
run_with_display() {
    say "opening the tool on display $DISPLAY (Wine prefix $(shown "$WINEPREFIX"))"
    say "  the printer list holds $queue, a raw queue of this run's spooler"
    say "  the network printer: press Alt+N in the dialog and type the host $network_host (port 9100)"
    say "  received jobs land in $(shown "$received")/ (<printer>-<n>.bin), each reported here as it ends"
    wine "$exe" &
    local tool=$!
    local code=0
    wait "$tool" || code=$?
    say "the tool ended (exit code $code); jobs received: $(grep -c . "$received/jobs.tsv" 2>/dev/null || echo 0)"
}

# ---- Without a display: one delivery through the real dialog ----
talk="$tmp/driver"
pictures=()
declare -A copied=()
pass_on() {   # FILE: writes out what was added to FILE since last time, "\r" included
    local size done=${copied[$1]:-0}
    size=$(stat -c %s "$1")
    if [ "$size" -gt "$done" ]; then
        tail -c +$((done + 1)) "$1" | head -c $((size - done))
        copied[$1]=$size
    fi
}
pass_on_reports() { pass_on "$talk/console"; pass_on "$printer_reports"; }
desktop_window() {
    xwininfo -root -tree | awk -v name="\"$desktop" 'index($0, name) { print $1; exit }'
}
take_requested_pictures() {
    local request name left top right bottom window
    for request in "$talk"/*.rect; do
        [ -e "$request" ] || continue
        name=$(basename "$request" .rect)
        [ -e "$talk/$name.done" ] && continue
        read -r left top right bottom < <(tr -d '\r' < "$request")
        window=$(desktop_window)
        [ -n "$window" ] || fail "picture $name: no window of the Wine desktop $desktop on $DISPLAY"
        step "picture $name: import" import -window "$window" "$tmp/$name-full.png"
        step "picture $name: convert" convert "$tmp/$name-full.png" \
            -crop "$((right - left))x$((bottom - top))+$left+$top" +repage "$run_dir/$name.png"
        pictures+=("$(shown "$run_dir/$name.png")")
        touch "$talk/$name.done"
    done
}
drive_delivery() {
    mkdir -p "$talk"
    : > "$talk/console"
    rm -f "$run_dir"/{before-send,waiting,sent}.png
    say "no display: driving one delivery through the dialog on Xvfb $DISPLAY (the wait takes 60 s)"
    wine explorer /desktop=$desktop,800x600 "$(winpath "$driver")" "$(winpath "$talk")" "$(winpath "$exe")" \
        "$queue" "$progress" >"$tmp/explorer.log" 2>&1 &
    local explorer=$!
    pids+=("$explorer")
    local deadline=$((SECONDS + 180))
    while [ ! -e "$talk/finished" ] && [ ! -e "$talk/failed" ]; do
        pass_on_reports
        take_requested_pictures
        kill -0 "$explorer" 2>/dev/null || break
        [ "$SECONDS" -lt "$deadline" ] || fail "the dialog driver did not finish within 180 s"
        sleep 0.1
    done
    pass_on_reports
    [ ! -e "$talk/failed" ] || fail "the delivery through the dialog failed: $(tr -d '\r' < "$talk/failed")"
    [ -e "$talk/finished" ] || fail "the dialog driver ended without a result: $(tail -n 5 "$tmp/explorer.log")"
    say "pictures: ${pictures[*]}"
}
# The queue's job: the spooler passes it on to its device as soon as it has it, long before
# the wait is over; the printer logs it when the spooler closes the connection.
check_received() {
    local size sha
    for _ in $(seq 150); do
        grep -q "^$queue"$'\t' "$received/jobs.tsv" 2>/dev/null && break
        sleep 0.1
    done
    pass_on "$printer_reports"
    if ! IFS=$'\t' read -r _ _ size sha < <(grep "^$queue"$'\t' "$received/jobs.tsv" 2>/dev/null); then
        fail "result: $queue received nothing; the spooler's jobs: $(lpstat -W all -o "$queue" 2>&1 | tr '\n' ' ')"
    fi
    if [ "$size" = "$job_size" ] && [ "$sha" = "$job_sha" ]; then
        say "result: $queue received $size of $job_size bytes; the SHA-256 matches the embedded job"
    else
        fail "result: $queue received $size of $job_size bytes; the SHA-256 does not match the embedded job ($sha)"
    fi
}

if [ -n "$headless" ]; then
    drive_delivery
    check_received
else
    run_with_display
fi
say "took $((SECONDS - started)) s"
exit 0
}
