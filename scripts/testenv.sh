#!/usr/bin/env bash
# Runs a command inside the hermetic test environment and tears it down afterwards:
#  - scripts/sandbox.sh: private network and mount namespaces (only loopback, names from
#    /etc/hosts, a /tmp of its own that vanishes with the run), for root and normal users alike;
#  - an Xvfb display of its own, and a second one for the 120-DPI prefix;
#  - a private cupsd (config, spool and socket under BUILD/testenv/cups), CUPS_SERVER set;
#  - fresh Wine prefixes under BUILD/testenv (the user's own prefix is never touched), all of
#    them standing for one Windows, which the caller may choose:
#      FLASH_WINEARCH  win32 (the default): a 32-bit Windows; win64: a 64-bit one, where the
#                      32-bit tool runs under WoW64 (needs Debian's wine64 beside wine32)
#      FLASH_WINVER    the version the prefixes report (winecfg /v): win7 (the default, as Wine
#                      8 makes a prefix), winxp (32-bit only) or win10
#    Both are always set, never left to Wine: with wine64 installed a new prefix would be
#    64-bit, and a Wine release may change its default version.
# Queue sets and other per-suite preparation come from tests/env.d/*.sh, sourced in order
# after cupsd is up and before any Wine process starts. A set-up step that fails stops the run
# with one message that names the step and quotes the command's own error.
# Usage: testenv.sh BUILD_DIR COMMAND...
set -Eeuo pipefail
# The body is one compound command: bash reads it whole before running it, so an edit of this
# file cannot change a run that is already under way.
{

build=$(realpath "$1"); shift
root=$(cd "$(dirname "$0")/.." && pwd)
env_dir="$build/testenv"

if [ -z "${FLASH_SANDBOX:-}" ]; then
    # Set-up starts by clearing BUILD/testenv: one run at a time per build folder.
    exec {lock}>"$build/testenv.lock"
    flock -n "$lock" || { echo "test environment: another run is using $build (lock $build/testenv.lock)" >&2; exit 1; }
    exec "$root/scripts/sandbox.sh" "$build/sandbox" "$0" "$build" "$@"
fi

# step NAME COMMAND...: runs a set-up command; when it fails, the run stops with its output.
step() {
    local name=$1 out; shift
    if ! out=$("$@" 2>&1); then
        echo "test environment: $name failed: ${out:-"$* exited with an error"}" >&2
        exit 1
    fi
}
# Anything else that fails during set-up still says where it was.
trap 'echo "test environment: set-up failed at ${BASH_SOURCE[0]##*/}:$LINENO: $BASH_COMMAND" >&2' ERR

need() {  # COMMAND PACKAGE
    command -v "$1" >/dev/null || { echo "test environment: $1 missing: install the Debian package $2 (make setup)" >&2; exit 1; }
}
need wine wine; need wineboot wine; need wineserver wine; need Xvfb xvfb; need python3 python3
need cupsd cups-daemon; need lpadmin cups-client; need lpstat cups-client; need winecfg wine
need snmpd snmpd; need snmpget snmp
[ -d /usr/lib/i386-linux-gnu/wine ] || [ -d /usr/lib/wine/i386-windows ] ||
    { echo "test environment: 32-bit Wine missing: install the Debian package wine32:i386 (make setup)" >&2; exit 1; }
export FLASH_WINEARCH=${FLASH_WINEARCH:-win32} FLASH_WINVER=${FLASH_WINVER:-win7}
case $FLASH_WINEARCH in
win32) ;;
win64)
    [ -x /usr/lib/wine/wine64 ] ||
        { echo "test environment: FLASH_WINEARCH=win64: 64-bit Wine missing: install the Debian package wine64 (make setup)" >&2; exit 1; }
    [ "$FLASH_WINVER" != winxp ] ||
        { echo "test environment: FLASH_WINVER=winxp has no 64-bit prefix (Wine's 64-bit XP is winxp64): use FLASH_WINEARCH=win32" >&2; exit 1; }
    ;;
*) echo "test environment: FLASH_WINEARCH must be win32 or win64, not '$FLASH_WINEARCH'" >&2; exit 1 ;;
esac
# Every Wine process of the run agrees: Wine stops one whose WINEARCH differs from its prefix's.
export WINEARCH=$FLASH_WINEARCH

rm -rf "$env_dir"
mkdir -p "$env_dir"

# A prefix's wineserver holds about ten files for each Wine process, and the tests run a
# hundred tools at once in one prefix: a normal user's usual soft limit of 1024 open files
# would make some of them fail to start. The soft limit is raised to the hard one.
ulimit -S -n "$(ulimit -H -n)" 2>/dev/null || true

pids=()
cleanup() {
    set +e
    trap - ERR
    # The prefixes still being made first, so that none of them starts a wineserver after its
    # prefix's was stopped (it would outlive the run and hold its lock).
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    for prefix in "$env_dir"/prefix*; do
        [ -d "$prefix" ] && WINEPREFIX="$prefix" wineserver -k 2>/dev/null
    done
    for pidfile in "$env_dir"/cups*/cupsd.pid; do
        [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
    done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

free_display() {
    local n
    for n in $(seq "$1" 400); do
        if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then echo "$n"; return; fi
    done
    echo "test environment: no free X display from :$1 on" >&2; exit 1
}

start_xvfb() {   # sets XVFB_DISPLAY to the display it started
    local n pid ready; n=$(free_display "$1")
    # The server listens before it has set up its keyboard, and can still stop there: it is
    # ready once it writes its display number to -displayfd, after the whole of its start-up.
    ready="$env_dir/xvfb-$n.ready"
    : >"$ready"
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -displayfd 3 3>"$ready" >"$env_dir/xvfb-$n.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    for _ in $(seq 300); do [ -s "$ready" ] || ! kill -0 "$pid" 2>/dev/null && break; sleep 0.1; done
    if [ ! -s "$ready" ]; then
        echo "test environment: Xvfb :$n did not start: $(grep -v '^\s*$' "$env_dir/xvfb-$n.log" | tail -n 6)" >&2
        exit 1
    fi
    XVFB_DISPLAY=":$n"
}

# The spoolers' TCP ports (main, overflow, reliability): fixed and below the ephemeral range,
# so a port that a stopped cupsd let go is never some connection's source port when it comes
# back. The sandbox's network is the run's alone.
CUPS_PORT_MAIN=16631 CUPS_PORT_OVERFLOW=16632 CUPS_PORT_RELIABILITY=16633

# Wine copies each of its own DLLs into a new prefix: about 550 MB, 1.2 GB for a 64-bit one, for
# each of the run's prefixes and those of the runs nested in it (tests/clang, tests/platforms).
# A link to the file it copied serves the same: Wine opens it, finds its own DLL and loads that.
wine_dll_dirs=(/usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
link_wine_dlls() {  # PREFIX
    local dir file copied
    for dir in "$1"/drive_c/windows/{system32,syswow64}{,/drivers}; do
        [ -d "$dir" ] || continue
        for file in "$dir"/*; do
            [ -f "$file" ] && [ ! -L "$file" ] || continue
            for copied in "${wine_dll_dirs[@]/%//${file##*/}}"; do
                if [ -f "$copied" ] && cmp -s "$file" "$copied"; then
                    ln -sf "$copied" "$file" || return
                    break
                fi
            done
        done
    done
}

# A fresh prefix of the run's Windows (WINEARCH, FLASH_WINVER): no Mono or Gecko prompts, Wine's
# own fonts (scripts/wine-fonts.sh), no crash dialog (a crash fails a test, not hangs it), and
# the given DPI for every new process.
prefix_steps() {  # PREFIX DISPLAY DPI
    local name; name="Wine prefix $(basename "$1")"
    export WINEPREFIX="$1" DISPLAY="$2" WINEDEBUG=-all
    step "$name: wineboot -i ($WINEARCH)" env WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i
    step "$name: winecfg /v $FLASH_WINVER" winecfg /v "$FLASH_WINVER"
    step "$name: Wine's fonts" "$root/scripts/wine-fonts.sh" "$1"
    step "$name: crash dialog off" wine reg add "HKCU\\Software\\Wine\\WineDbg" /v ShowCrashDialog /t REG_DWORD /d 0 /f
    step "$name: LogPixels $3" wine reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD /d "$3" /f
    step "$name: wineserver -w" wineserver -w
    step "$name: its copies of Wine's DLLs linked" link_wine_dlls "$1"
    # The prefix's wineserver and its system processes (services, rpcss, winedevice) stay up for
    # the whole run, started here with no output: started by a test, they would inherit its
    # output pipe, and CTest would wait for them long after the test had ended.
    { wineserver -p && wine wineboot; } </dev/null >/dev/null 2>&1 ||
        { echo "test environment: $name: starting its wineserver failed" >&2; exit 1; }
}
# Prefixes made in the background leave PREFIX.failed with the message when a step fails, so
# the tests that wait for them (tests/harness/wine-prefix.sh) say why at once.
make_prefix() {  # PREFIX DISPLAY DPI
    local err
    rm -f "$1.failed"
    if ! err=$(prefix_steps "$@" 2>&1 >/dev/null); then
        echo "$err" > "$1.failed"
        echo "$err" >&2
        return 1
    fi
}
# A prefix for the hooks of tests/env.d, made in the background at 96 DPI and marked
# PREFIX.ready when it is; tests/harness/wine-prefix.sh waits for that mark.
make_prefix_in_background() {  # PREFIX DISPLAY
    ( make_prefix "$1" "$2" 96 && touch "$1.ready" ) &
    pids+=($!)
}

start_xvfb 90;  export DISPLAY=$XVFB_DISPLAY
start_xvfb 91;  export FLASH_DPI120_DISPLAY=$XVFB_DISPLAY

step "private cupsd" "$root/scripts/cupsd-start.sh" "$env_dir/cups" "$CUPS_PORT_MAIN"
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
wait $main_prefix || exit 1
wait $dpi_prefix || exit 1
unset WINEDLLOVERRIDES

echo "test environment: DISPLAY=$DISPLAY WINEPREFIX=$WINEPREFIX ($WINEARCH, $FLASH_WINVER) CUPS_SERVER=$CUPS_SERVER"
trap - ERR
set +e
"$@"
rc=$?
exit $rc
}
