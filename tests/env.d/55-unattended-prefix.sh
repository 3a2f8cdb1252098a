# Sourced by scripts/testenv.sh after cupsd is up (and after the unattended runs' queues) and
# before any Wine process starts.
# Two prefixes of their own for the unattended runs' tests (tests/harness/wine-prefix.sh):
#  - unattended: the quiet runs, a hundred at a time, none with a display;
#  - passive: the runs with a dialog or a box, on an Xvfb of their own.
# Wine writes the first spool job of every process of a prefix to the same spool file, so two
# processes of one prefix that print at once spoil each other's job: these tests print often and
# in parallel and take turns among themselves; apart from the main prefix, its tests that print
# never meet theirs. Apart from each other, the dialogs are never slowed by a hundred quiet runs
# in their wineserver. Both are made in the background; the launcher waits for PREFIX.ready.
# A rerun of the end-to-end tests alone (FLASH_E2E_RERUN) has none of these tests.
if [ -z "${FLASH_E2E_RERUN:-}" ]; then
    export FLASH_UNATTENDED_PREFIX="$FLASH_TESTENV_DIR/prefix-unattended"
    make_prefix_in_background "$FLASH_UNATTENDED_PREFIX" "$DISPLAY"
    start_xvfb 150
    export FLASH_PASSIVE_DISPLAY=$XVFB_DISPLAY
    export FLASH_PASSIVE_PREFIX="$FLASH_TESTENV_DIR/prefix-passive"
    make_prefix_in_background "$FLASH_PASSIVE_PREFIX" "$FLASH_PASSIVE_DISPLAY"
fi
