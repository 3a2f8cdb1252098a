# Sourced by scripts/testenv.sh after the private cupsd is up and before any Wine process starts.
# The fleet tests (tests/fleet):
#  - their spooler printers: raw queues whose devices are loopback printers that the tests play
#    themselves on port 9100, inside their own range of addresses, 127.0.0.200-253, and a queue
#    whose device nothing listens to (127.0.0.239): CUPS's socket backend keeps trying, and the
#    job stays in the queue, as with a printer that is switched off;
#  - a Wine prefix of their own, where their runs have no display. Wine writes the first spool
#    job of every process of a prefix to the same file (C:\windows\system32\spool\PRINTERS\00001.SPL),
#    so two processes that print at once in one prefix spoil each other's job; the play has its
#    spooler printers take turns, the fleet tests take turns at the prefix (a CTest lock), and
#    the main prefix's tests print at any time. Made in the background; the tests wait for
#    FLASH_FLEET_PREFIX.ready.
for fleet_n in 1 2 3 4 5 6; do
    step "queue fleet-spool-$fleet_n" lpadmin -p "fleet-spool-$fleet_n" -E -v "socket://127.0.0.$((229 + fleet_n)):9100" -m raw
done
unset fleet_n
step "queue fleet-dead-1" lpadmin -p fleet-dead-1 -E -v socket://127.0.0.239:9100 -m raw
step "queue fleet-canary" lpadmin -p fleet-canary -E -v socket://127.0.0.228:9100 -m raw
# A rerun of the end-to-end tests alone (FLASH_E2E_RERUN) has no fleet test to make it for.
export FLASH_FLEET_PREFIX="$FLASH_TESTENV_DIR/prefix-fleet"
[ -n "${FLASH_E2E_RERUN:-}" ] || make_prefix_in_background "$FLASH_FLEET_PREFIX" "$DISPLAY"
