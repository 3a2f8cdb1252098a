# Sourced by scripts/testenv.sh after the private cupsd is up and before any Wine process starts.
# Queues and a second spooler for the end-to-end tests of the printer list and the deliveries
# (tests/e2e/delivery). Wine copies the spooler's queues into a prefix's registry when the
# prefix's first process uses winspool, so everything a test lists is made here.
#
# Main spooler ($CUPS_SERVER): raw queues whose devices are loopback sinks that the tests open
# themselves (127.0.0.1:19100-19199, one queue and one port per test, since tests run in
# parallel), and a few queues that only need to be listed, named so that creation order, byte
# order and case-insensitive order all differ.
#
# Overflow spooler: a cupsd of its own whose queues need more than the tool's 16,384-byte
# enumeration buffer, with a prefix of its own (prefix-overflow, made in the background; the
# tests' wrapper waits for it) and an Xvfb of its own, so that neither the main list nor the
# other tests' keyboard focus is touched. Exported for tests/harness/wine-prefix.sh overflow:
#   FLASH_OVERFLOW_PREFIX, FLASH_OVERFLOW_CUPS_SERVER, FLASH_OVERFLOW_DISPLAY.
#
# Reset peers: network printers that read 8 KB of each connection, wait until the sender is
# settled in its blocked send, and reset it: 127.0.0.4:9100 for the end-to-end tests, 127.0.0.42
# for the in-process ones. The reliability rig plays them (tests/reliability/rig.py --peers), on
# this side because they need a small TCP segment size, which Winsock can't set; each records its
# connections in $FLASH_PEERS_DIR/ADDRESS/ (tests/harness/peer.h reads them).
# And a printer that reads every connection to its end, 127.0.0.45:9100, for the socket fault
# table (tests/delivery/net_fault_test.cpp): that program's socket calls go to the stand-in
# wsock32.dll, which passes on only the tool's calls, too few for a listener of its own that reads.

delivery_add_queue() {  # NAME PORT
    step "queue $1" lpadmin -p "$1" -E -v "socket://127.0.0.1:$2" -m raw
}

# The sinks' queues (see tests/e2e/delivery/delivery_support.h).
delivery_add_queue delivery-flow    19101
delivery_add_queue delivery-config  19102
# Listed only; never printed to.
delivery_add_queue Order-Mike   19190
delivery_add_queue order-alpha  19191
delivery_add_queue ORDER-zulu   19192
delivery_add_queue order-Bravo  19193

export FLASH_PEERS_DIR="$FLASH_TESTENV_DIR/peers"
python3 "$FLASH_SOURCE_DIR/tests/reliability/rig.py" --peers "$FLASH_PEERS_DIR" \
    127.0.0.4=reset-stalled:8192 127.0.0.42=reset-stalled:8192 127.0.0.45=accept 2>"$FLASH_TESTENV_DIR/peers.log" &
pids+=($!)
for _ in $(seq 100); do [ -e "$FLASH_PEERS_DIR/listening" ] && break; sleep 0.1; done
[ -e "$FLASH_PEERS_DIR/listening" ] ||
    { echo "test environment: the peers on port 9100 (127.0.0.4, 127.0.0.42, 127.0.0.45) did not start: $(tail -n 3 "$FLASH_TESTENV_DIR/peers.log")" >&2; exit 1; }

# The overflow spooler: printers.conf is written before that cupsd reads it, which is far
# faster than 200 calls of lpadmin. 200 queues with 120-character descriptions need about
# 30 KB at level 1, well past 16,384 bytes.
delivery_overflow_dir="$FLASH_TESTENV_DIR/cups-overflow"
step "overflow cupsd" "$FLASH_SOURCE_DIR/scripts/cupsd-start.sh" "$delivery_overflow_dir" "$CUPS_PORT_OVERFLOW"
kill "$(cat "$delivery_overflow_dir/cupsd.pid")"
while kill -0 "$(cat "$delivery_overflow_dir/cupsd.pid")" 2>/dev/null; do sleep 0.05; done
rm -f "$delivery_overflow_dir/cups.sock"
delivery_info=$(printf 'Overflow queue with a long description %.0s' 1 2 3)
for i in $(seq -w 1 200); do
    printf '<Printer overflow-queue-%s>\nInfo %s %s\nDeviceURI socket://127.0.0.1:19199\nState Idle\nAccepting Yes\nShared No\n</Printer>\n' \
        "$i" "${delivery_info:0:116}" "$i"
done > "$delivery_overflow_dir/printers.conf"
cupsd -f -c "$delivery_overflow_dir/cupsd.conf" -s "$delivery_overflow_dir/cups-files.conf" \
    >"$delivery_overflow_dir/log/cupsd.out" 2>&1 &
pids+=($!)
echo $! > "$delivery_overflow_dir/cupsd.pid"
export FLASH_OVERFLOW_CUPS_SERVER="$delivery_overflow_dir/cups.sock"
for _ in $(seq 100); do
    [ -S "$FLASH_OVERFLOW_CUPS_SERVER" ] && CUPS_SERVER="$FLASH_OVERFLOW_CUPS_SERVER" lpstat -r >/dev/null 2>&1 && break
    sleep 0.1
done
step "overflow cupsd with 200 queues" env CUPS_SERVER="$FLASH_OVERFLOW_CUPS_SERVER" lpstat -r

start_xvfb 120
export FLASH_OVERFLOW_DISPLAY=$XVFB_DISPLAY
export FLASH_OVERFLOW_PREFIX="$FLASH_TESTENV_DIR/prefix-overflow"
(
    CUPS_SERVER="$FLASH_OVERFLOW_CUPS_SERVER" make_prefix "$FLASH_OVERFLOW_PREFIX" "$FLASH_OVERFLOW_DISPLAY" 96 &&
        touch "$FLASH_OVERFLOW_PREFIX.ready"
) &
pids+=($!)
unset delivery_overflow_dir delivery_info i
