# Sourced by scripts/testenv.sh after the private cupsd is up and before any Wine process starts.
# The fleet test's spooler printers (tests/fleet): raw queues whose devices are loopback printers
# that the test plays itself on port 9100, inside its own range of addresses, 127.0.0.200-253.
step "queue fleet-spool-1" lpadmin -p fleet-spool-1 -E -v socket://127.0.0.230:9100 -m raw
step "queue fleet-spool-2" lpadmin -p fleet-spool-2 -E -v socket://127.0.0.231:9100 -m raw
