"""4. Memory: peak private bytes of the tool's Unix process during a firmware send against the same
figure idle, over each transport, with a build carrying a 3 KiB job as the control (Wine answers
0 private bytes for another process, so the figure comes from /proc)."""
import os
import statistics
import time

from common import RUNS, BenchError, Poller, checked, fmt_kib, status_kb, summary, wait_queue_idle

GOAL_NETWORK_MEMORY_BYTES = 64 * 1024    # growth of a network send over idle
GOAL_SPOOLER_MEMORY_BYTES = 16 * 1024    # growth of a spooler send, less that of the 3 KiB job
BUILT = ("smalljob/flash.exe",)


def unix_pid_of(windows_exe):
    """The running (not zombie) Unix process whose command line is the tool's Windows path,
    in this environment's Wine prefix."""
    prefix = os.environ["WINEPREFIX"].encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = f.read().split(b"\0")
            if argv[0].decode(errors="replace") != windows_exe:
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if b"WINEPREFIX=" + prefix not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/stat" % entry) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
            found.append(int(entry))
        except OSError:
            continue
    if len(found) != 1:
        raise BenchError("expected one Unix process for %s, found %s" % (windows_exe, found))
    return found[0]


def reset_peak(pid):
    # "5" resets the peak resident set size (VmHWM) to the current one.
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


class AnonSampler(Poller):
    """Reads RssAnon (private resident memory) of a process as fast as it can, in a thread."""

    def __init__(self, pid):
        self.pid = pid
        self.peak_kb = 0
        super().__init__()

    def sample(self):
        self.peak_kb = max(self.peak_kb, status_kb(self.pid, "RssAnon"))

    def stop(self):
        super().stop()
        return self.peak_kb * 1024


def memory_run(bench, network, exe, payload):
    bench.prepare(network, exe)
    pid = unix_pid_of("Z:" + exe.replace("/", "\\"))
    reported = int(bench.helper.ask("memidle 50", "MEM")[0])
    time.sleep(0.3)
    printer = bench.tool_printer if network else bench.sink
    printer.drain()
    reset_peak(pid)
    sampler = AnonSampler(pid)
    time.sleep(0.3)
    idle_anon = sampler.stop()
    idle_hwm = status_kb(pid, "VmHWM") * 1024
    reset_peak(pid)
    sampler = AnonSampler(pid)
    bench.helper.click()
    checked(printer.next(), payload, "the tool")
    bench.helper.ask("busy", "BUSY")
    send_anon = sampler.stop()
    send_hwm = status_kb(pid, "VmHWM") * 1024
    bench.helper.ask("kill", "KILLED")
    if not network:
        wait_queue_idle()
    return send_anon - idle_anon, send_hwm - idle_hwm, idle_anon, reported


def memory_row(bench, number, network, label, small_exe, small_job, idle_difference):
    """One row: the send's growth over idle, and that less the 3 KiB job's growth, run for run.
    The network send is held to its growth, the spooler send (whose spooler path grows by the
    same amount whatever the job) to the part the job's size adds. The private bytes Windows
    reported, of every run."""
    runs = bench.series("memory (%s send; the 3 KiB job as control)" % label, RUNS,
                        {"full": lambda: memory_run(bench, network, bench.exe, bench.firmware),
                         "3 KiB": lambda: memory_run(bench, network, small_exe, small_job)})
    full, small = runs["full"], runs["3 KiB"]
    anon, hwm, idle = (summary([r[i] for r in full]) for i in range(3))
    small_anon, small_hwm, small_idle = (summary([r[i] for r in small]) for i in range(3))
    idle_difference[label] = idle["median"] - small_idle["median"]
    own = summary([f[0] - c[0] for f, c in zip(full, small)])
    if network:
        figure, judged, goal = "growth over idle", anon, GOAL_NETWORK_MEMORY_BYTES
    else:
        figure, judged, goal = "growth over idle, less the 3 KiB job's", own, GOAL_SPOOLER_MEMORY_BYTES
    bench.results.add(number, "Memory, %s send: peak private bytes (RssAnon) during the send, %s"
                      % (label, figure),
                      "growth %s (peak RSS %s); less the 3 KiB job's: %s"
                      % (fmt_kib(anon["median"]), fmt_kib(hwm["median"]), fmt_kib(own["median"])),
                      "3 KiB job: growth %s (peak RSS %s); idle %.1f MiB"
                      % (fmt_kib(small_anon["median"]), fmt_kib(small_hwm["median"]), idle["median"] / 1048576),
                      fmt_kib(judged["median"]),
                      "%s to %s; %s to %s" % (fmt_kib(judged["min"]), fmt_kib(judged["max"]),
                                              fmt_kib(judged["q1"]), fmt_kib(judged["q3"])),
                      "<= %s" % fmt_kib(goal), judged["median"] <= goal,
                      "the 3 KiB build grows by %s too: what the send path takes for itself, not a copy "
                      "of the job" % fmt_kib(small_anon["median"]))
    return [r[3] for r in full + small]


def measure(bench):
    small_exe = bench.path("smalljob", "flash.exe")
    with open(bench.path("smalljob", "job.bin"), "rb") as f:
        small_job = f.read()
    idle_difference = {}   # idle private bytes, full build less the 3 KiB build, by transport
    reported = memory_row(bench, 4, True, "network", small_exe, small_job, idle_difference) + \
        memory_row(bench, "4b", False, "spooler", small_exe, small_job, idle_difference)
    memory_source = (
        "the figure comes from the Linux side: the peak of `RssAnon` (private resident memory) of the "
        "tool's Unix process, read from /proc/<pid>/status in a tight loop from the click until the wait "
        "runs, less its peak over 300 ms idle just before. In brackets: `VmHWM` (peak resident set, "
        "reset through /proc/<pid>/clear_refs before each window), which also counts file-backed pages "
        "(code, the exe image) touched for the first time. The control is the same tool built with a "
        "3 KiB job (`bench_flash_smalljob`), measured the same way, run for run: what a send needs for "
        "itself shows in both, a copy of the 327,730-byte job (+320 KiB) only in the full build; the "
        "spooler send is held to that difference, since Wine's spooler path takes the same growth for "
        "any job.")
    if idle_difference:
        memory_source += (" Idle, the full build holds %s more private memory than the 3 KiB build: Wine "
                          "reads the exe's sections (not page-aligned in the file) into private memory at "
                          "load, so the job sits there once from the start; the send adds no copy of it."
                          % fmt_kib(statistics.median(idle_difference.values())))
    if all(r == 0 for r in reported):
        return ["4: Wine 8 answers GetProcessMemoryInfo (PROCESS_MEMORY_COUNTERS_EX) for another "
                "process with PrivateUsage 0, so " + memory_source]
    return ["4: GetProcessMemoryInfo answered a nonzero PrivateUsage for the tool; still, " + memory_source]
