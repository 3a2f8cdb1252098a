#!/bin/sh
# Runs a Windows test program under Wine in one of the test environment's other prefixes:
#   keys    the keyboard prefix (tests/env.d/11-keyboard-prefix.sh), for tests that send real
#           input: no dialog of another test can come to the front there;
#   dpi120  the 120-DPI prefix made by scripts/testenv.sh.
# A process started from Wine joins its parent's wineserver whatever its environment says, and
# a test can only read windows of its own wineserver: the test program itself starts there.
# Usage: wine-prefix.sh keys|dpi120 PROGRAM [ARGS...]
set -eu
which=$1; shift
case $which in
keys)
    : "${FLASH_KEYS_PREFIX:?not in the test environment (scripts/testenv.sh)}"
    : "${FLASH_KEYS_DISPLAY:?not in the test environment}"
    tries=0
    while [ ! -e "$FLASH_KEYS_PREFIX.ready" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt 3000 ]; then
            echo "the keyboard prefix $FLASH_KEYS_PREFIX was not made; see its wineboot log" >&2
            exit 1
        fi
        sleep 0.1
    done
    WINEPREFIX=$FLASH_KEYS_PREFIX DISPLAY=$FLASH_KEYS_DISPLAY
    ;;
dpi120)
    : "${FLASH_DPI120_PREFIX:?not in the test environment (scripts/testenv.sh)}"
    : "${FLASH_DPI120_DISPLAY:?not in the test environment}"
    WINEPREFIX=$FLASH_DPI120_PREFIX DISPLAY=$FLASH_DPI120_DISPLAY
    ;;
*)
    echo "usage: wine-prefix.sh keys|dpi120 PROGRAM [ARGS...]" >&2
    exit 2
    ;;
esac
export WINEPREFIX DISPLAY
exec "$(dirname "$0")/../../scripts/wine-test.sh" "$@"
