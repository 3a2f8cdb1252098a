# Sourced by scripts/testenv.sh after cupsd is up (and after the unattended runs' queues) and
# before any Wine process starts.
# A prefix and an Xvfb of their own for the unattended runs' tests (tests/harness/wine-prefix.sh
# unattended). Wine writes the first spool job of every process of a prefix to the same spool
# file, so two processes of one prefix that print at once spoil each other's job: these tests
# print often and in parallel, and take turns among themselves; apart from the main prefix, its
# tests that print never meet theirs. The prefix is made in the background; the launcher waits
# for FLASH_UNATTENDED_PREFIX.ready.
start_xvfb 150
export FLASH_UNATTENDED_DISPLAY=$XVFB_DISPLAY
export FLASH_UNATTENDED_PREFIX="$FLASH_TESTENV_DIR/prefix-unattended"
make_prefix_in_background "$FLASH_UNATTENDED_PREFIX" "$FLASH_UNATTENDED_DISPLAY"
