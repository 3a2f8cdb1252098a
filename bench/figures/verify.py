"""9 and 10. Knowing the result: the time from a printer's return after its restart to the tool's
report (`/verify`), and 100 printers at once with `/verify` against one. Every printer is a PJL
printer of the bench's own (bench/pjl_printer.py) that takes the job, stops listening and listens
again, with new firmware, at a moment after the run's 60-second wait."""
import os
import subprocess
import threading
import time

from common import WAIT_RUNS, BenchError, checked, fmt_ms, now, ratio_row, summary
from figures.fleet import FLEET_SIZE, GOAL_FLEET_RATIO, Fleet, fmt_s
from pjl_printer import Attempts, PjlPrinter

POLL_SECONDS = 5.0               # the tool's attempts to reach the printer after the wait
GOAL_REPORT_SLACK = 0.5          # the report within one poll and this, every run
VERIFY_SECONDS = 60              # /verifytime: the printers here are back long before it
SWITCHES = ["/verify", "/verifytime", str(VERIFY_SECONDS)]
RETURN_MOMENTS = (0.3, 1.7, 3.1, 4.6)   # seconds after the wait, spread over one poll
FLEET_BACK_SECONDS = 20.0        # the fleet's printers: back 20 s after their run's wait
RETURN_ADDR = "127.0.0.60"
FLEET_BLOCK = 1                  # the fleet's PJL printers: 127.0.1.101 to 127.0.1.200
MODEL = "BENCH PJL PRINTER"
BEFORE, AFTER = "20240101", "20250101"
ENDING = "firmware %s -> %s" % (BEFORE, AFTER)
# A minute and more a run: fewer rounds than the other figures'.
RETURN_RUNS = int(os.environ.get("BENCH_RETURN_RUNS", str(min(WAIT_RUNS, 2))))
FLEET_VERIFY_RUNS = int(os.environ.get("BENCH_FLEET_VERIFY_RUNS", str(min(WAIT_RUNS, 3))))
ATTEMPT_TIMEOUT = 180            # the wait and more, for a loaded machine
RUN_TIMEOUT = 300


def back_after(attempts, seconds):
    """A printer's return: seconds after the end of its run's wait, which is the tool's first
    attempt to reach it after the job."""
    return lambda printer, job: attempts.first_after(printer.address, job.eof, ATTEMPT_TIMEOUT) + seconds


class Comeback:
    """What one run started at started looked like on the loopback: its query before the job, the
    job's end, the end of the wait, the moment the printer listened again, the tool's attempt that
    found it and the attempts' intervals from the wait's end up to that one."""

    def __init__(self, attempts, printer, job, started):
        if printer.back is None:
            raise BenchError("the printer %s did not come back: %s" % (printer.address, printer.error))
        if [f for _, f in printer.answers] != [BEFORE, AFTER]:
            raise BenchError("the printer %s answered %s, not once before the job and once after it"
                             % (printer.address, printer.answers))
        self.started = started
        self.job_end = attempts.job_end(printer.address, job)
        # The run's first attempt: its query before the job.
        self.asked = attempts.between(printer.address, started, self.job_end)[0]
        self.wait_end = attempts.first_after(printer.address, job.eof, 0)
        self.back = printer.back
        self.found = attempts.first_after(printer.address, printer.back, 0)
        polled = attempts.between(printer.address, job.eof, self.found)
        self.intervals = [b - a for a, b in zip(polled, polled[1:])]

    def __repr__(self):
        return "back %.2f s after the wait, found %.2f s after" % (self.back - self.wait_end,
                                                                   self.found - self.wait_end)

    def found_after_wait(self):
        """Which of the tool's attempts found the printer: its time after the wait, by the poll."""
        return POLL_SECONDS * round((self.found - self.wait_end) / POLL_SECONDS)


class Lines:
    """A process's stdout, line by line, each with the moment it arrived, read in a thread (a
    helper of Wine's that inherits the pipe may hold it open after the run)."""

    def __init__(self, process):
        self.lines = []
        self.process = process
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append((now(), line.decode(errors="replace").strip()))

    def read(self):
        self.thread.join(timeout=5)
        return list(self.lines)


def return_run(bench, attempts, env, moment):
    """One /verify run against a printer back moment seconds after the wait."""
    printer = PjlPrinter(RETURN_ADDR, MODEL, BEFORE, AFTER, back_after(attempts, moment))
    try:
        started = now()
        process = subprocess.Popen(["wine", bench.exe, "/quiet", "/host", RETURN_ADDR] + SWITCHES,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   env=env)
        output = Lines(process)
        try:
            process.wait(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            raise BenchError("flash.exe /verify against %s did not end within %d s" % (RETURN_ADDR, RUN_TIMEOUT))
        ended = now()
        lines = output.read()
    finally:
        printer.close()
    said = lines[-1][1] if lines else ""
    if process.returncode != 0 or "; it answered " not in said or not said.endswith(ENDING):
        raise BenchError("flash.exe /verify against %s: exit %d: %s"
                         % (RETURN_ADDR, process.returncode, " / ".join(l for _, l in lines)[-300:]))
    job = checked(printer.next(1), bench.firmware, "the tool")
    back = Comeback(attempts, printer, job, started)
    return {"moment": moment, "to exit": ended - back.back, "to line": lines[-1][0] - back.back,
            "to attempt": back.found - back.back, "attempt to line": lines[-1][0] - back.found,
            "wait": back.wait_end - back.job_end, "intervals": back.intervals}


def return_rows(bench, attempts, env):
    sides = {"%.1f s" % m: (lambda m=m: return_run(bench, attempts, env, m)) for m in RETURN_MOMENTS}
    out = bench.series("the printer's return to the report", RETURN_RUNS, sides, warmup=0)
    runs = [r for side in out.values() for r in side]
    s = summary([r["to exit"] for r in runs])
    line = summary([r["to line"] for r in runs])
    to_attempt = summary([r["to attempt"] for r in runs])
    attempt_to_line = summary([r["attempt to line"] for r in runs])
    interval = summary([i for r in runs for i in r["intervals"]])
    goal = POLL_SECONDS + GOAL_REPORT_SLACK
    bench.results.add(
        "9", "Knowing the result: a PJL printer back from its restart at %s s after the run's wait "
        "(`wine flash.exe /quiet /host %s /verify /verifytime %d`): from the moment it listens again to the "
        "tool's exit" % (", ".join("%.1f" % m for m in RETURN_MOMENTS), RETURN_ADDR, VERIFY_SECONDS),
        "%.2f s (its last line: %.2f s)" % (s["median"], line["median"]),
        "the poll: %.0f s" % POLL_SECONDS, "worst %.2f s" % s["max"],
        "%.2f to %.2f s; %.2f to %.2f s" % (s["min"], s["max"], s["q1"], s["q3"]),
        "<= %.1f s (the poll + %.1f s), every run" % (goal, GOAL_REPORT_SLACK), s["max"] <= goal,
        "the tool's next attempt came up to %.2f s after the printer was back (median %.2f s), its attempts "
        "up to %.3f s apart, and its report up to %s after that attempt (median %s)"
        % (to_attempt["max"], to_attempt["median"], interval["max"], fmt_ms(attempt_to_line["max"]),
           fmt_ms(attempt_to_line["median"])))
    by_moment = "; ".join("%s: %.2f s" % (side, summary([r["to exit"] for r in out[side]])["median"]) for side in out)
    wait = summary([r["wait"] for r in runs])
    return (
        "9: the printer is a Python PJL printer on %s:9100 (bench/pjl_printer.py): it answers `@PJL INFO "
        "ID`, `@PJL INFO CONFIG` (with `FIRMWARE DATECODE=%s`) and `@PJL ECHO` as PJL printers do, each "
        "answer the command's own line, CR LF lines and a form feed; it takes the job (checked byte for "
        "byte), closes its listening socket, so that the tool's attempts are refused, and listens again "
        "at its moment, then answering with `FIRMWARE DATECODE=%s`. The end of the run's wait is the tool's "
        "first attempt to reach the printer after the job, %.3f s after the job's end (median), seen on the "
        "loopback interface through a packet socket, which shows every attempt (TCP SYN) to port 9100, the "
        "refused ones too; the moments are taken from there. Each run's exit code and last line are checked "
        "(\"...; it answered S s after the job, %s\"). From the return to the tool's exit, by moment "
        "(medians of %d rounds): %s. The parts, over every run: from the return to the tool's next attempt "
        "%.2f s (median; worst %.2f s), from that attempt to the last line %s (median; worst %s); the "
        "tool's attempts came %.3f s apart (median; worst %.3f s). "
        "BENCH_RETURN_RUNS sets the rounds (%d; by default as many as the wait's, at most 2, since every run "
        "takes a minute and more)."
        % (RETURN_ADDR, BEFORE, AFTER, wait["median"], ENDING, RETURN_RUNS, by_moment, to_attempt["median"],
           to_attempt["max"], fmt_ms(attempt_to_line["median"]), fmt_ms(attempt_to_line["max"]),
           interval["median"], interval["max"], RETURN_RUNS))


def last_line_times(paths):
    """When each run's output file was last written (its last line), on our clock."""
    offset = time.time() - now()
    return [os.stat(p).st_mtime - offset for p in paths]


def fleet_run(fleet, attempts, n):
    """n /verify runs at once, each against its own printer back 20 s after its run's wait: the
    wall time, and each run's comeback with its last line's moment."""
    printers = fleet.peers[:n]
    for printer in printers:
        printer.reset()
    result = fleet.direct(n, SWITCHES, ENDING)
    wall, started = result[0], result[-1]
    runs = [Comeback(attempts, printer, printer.last_job, started) for printer in printers]
    for run, line in zip(runs, last_line_times(fleet.outputs(n))):
        run.line = line
    return wall, runs


def phases(rounds):
    """Where the fleet's time went, over every run of the rounds, with the poll's intervals."""
    runs = [run for _, round_runs in rounds for run in round_runs]
    return {
        "last asked": summary([max(r.asked for r in round_runs) - round_runs[0].started
                               for _, round_runs in rounds]),
        "deliveries": summary([max(r.job_end for r in round_runs) - round_runs[0].started
                               for _, round_runs in rounds]),
        "asked to job end": summary([r.job_end - r.asked for r in runs]),
        "wait": summary([r.wait_end - r.job_end for r in runs]),
        "found": summary([r.found - r.wait_end for r in runs]),
        "interval": summary([i for r in runs for i in r.intervals]),
        "report": summary([r.line - r.found for r in runs]),
        "back to line": summary([r.line - r.back for r in runs]),
        "found after wait": sorted(r.found_after_wait() for r in runs),
    }


def found_counts(found):
    return ", ".join("%.0f s: %d" % (after, found.count(after)) for after in sorted(set(found)))


def where_time_went(many, one):
    return (
        "the last run asked its printer before the job %.2f s after the first start (one: %.2f s), from "
        "there to the job's end took %.3f s (worst %.3f s; one: %.3f s), the last job ended %.2f s after "
        "the first start (one: %.2f s); from a job's end the wait ended "
        "%.3f s later (worst %.3f s; one: %.3f s), the attempt that found the printer came %.2f s after "
        "the wait (worst %.2f s; one: %.2f s), the tool's attempts %.3f s apart (worst %.3f s; one: %.3f s), "
        "and the last line %s after that attempt (worst %s; one: %s); medians over the runs"
        % (many["last asked"]["median"], one["last asked"]["median"], many["asked to job end"]["median"],
           many["asked to job end"]["max"], one["asked to job end"]["median"],
           many["deliveries"]["median"], one["deliveries"]["median"], many["wait"]["median"], many["wait"]["max"],
           one["wait"]["median"], many["found"]["median"], many["found"]["max"], one["found"]["median"],
           many["interval"]["median"], many["interval"]["max"], one["interval"]["median"],
           fmt_ms(many["report"]["median"]), fmt_ms(many["report"]["max"]), fmt_ms(one["report"]["median"])))


def fleet_rows(bench, attempts):
    fleet = Fleet(bench, lambda a: PjlPrinter(a, MODEL, BEFORE, AFTER, back_after(attempts, FLEET_BACK_SECONDS)),
                  FLEET_BLOCK, with_play=False)
    sides = {"one": lambda: fleet_run(fleet, attempts, 1),
             "%d" % FLEET_SIZE: lambda: fleet_run(fleet, attempts, FLEET_SIZE)}
    out = bench.series("fleet with /verify", FLEET_VERIFY_RUNS, sides, warmup=0)
    one, many = phases(out["one"]), phases(out["%d" % FLEET_SIZE])
    ratio_row(bench.results, "10a", "Fleet, /verify: %d direct runs of `wine flash.exe /quiet /host 127.0.%d.N "
              "/verify /verifytime %d` started together, each printer a PJL printer back %.0f s after its run's "
              "wait, the first start to the last exit, against one such printer's run"
              % (FLEET_SIZE, FLEET_BLOCK, VERIFY_SECONDS, FLEET_BACK_SECONDS),
              [r[0] for r in out["%d" % FLEET_SIZE]], [r[0] for r in out["one"]], GOAL_FLEET_RATIO,
              lambda s: where_time_went(many, one), fmt=fmt_s)
    late, late_one = many["back to line"], one["back to line"]
    bench.results.add("10b", "Fleet, /verify: from each printer's return to its run's last line, the %d runs "
                      "at once against one alone" % FLEET_SIZE,
                      "%d: %s (worst %s)" % (FLEET_SIZE, fmt_s(late["median"]), fmt_s(late["max"])),
                      "one: %s" % fmt_s(late_one["median"]), fmt_s(late["median"]),
                      "%s to %s; %s to %s" % (fmt_s(late["min"]), fmt_s(late["max"]), fmt_s(late["q1"]),
                                              fmt_s(late["q3"])), "-", None)
    return (
        "10: the fleet's printers are %d PJL printers as in 9, on %s to %s:9100, one for each run, each back "
        "%.0f s after the end of its own run's wait (its first attempt after the job); the runs are started "
        "and checked as in 7 and 8, every last line with \"%s\", every printer asked once before its job and "
        "once after its return. A run's last line is when its output file was last written. Where the "
        "time went: %s. The attempts that found the printers, by their time after the wait (runs): %s; one "
        "alone: %s. %d rounds (BENCH_FLEET_VERIFY_RUNS; by default as many as the wait's, at most 3, each "
        "about three minutes) and no warm-up."
        % (FLEET_SIZE, fleet.addresses[0], fleet.addresses[-1], FLEET_BACK_SECONDS, ENDING,
           where_time_went(many, one), found_counts(many["found after wait"]),
           found_counts(one["found after wait"]), FLEET_VERIFY_RUNS))


def measure(bench):
    if RETURN_RUNS <= 0 and FLEET_VERIFY_RUNS <= 0:
        return ["9, 10: skipped (BENCH_RETURN_RUNS=0, BENCH_FLEET_VERIFY_RUNS=0)."]
    attempts = Attempts()
    # /quiet runs with no display at all.
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    notes = [return_rows(bench, attempts, env) if RETURN_RUNS > 0 else "9: skipped (BENCH_RETURN_RUNS=0)."]
    notes.append(fleet_rows(bench, attempts) if FLEET_VERIFY_RUNS > 0
                 else "10: skipped (BENCH_FLEET_VERIFY_RUNS=0).")
    return notes
