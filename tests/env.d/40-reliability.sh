# Sourced by scripts/testenv.sh after the private cupsd is up and before any Wine process starts.
# The reliability suite (tests/reliability): a spooler that its tests may stop and whose queues
# they may delete, a Wine prefix and an Xvfb of its own that only that spooler feeds (Wine copies
# the spooler's queues into a prefix's registry when a process there first uses winspool), and
# the rig (tests/reliability/rig.py), which stops and starts that spooler, changes its queues and
# plays the network printers, on request of the tests. Loopback addresses 127.0.0.60-99 are the
# suite's own. Exported for the tests and tests/harness/wine-prefix.sh reliability:
#   FLASH_RELIABILITY_DIR, FLASH_RELIABILITY_CUPS_SERVER, FLASH_RELIABILITY_PREFIX,
#   FLASH_RELIABILITY_DISPLAY, FLASH_RELIABILITY_LONGEST_QUEUE.
reliability_cups="$FLASH_TESTENV_DIR/cups-reliability"
export FLASH_RELIABILITY_DIR="$FLASH_TESTENV_DIR/reliability"
export FLASH_RELIABILITY_CUPS_SERVER="$reliability_cups/cups.sock"
# 127 characters, the longest printer name that CUPS accepts.
export FLASH_RELIABILITY_LONGEST_QUEUE=$(printf 'reliability-longest-name-%0102d' 0)
mkdir -p "$FLASH_RELIABILITY_DIR"
# The report rows (BUILD/reliability, scripts/reliability-report.sh) are this run's alone: a
# test that a filter leaves out or that never ends can't leave an earlier run's verdict there.
rm -rf "$build/reliability"

step "reliability cupsd" "$FLASH_SOURCE_DIR/scripts/cupsd-start.sh" "$reliability_cups" "$CUPS_PORT_RELIABILITY"
reliability_queue() {  # NAME ADDRESS: a raw queue whose device is ADDRESS:9100
    step "reliability queue $1" env CUPS_SERVER="$FLASH_RELIABILITY_CUPS_SERVER" lpadmin -p "$1" -E -v "socket://$2:9100" -m raw
}
reliability_queue rel-stopped      127.0.0.60
reliability_queue rel-deleted      127.0.0.61
reliability_queue rel-refused      127.0.0.62
reliability_queue "$FLASH_RELIABILITY_LONGEST_QUEUE" 127.0.0.63
reliability_queue rel-repeat-gone  127.0.0.64
reliability_queue rel-repeat-ok    127.0.0.65
reliability_queue rel-quiet-stopped 127.0.0.90
reliability_queue rel-quiet-deleted 127.0.0.91
reliability_queue rel-quiet-refused 127.0.0.92
# The rig runs this spooler from now on, so that it can stop and start it.
kill "$(cat "$reliability_cups/cupsd.pid")"
while kill -0 "$(cat "$reliability_cups/cupsd.pid")" 2>/dev/null; do sleep 0.05; done
rm -f "$FLASH_RELIABILITY_CUPS_SERVER"
python3 "$FLASH_SOURCE_DIR/tests/reliability/rig.py" "$FLASH_RELIABILITY_DIR" "$reliability_cups" \
    >"$FLASH_TESTENV_DIR/reliability-rig.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -e "$FLASH_RELIABILITY_DIR/ready" ] && break; sleep 0.05; done
[ -e "$FLASH_RELIABILITY_DIR/ready" ] ||
    { echo "test environment: the reliability rig did not start: $(tail -n 3 "$FLASH_TESTENV_DIR/reliability-rig.log")" >&2; exit 1; }

start_xvfb 140
export FLASH_RELIABILITY_DISPLAY=$XVFB_DISPLAY
export FLASH_RELIABILITY_PREFIX="$FLASH_TESTENV_DIR/prefix-reliability"
(
    CUPS_SERVER="$FLASH_RELIABILITY_CUPS_SERVER" make_prefix "$FLASH_RELIABILITY_PREFIX" "$FLASH_RELIABILITY_DISPLAY" 96 &&
        touch "$FLASH_RELIABILITY_PREFIX.ready"
) &
pids+=($!)
unset reliability_cups
unset -f reliability_queue
