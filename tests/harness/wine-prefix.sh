#!/bin/sh
# Runs a Windows test program under Wine in one of the test environment's other prefixes:
#   keys         the keyboard prefix (tests/env.d/11-keyboard-prefix.sh), for tests that send
#                real input: no dialog of another test can come to the front there;
#   dpi120       the 120-DPI prefix made by scripts/testenv.sh;
#   overflow     the list-overflow prefix and its spooler (tests/env.d/20-delivery-queues.sh);
#   reliability  the reliability prefix and the spooler its tests may stop
#                (tests/env.d/40-reliability.sh);
#   unattended   the quiet runs' prefix (tests/env.d/55-unattended-prefix.sh); its tests
#                have no display;
#   passive      the prefix of the unattended runs with a dialog or a box, on its own display.
# A process started from Wine joins its parent's wineserver whatever its environment says, and
# a test can only read windows of its own wineserver: the test program itself starts there, and
# the tool it starts lists that prefix's spooler's queues.
# Usage: wine-prefix.sh keys|dpi120|overflow|reliability|unattended|passive PROGRAM [ARGS...]
set -eu
which=$1; shift

# Prefixes made in the background are marked ready by a file beside them.
wait_ready() {
    tries=0
    while [ ! -e "$1.ready" ]; do
        if [ -e "$1.failed" ]; then
            echo "the $which prefix $1 was not made: $(cat "$1.failed")" >&2
            exit 1
        fi
        tries=$((tries + 1))
        if [ "$tries" -gt 3000 ]; then
            echo "the $which prefix $1 was not made; see its wineboot log" >&2
            exit 1
        fi
        sleep 0.1
    done
}

case $which in
keys)
    : "${FLASH_KEYS_PREFIX:?not in the test environment (scripts/testenv.sh)}"
    : "${FLASH_KEYS_DISPLAY:?not in the test environment}"
    wait_ready "$FLASH_KEYS_PREFIX"
    WINEPREFIX=$FLASH_KEYS_PREFIX DISPLAY=$FLASH_KEYS_DISPLAY
    ;;
dpi120)
    : "${FLASH_DPI120_PREFIX:?not in the test environment (scripts/testenv.sh)}"
    : "${FLASH_DPI120_DISPLAY:?not in the test environment}"
    WINEPREFIX=$FLASH_DPI120_PREFIX DISPLAY=$FLASH_DPI120_DISPLAY
    ;;
overflow)
    : "${FLASH_OVERFLOW_PREFIX:?not in the test environment (scripts/testenv.sh)}"
    : "${FLASH_OVERFLOW_CUPS_SERVER:?not in the test environment}"
    : "${FLASH_OVERFLOW_DISPLAY:?not in the test environment}"
    wait_ready "$FLASH_OVERFLOW_PREFIX"
    WINEPREFIX=$FLASH_OVERFLOW_PREFIX DISPLAY=$FLASH_OVERFLOW_DISPLAY CUPS_SERVER=$FLASH_OVERFLOW_CUPS_SERVER
    export CUPS_SERVER
    ;;
reliability)
    : "${FLASH_RELIABILITY_PREFIX:?not in the test environment (scripts/testenv.sh)}"
    : "${FLASH_RELIABILITY_CUPS_SERVER:?not in the test environment}"
    : "${FLASH_RELIABILITY_DISPLAY:?not in the test environment}"
    wait_ready "$FLASH_RELIABILITY_PREFIX"
    WINEPREFIX=$FLASH_RELIABILITY_PREFIX DISPLAY=$FLASH_RELIABILITY_DISPLAY CUPS_SERVER=$FLASH_RELIABILITY_CUPS_SERVER
    export CUPS_SERVER
    ;;
unattended)
    : "${FLASH_UNATTENDED_PREFIX:?not in the test environment (scripts/testenv.sh)}"
    wait_ready "$FLASH_UNATTENDED_PREFIX"
    WINEPREFIX=$FLASH_UNATTENDED_PREFIX
    unset DISPLAY
    ;;
passive)
    : "${FLASH_PASSIVE_PREFIX:?not in the test environment (scripts/testenv.sh)}"
    : "${FLASH_PASSIVE_DISPLAY:?not in the test environment}"
    wait_ready "$FLASH_PASSIVE_PREFIX"
    WINEPREFIX=$FLASH_PASSIVE_PREFIX DISPLAY=$FLASH_PASSIVE_DISPLAY
    ;;
*)
    echo "usage: wine-prefix.sh keys|dpi120|overflow|reliability|unattended|passive PROGRAM [ARGS...]" >&2
    exit 2
    ;;
esac
export WINEPREFIX DISPLAY
exec "$(dirname "$0")/../../scripts/wine-test.sh" "$@"
