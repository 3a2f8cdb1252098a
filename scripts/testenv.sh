#!/usr/bin/env bash
# Runs a command inside the hermetic test environment and tears it down afterwards:
#  - a private network namespace with only loopback, so no test traffic can leave it and
#    parallel runs do not share ports, and a private mount namespace whose resolv.conf and
#    nsswitch.conf resolve host names from /etc/hosts only;
#  - an Xvfb display of its own, and a second one for the 120-DPI prefix;
#  - a private cupsd (config, spool and socket under BUILD/testenv/cups), CUPS_SERVER set;
#  - fresh Wine prefixes under BUILD/testenv (the user's own prefix is never touched).
# Queue sets and other per-suite preparation come from tests/env.d/*.sh, sourced in order
# after cupsd is up and before any Wine process starts.
# Usage: testenv.sh BUILD_DIR COMMAND...
set -euo pipefail
# The body is one compound command: bash reads it whole before running it, so an edit of this
# file cannot change a run that is already under way.
{

build=$(realpath "$1"); shift
root=$(cd "$(dirname "$0")/.." && pwd)
env_dir="$build/testenv"

if [ -z "${FLASH_TESTENV_NS:-}" ]; then
    export FLASH_TESTENV_NS=1
    if [ "$(id -u)" -eq 0 ]; then
        exec unshare --mount --net --propagation private "$0" "$build" "$@"
    fi
    exec unshare --map-root-user --mount --net --propagation private "$0" "$build" "$@"
fi
ip link set lo up

rm -rf "$env_dir"
mkdir -p "$env_dir/etc"

# Name lookups stay on this machine.
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' > "$env_dir/etc/resolv.conf"
printf 'passwd: files\ngroup: files\nshadow: files\nhosts: files\nnetworks: files\nprotocols: files\nservices: files\n' > "$env_dir/etc/nsswitch.conf"
mount --bind "$env_dir/etc/resolv.conf" /etc/resolv.conf
mount --bind "$env_dir/etc/nsswitch.conf" /etc/nsswitch.conf

pids=()
cleanup() {
    set +e
    for prefix in "$env_dir"/prefix*; do
        [ -d "$prefix" ] && WINEPREFIX="$prefix" wineserver -k 2>/dev/null
    done
    [ -f "$env_dir/cups/cupsd.pid" ] && kill "$(cat "$env_dir/cups/cupsd.pid")" 2>/dev/null
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
}
trap cleanup EXIT

free_display() {
    local n
    for n in $(seq "$1" 400); do
        if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then echo "$n"; return; fi
    done
    echo "no free X display" >&2; exit 1
}

start_xvfb() {   # prints the display number it started
    local n; n=$(free_display "$1")
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$env_dir/xvfb-$n.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    XVFB_DISPLAY=":$n"
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# A fresh prefix: no Mono or Gecko prompts, no crash dialog (a crash fails a test, not hangs it),
# and the given DPI for every new process.
make_prefix() {
    local prefix=$1 display=$2 dpi=$3
    WINEPREFIX="$prefix" DISPLAY="$display" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
        wineboot -i >"$env_dir/wineboot-$(basename "$prefix").log" 2>&1
    WINEPREFIX="$prefix" DISPLAY="$display" WINEDEBUG=-all sh -c '
        wine reg add "HKCU\\Software\\Wine\\WineDbg" /v ShowCrashDialog /t REG_DWORD /d 0 /f &&
        wine reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD /d '"$dpi"' /f &&
        wineserver -w' >/dev/null 2>&1
    # The prefix's wineserver and its system processes (services, rpcss, winedevice) stay up for
    # the whole run, started here with no output: started by a test, they would inherit its
    # output pipe, and CTest would wait for them long after the test had ended.
    WINEPREFIX="$prefix" DISPLAY="$display" WINEDEBUG=-all sh -c 'wineserver -p && wine wineboot' \
        </dev/null >/dev/null 2>&1
}

start_xvfb 90;  export DISPLAY=$XVFB_DISPLAY
start_xvfb 91;  export FLASH_DPI120_DISPLAY=$XVFB_DISPLAY

"$root/scripts/cupsd-start.sh" "$env_dir/cups" "$(free_port)"
export CUPS_SERVER="$env_dir/cups/cups.sock"

export FLASH_TESTENV_DIR="$env_dir"
export FLASH_SOURCE_DIR="$root"
for hook in "$root"/tests/env.d/*.sh; do
    [ -e "$hook" ] && . "$hook"
done

export WINEDEBUG=-all
export WINEPREFIX="$env_dir/prefix"
export FLASH_DPI120_PREFIX="$env_dir/prefix-dpi120"
make_prefix "$WINEPREFIX" "$DISPLAY" 96 & main_prefix=$!
make_prefix "$FLASH_DPI120_PREFIX" "$FLASH_DPI120_DISPLAY" 120 & dpi_prefix=$!
wait $main_prefix; wait $dpi_prefix
unset WINEDLLOVERRIDES

echo "test environment: DISPLAY=$DISPLAY WINEPREFIX=$WINEPREFIX CUPS_SERVER=$CUPS_SERVER"
set +e
"$@"
rc=$?
exit $rc
}
