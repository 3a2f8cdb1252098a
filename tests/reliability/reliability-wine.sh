#!/bin/sh
# Runs a Windows test program in the reliability prefix that tests/env.d/40-reliability.sh
# prepares, fed by the reliability spooler that the tests may stop. A process started from Wine
# joins its parent's wineserver whatever its environment says, so the test program itself
# starts there, and the tool it starts lists that spooler's queues.
# Usage: reliability-wine.sh PROGRAM [ARGS...]
set -eu
: "${FLASH_RELIABILITY_PREFIX:?not in the test environment (scripts/testenv.sh)}"
: "${FLASH_RELIABILITY_CUPS_SERVER:?not in the test environment}"
: "${FLASH_RELIABILITY_DISPLAY:?not in the test environment}"
# The prefix is made in the background while the test run starts.
tries=0
while [ ! -e "$FLASH_RELIABILITY_PREFIX.ready" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 3000 ]; then
        echo "the reliability prefix $FLASH_RELIABILITY_PREFIX was not made; see its wineboot log" >&2
        exit 1
    fi
    sleep 0.1
done
WINEPREFIX=$FLASH_RELIABILITY_PREFIX CUPS_SERVER=$FLASH_RELIABILITY_CUPS_SERVER DISPLAY=$FLASH_RELIABILITY_DISPLAY
export WINEPREFIX CUPS_SERVER DISPLAY
exec "$(dirname "$0")/../../scripts/wine-test.sh" "$@"
