"""2. Spooler: the click (or first call, or start) to the last byte at the queue's sink, for the
tool, the minimal Win32 RAW print and lp."""
from common import (GOAL_DELIVERY_RATIO, GOAL_LINUX_RATIO, QUEUE, QUEUE_SINK, RUNS, checked, ratio_row, ratios,
                    reap, run_minimal, spawn, summary, wait_queue_idle)

BUILT = ("minimal_rawprint.exe",)


class Spooler:
    """The sides of the spooler rounds; each gives its start to the last byte at the sink."""

    def __init__(self, bench):
        self.bench = bench
        self.minimal_rawprint = bench.path("minimal_rawprint.exe")

    def tool(self):
        connection, clicked = self.bench.tool_delivery(False, self.bench.sink, "the tool's job")
        wait_queue_idle()
        return connection.last_data - clicked

    def minimal(self):
        self.bench.sink.drain()
        first, _ = run_minimal(self.minimal_rawprint, QUEUE, self.bench.firmware_file)
        connection = checked(self.bench.sink.next(), self.bench.firmware, "the minimal RAW print's job")
        wait_queue_idle()
        return connection.last_data - first

    def lp(self):
        self.bench.sink.drain()
        pid, t0 = spawn(["lp", "-d", QUEUE, "-o", "raw", self.bench.firmware_file])
        connection = checked(self.bench.sink.next(), self.bench.firmware, "lp's job")
        reap(pid, "lp")
        wait_queue_idle()
        return connection.last_data - t0


def measure(bench):
    sides = Spooler(bench)
    runs = bench.series("spooler", RUNS, {"tool": sides.tool, "minimal": sides.minimal, "lp": sides.lp})
    spread = summary(runs["minimal"])
    longer = summary([t - m for t, m in zip(runs["tool"], runs["minimal"])])
    ratio_row(bench.results, "2a", "Spooler delivery: the click to the last byte at the raw queue's sink, "
              "against the minimal Win32 RAW print (first call to the last byte)", runs["tool"],
              runs["minimal"], GOAL_DELIVERY_RATIO,
              lambda s: "the tool's span is %.2f ms longer (median of the run-by-run differences), about "
              "what the dialog's handling of the click takes before the first call (%.2f ms on the "
              "network path, 1b); the spooler's own time varies by %.1f ms between runs (the minimal "
              "print's interquartile range)" % (longer["median"] * 1000, bench.click_handling * 1000,
                                                (spread["q3"] - spread["q1"]) * 1000))
    minimal_lp = ratios(runs["minimal"], runs["lp"])
    ratio_row(bench.results, "2b", "Spooler delivery, what a Linux user would compare against: the click "
              "to the last byte, against `lp -d Q -o raw` (start to the last byte)", runs["tool"], runs["lp"],
              GOAL_LINUX_RATIO,
              lambda s: "Wine's spooler path (the spool file handed to CUPS at EndDocPrinter): the minimal "
              "Win32 RAW print takes %.2f times lp's time (median)" % minimal_lp["median"])
    return [
        "2: the queue `%s` is raw (`-m raw`) into a Python sink on %s:%d; the end is the sink's recv that "
        "brought the last byte, and the tool's time starts at the posted click as in 1. The minimal RAW "
        "print (`bench/minimal_rawprint.cpp`: OpenPrinterA, StartDocPrinterA \"RAW\", StartPagePrinter, one "
        "WritePrinter, EndPagePrinter, EndDocPrinter, ClosePrinter) is started the same way and timed from "
        "OpenPrinterA; lp from its "
        "`posix_spawn`. The Win32 path: WritePrinter into Wine's spool file, then EndDocPrinter hands it to "
        "the private cupsd; lp's path: the file over IPP to the same cupsd. All then wait for the same "
        "scheduler and socket backend; the queue is idle before each run." % ((QUEUE,) + QUEUE_SINK)]
