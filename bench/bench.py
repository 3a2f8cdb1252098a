#!/usr/bin/env python3
"""Measures the tool against the minimal Win32 programs that do the same work under the same Wine,
and against what a Linux user would use instead (nc, lp), side by side in one run.

Runs inside the test environment (scripts/testenv.sh): its Xvfb, Wine prefix, private cupsd and
loopback-only network. The loopback peers and the clock of every delivery live here, on the
Linux side; bench_helper.exe (started through wine) drives the tool's dialog and answers what
only the Windows side can see. Every figure is repeated, and its median and spread are written
as a Markdown table to BUILD/bench.md (and, with --page, into docs/benchmarks.md between markers).

Usage: bench.py BUILD_DIR [--page docs/benchmarks.md]
Environment: BENCH_RUNS (default 20) for every figure, BENCH_WAIT_RUNS (default 10) for the
60-second wait (a minute each), BENCH_WARMUP (default 2) untimed runs before each timed series,
BENCH_FLEET_WAIT_RUNS (default: BENCH_WAIT_RUNS, at most 3) for the fleet with the wait (about
4 to 5 minutes each), BENCH_RETURN_RUNS (default: BENCH_WAIT_RUNS, at most 2) for the rounds of a
printer's return after its restart (four runs of a minute and more each), BENCH_FLEET_VERIFY_RUNS
(default: BENCH_WAIT_RUNS, at most 3) for the fleet with /verify (about 3 minutes each),
BENCH_QUERY_RUNS (default: BENCH_RUNS) for the rounds of /query against answering printers,
BENCH_QUERY_SILENT_RUNS (default: BENCH_WAIT_RUNS, at most 3) for /query against a host that answers
neither (ten seconds each).
"""
import sys

import common
from figures import fleet, memory, network, query, size, spooler, startup, verify, wait

# The figures in the table's order; each adds its rows and gives its notes (bench/figures/).
FIGURES = (
    network,    # 1: a network delivery against the minimal Win32 sender and nc
    spooler,    # 2: a spooler delivery against the minimal Win32 RAW print and lp
    startup,    # 3: start-up against the minimal dialog
    memory,     # 4: the memory a send takes, over each transport
    size,       # 5: the exe without its firmware job
    wait,       # 6: the 60-second wait
    fleet,      # 7, 8: 100 printers at once, directly and through the Ansible play
    verify,     # 9, 10: a printer's return to the tool's report, and 100 at once with /verify
    query,      # 11: /query, PJL and SNMP side by side
)

if __name__ == "__main__":
    sys.exit(common.main(__doc__, FIGURES))
