# Sourced by scripts/testenv.sh after the private cupsd is up and before any Wine process starts.
# The benchmarks' raw queue (bench/bench.py): its device is a loopback sink that the benchmark
# opens itself; nothing else prints to it.
step "queue bench-spool" lpadmin -p bench-spool -E -v socket://127.0.0.1:19300 -m raw
