#!/bin/sh
# One queue's run, as the play runs it beside the network printers' runs:
#  1. the tool (COMMAND...), holding LOCK while it runs, so that the queues of one Wine prefix
#     spool one after another: Wine writes the first spool job of every process of a prefix to
#     the same file, and two runs that print at once spoil each other's job (LOCK empty: none).
#     flock holds the lock itself, and the tool gets no descriptor of it (-o): the first run
#     of a prefix starts its wineserver and Wine's own processes (services, explorer,
#     winedevice, ...), which live on until the prefix's last Wine process ends and would hold
#     an inherited lock that long, every other queue waiting behind them;
#  2. once it has delivered the job: WAIT seconds, the wait that the tool itself takes after a
#     job unless told /nowait, here outside the lock, so that the queues wait side by side;
#  3. then, unless LIMIT is empty, CUPS is asked every 5 seconds, for at most LIMIT seconds,
#     whether QUEUE still holds a job. Wine's spooler hands a job to CUPS at once, so the tool
#     always sees it leave the queue; only CUPS knows whether it reached the printer, and a
#     dead printer's job stays queued.
# Its output is the tool's, then one line that starts with "CUPS: " when CUPS was asked. It ends
# with the tool's exit code when that is not 0; else with 8 when CUPS still held a job at the
# limit or could not be asked, and with 0.
# Usage: queue-run.sh LOCK QUEUE WAIT LIMIT COMMAND...
lock=$1 queue=$2 wait=$3 limit=$4
shift 4
if [ -n "$lock" ]; then
    mkdir -p "$(dirname "$lock")" && flock -o "$lock" "$@"
else
    "$@"
fi
code=$?
[ "$code" -eq 0 ] || exit "$code"
sleep "$wait"
[ -n "$limit" ] || exit 0
asked=0
while :; do
    if ! jobs=$(lpstat -l -o "$queue" 2>&1); then
        echo "CUPS: could not be asked whether its job left the queue: $(printf "%s" "$jobs" | tr -s "[:space:]" " ")"
        exit 8
    fi
    if [ -z "$jobs" ]; then
        echo "CUPS: its job left the queue"
        exit 0
    fi
    if [ $((asked + 5)) -gt "$limit" ]; then
        echo "CUPS: its job is still in the queue $asked s after the wait: $(printf "%s" "$jobs" | tr -s "[:space:]" " ")"
        exit 8
    fi
    sleep 5
    asked=$((asked + 5))
done
