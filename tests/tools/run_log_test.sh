#!/usr/bin/env bash
# make run without a display and with its output going to a file, as in a CI log: the wait's
# progress comes as four lines, at 25%, 50%, 75% and 100%, in that order, with no "\r" anywhere
# in the output, and the run still ends with the queue's printer holding the embedded job.
# The run takes a folder of its own (the tool, the driver, its prefix made once) and a sandbox of
# its own inside the test environment's (its spooler, printers and display never meet the
# tests'); it takes about 65 s, 15 s more when its prefix is made.
# Usage: run_log_test.sh SOURCE_DIR TOOL_EXE DRIVER_EXE RUN_FOLDER
set -uo pipefail
root=$1 exe=$2 driver=$3 folder=$4
mkdir -p "$folder/tools"
cp "$exe" "$folder/flash.exe"
cp "$driver" "$folder/tools/run_driver.exe"
log="$folder/make-run.log"
env -u FLASH_SANDBOX FLASH_RUN_HEADLESS=1 "$root/scripts/run.sh" "$folder" >"$log" 2>&1 </dev/null
rc=$?
cat "$log"
echo "----"
failed=0
check() {  # NAME CONDITION...
    local name=$1; shift
    if "$@"; then echo "pass: $name"; else echo "FAIL: $name"; failed=1; fi
}
check "make run exited 0 (it exited $rc)" test "$rc" -eq 0
check "no \"\\r\" in the output" test "$(tr -cd '\r' <"$log" | wc -c)" -eq 0
quarters=$(grep -o '^The wait: *[0-9]*%' "$log" | grep -o '[0-9]*%' | paste -sd ' ')
check "the wait in quarter lines: 25% 50% 75% 100% (got: ${quarters:-none})" test "$quarters" = "25% 50% 75% 100%"
check "the last quarter line shows the bar full" grep -q '^The wait: 100% \[#*\] 600/600 ticks' "$log"
check "the queue's printer got the embedded job" grep -q '^make run: result: Loopback-Printer received .*; the SHA-256 matches the embedded job$' "$log"
exit $failed
