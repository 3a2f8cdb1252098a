#!/usr/bin/env bash
# Runs the benchmarks inside the test environment, writes BUILD/bench.md and puts the same table
# into the table of docs/benchmarks.md (between its markers).
# Usage: scripts/testenv.sh BUILD bench/run.sh BUILD      (what `make bench` does)
# BENCH_RUNS (default 20), BENCH_WAIT_RUNS (default 10), BENCH_WARMUP (default 2),
# BENCH_FLEET_WAIT_RUNS (default: BENCH_WAIT_RUNS, at most 3), BENCH_RETURN_RUNS (default: BENCH_WAIT_RUNS,
# at most 2), BENCH_FLEET_VERIFY_RUNS (default: BENCH_WAIT_RUNS, at most 3), BENCH_QUERY_RUNS (default:
# BENCH_RUNS), BENCH_QUERY_SILENT_RUNS (default: BENCH_WAIT_RUNS, at most 3); BENCH_PAGE=0 leaves that page alone.
set -euo pipefail
build=$(realpath "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${FLASH_TESTENV_DIR:-}" ] || [ -z "${CUPS_SERVER:-}" ]; then
    echo "bench/run.sh runs inside the test environment: scripts/testenv.sh $1 bench/run.sh $1" >&2
    exit 1
fi
cmake --build "$build" --target flash bench_helper minimal_dialog minimal_dialog_imports minimal_rawprint \
    minimal_sender minimal_sender_tool_send bench_flash_nofw bench_flash_smalljob >/dev/null
page=()
[ "${BENCH_PAGE:-1}" = 0 ] || page=(--page "$root/docs/benchmarks.md")
exec python3 "$root/bench/bench.py" "$build" "${page[@]}"
