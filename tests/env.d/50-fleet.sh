# Sourced by scripts/testenv.sh after the private cupsd is up and before any Wine process starts.
# The fleet test (tests/fleet):
#  - its spooler printers: raw queues whose devices are loopback printers that the test plays
#    itself on port 9100, inside its own range of addresses, 127.0.0.200-253;
#  - a Wine prefix of its own, where its runs have no display. Wine writes the first spool job
#    of every process of a prefix to the same file (C:\windows\system32\spool\PRINTERS\00001.SPL),
#    so two processes that print at once in one prefix spoil each other's job; the play has its
#    spooler printers take turns, and the main prefix's tests print at any time. Made in the
#    background; the test waits for FLASH_FLEET_PREFIX.ready.
for fleet_n in 1 2 3 4; do
    step "queue fleet-spool-$fleet_n" lpadmin -p "fleet-spool-$fleet_n" -E -v "socket://127.0.0.$((229 + fleet_n)):9100" -m raw
done
unset fleet_n
# A rerun of the end-to-end tests alone (FLASH_E2E_RERUN) has no fleet test to make it for.
export FLASH_FLEET_PREFIX="$FLASH_TESTENV_DIR/prefix-fleet"
[ -n "${FLASH_E2E_RERUN:-}" ] || make_prefix_in_background "$FLASH_FLEET_PREFIX" "$DISPLAY"
