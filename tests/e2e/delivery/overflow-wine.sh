#!/bin/sh
# Runs a Windows test program in the overflow prefix that tests/env.d/20-delivery-queues.sh
# prepares: its own spooler and display. A process started from Wine joins its parent's
# wineserver whatever its environment says, so the test program itself must start there.
# Usage: overflow-wine.sh PROGRAM [ARGS...]
set -eu
: "${FLASH_OVERFLOW_PREFIX:?not in the test environment (scripts/testenv.sh)}"
: "${FLASH_OVERFLOW_CUPS_SERVER:?not in the test environment}"
: "${FLASH_OVERFLOW_DISPLAY:?not in the test environment}"
# The prefix is made in the background while the test run starts.
tries=0
while [ ! -e "$FLASH_OVERFLOW_PREFIX.ready" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 3000 ]; then
        echo "the overflow prefix $FLASH_OVERFLOW_PREFIX was not made; see its wineboot log" >&2
        exit 1
    fi
    sleep 0.1
done
WINEPREFIX=$FLASH_OVERFLOW_PREFIX CUPS_SERVER=$FLASH_OVERFLOW_CUPS_SERVER DISPLAY=$FLASH_OVERFLOW_DISPLAY
export WINEPREFIX CUPS_SERVER DISPLAY
exec "$(dirname "$0")/../../../scripts/wine-test.sh" "$@"
