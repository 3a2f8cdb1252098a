# Sourced by scripts/testenv.sh after cupsd is up and before any Wine process starts.
# A prefix and an Xvfb of their own for the tests that send real keyboard and mouse input
# (tests/harness/wine-prefix.sh keys): input goes to the dialog in front, and in the main prefix
# any test may open a dialog at any moment and take the front. The prefix is made in the
# background; the launcher waits for FLASH_KEYS_PREFIX.ready. Inside this prefix the tests still
# take turns through the CTest resource lock "keyboard".
start_xvfb 130
export FLASH_KEYS_DISPLAY=$XVFB_DISPLAY
export FLASH_KEYS_PREFIX="$FLASH_TESTENV_DIR/prefix-keys"
make_prefix_in_background "$FLASH_KEYS_PREFIX" "$FLASH_KEYS_DISPLAY"
