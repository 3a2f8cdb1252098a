#!/bin/sh
# Runs a Windows program under Wine in the 120-DPI prefix, on that prefix's own display.
# A prefix is one wineserver: a program that reads the tool's windows must run in the prefix
# the tool runs in, so the whole test program goes there.
: "${FLASH_DPI120_PREFIX:?not set: run inside scripts/testenv.sh}"
: "${FLASH_DPI120_DISPLAY:?not set: run inside scripts/testenv.sh}"
WINEPREFIX=$FLASH_DPI120_PREFIX DISPLAY=$FLASH_DPI120_DISPLAY exec wine "$@"
