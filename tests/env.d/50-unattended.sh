# Sourced by scripts/testenv.sh after the private cupsd is up and before any Wine process starts.
# Raw queues of the unattended runs' tests (tests/unattended), one per test that prints, since the
# tests run in parallel. Each queue's device is a loopback sink that its test opens itself
# (127.0.0.1:19160-19169); the network printers of those tests are on 127.0.16.0/24. The
# command-line table's queue is named in mixed case: a run may name it in any case.
unattended_add_queue() {  # NAME PORT
    step "queue $1" lpadmin -p "$1" -E -v "socket://127.0.0.1:$2" -m raw
}
unattended_add_queue Cli-Table    19160
unattended_add_queue cli-quiet    19161
unattended_add_queue cli-passive  19162
unset -f unattended_add_queue
