#!/usr/bin/env python3
"""Measures the tool against the minimal Win32 programs that do the same work under the same Wine,
and against what a Linux user would use instead (nc, lp), side by side in one run.

Runs inside the test environment (scripts/testenv.sh): its Xvfb, Wine prefix, private cupsd and
loopback-only network. The loopback peers and the clock of every delivery live here, on the
Linux side; bench_helper.exe (started through wine) drives the tool's dialog and answers what
only the Windows side can see. Every figure is repeated, and its median and spread are written
as a Markdown table to BUILD/bench.md (and, with --readme, into the README between markers).

Usage: bench.py BUILD_DIR [--readme README.md]
Environment: BENCH_RUNS (default 20) for every figure, BENCH_WAIT_RUNS (default 10) for the
60-second wait (a minute each), BENCH_WARMUP (default 2) untimed runs before each timed series.
"""
import datetime
import os
import platform
import queue
import re
import socket
import statistics
import subprocess
import sys
import threading
import time

NET_TOOL_ADDR = "127.0.0.2"      # the printer the tool sends to
NET_REF_ADDR = "127.0.0.3"       # the printer nc sends to
NET_MINIMAL_ADDR = "127.0.0.50"  # the printer the minimal Win32 sender sends to
NET_TOOL_SEND_ADDR = "127.0.0.51"  # the printer the minimal sender sending as the tool sends to
PRINTER_PORT = 9100
QUEUE = "bench-spool"            # tests/env.d/30-bench.sh
QUEUE_SINK = ("127.0.0.1", 19300)
GOAL_DELIVERY_RATIO = 1.05       # the tool against the minimal Win32 program doing the same
GOAL_STARTUP_RATIO = 1.2
GOAL_LINUX_RATIO = 1.0           # the tool against nc and lp
GOAL_NETWORK_MEMORY_BYTES = 64 * 1024    # growth of a network send over idle
GOAL_SPOOLER_MEMORY_BYTES = 16 * 1024    # growth of a spooler send, less that of the 3 KiB job
GOAL_WAIT_SECONDS = (60.0, 61.5)
GOAL_SIZE_BYTES = 32 * 1024
README_BEGIN = "<!-- bench:begin (written by bench/run.sh) -->"
README_END = "<!-- bench:end -->"

RUNS = int(os.environ.get("BENCH_RUNS", "20"))
WAIT_RUNS = int(os.environ.get("BENCH_WAIT_RUNS", "10"))
WARMUP = int(os.environ.get("BENCH_WARMUP", "2"))


class BenchError(Exception):
    pass


def now():
    """Seconds on CLOCK_MONOTONIC_RAW, the clock Wine's QueryPerformanceCounter reads."""
    return time.clock_gettime(time.CLOCK_MONOTONIC_RAW)


# ---- Loopback peers: printers and queue sinks that record when the bytes arrived ----

class Connection:
    def __init__(self, accepted):
        self.accepted = accepted
        self.last_data = None     # monotonic time of the recv that brought the last byte
        self.eof = None           # monotonic time of the recv that saw the client's end
        self.data = bytearray()


class Peer:
    """A TCP listener that takes connections one after another and never answers."""

    def __init__(self, address, port):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((address, port))
        self.listener.listen(8)
        self.name = "%s:%d" % (address, port)
        self.done = queue.Queue()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            connection = Connection(now())
            with client:
                while True:
                    chunk = client.recv(1 << 16)
                    t = now()
                    if not chunk:
                        connection.eof = t
                        break
                    connection.data += chunk
                    connection.last_data = t
            self.done.put(connection)

    def next(self, timeout=60):
        try:
            return self.done.get(timeout=timeout)
        except queue.Empty:
            raise BenchError("no connection ended at %s within %d s" % (self.name, timeout))

    def drain(self):
        while not self.done.empty():
            self.done.get()


def checked(connection, payload, what):
    if bytes(connection.data) != payload:
        raise BenchError("%s delivered %d bytes that differ from the firmware job (%d bytes)"
                         % (what, len(connection.data), len(payload)))
    return connection


# ---- The Windows side ----

class Helper:
    """bench_helper.exe under wine: one command line in, one answer line out."""

    def __init__(self, exe):
        self.process = subprocess.Popen(["wine", exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.expect("HELLO", 60)

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.strip())
        self.lines.put(None)

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def expect(self, word, timeout=60):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise BenchError("bench_helper gave no answer within %d s (waiting for %s)" % (timeout, word))
        if line is None:
            raise BenchError("bench_helper ended (waiting for %s)" % word)
        if not line.startswith(word):
            raise BenchError("bench_helper: expected %s, got: %s" % (word, line))
        return line.split()[1:]

    def ask(self, command, word, timeout=60):
        self.send(command)
        return self.expect(word, timeout)

    def clock_offset(self, tries=20):
        """How far bench_helper's clock is from ours, and the round trip that bounds the reading:
        the reading with the shortest round trip of several."""
        best = None
        for _ in range(tries):
            before = now()
            theirs = float(self.ask("clock", "CLOCK")[0]) / 1000
            after = now()
            reading = (theirs - (before + after) / 2, after - before)
            if best is None or reading[1] < best[1]:
                best = reading
        return best

    def click(self):
        """Presses "&Send Firmware"; the time (our clock) at which the click was posted."""
        self.send("click")
        return float(self.expect("CLICKED")[0]) / 1000

    def close(self):
        try:
            self.send("quit")
        except OSError:
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()


def spawn(argv, stdin=None):
    """Starts argv like a shell would (stdin redirected from a file, stdout discarded) and
    returns (pid, start time); posix_spawn keeps the start as cheap as the shell's."""
    actions = [(os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)]
    if stdin:
        actions.append((os.POSIX_SPAWN_OPEN, 0, stdin, os.O_RDONLY, 0))
    path = next(os.path.join(d, argv[0]) for d in os.environ["PATH"].split(":")
                if os.access(os.path.join(d, argv[0]), os.X_OK))
    t0 = now()
    pid = os.posix_spawn(path, argv, os.environ, file_actions=actions)
    return pid, t0


def reap(pid, what):
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise BenchError("%s exited with %d" % (what, os.waitstatus_to_exitcode(status)))


def wait_queue_idle(timeout=60):
    end = now() + timeout
    while now() < end:
        out = subprocess.run(["lpstat", "-o", QUEUE], capture_output=True, text=True).stdout
        if not out.strip():
            return
        time.sleep(0.05)
    raise BenchError("queue %s still has jobs after %d s" % (QUEUE, timeout))


def run_minimal(exe, *args):
    """Runs one of the minimal Win32 delivery programs under wine: started, its job read, it waits
    for our word as the prepared tool waits for its click. The time of its first call, and the
    lines it printed before that answer."""
    process = subprocess.Popen(["wine", exe] + list(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    ready = process.stdout.readline().strip()
    if ready == "READY":
        process.stdin.write("go\n")
        process.stdin.flush()
    try:
        out, err = process.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
    lines = out.strip().splitlines()
    words = lines[-1].split() if lines else []
    if ready != "READY" or process.returncode != 0 or len(words) != 2 or words[0] != "FIRST":
        raise BenchError("%s %s: exit %s: %s %s %s" % (os.path.basename(exe), " ".join(args), process.returncode,
                                                     ready, out.strip(), err.strip()[-300:]))
    return float(words[1]) / 1000, lines[:-1]


# ---- Memory of the tool's Unix process (Wine answers 0 private bytes for another process) ----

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


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise BenchError("/proc/%d/status has no %s" % (pid, field))


def reset_peak(pid):
    # "5" resets the peak resident set size (VmHWM) to the current one.
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


class AnonSampler:
    """Reads RssAnon (private resident memory) of a process as fast as it can, in a thread."""

    def __init__(self, pid):
        self.pid = pid
        self.peak_kb = 0
        self.samples = 0
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            self.peak_kb = max(self.peak_kb, status_kb(self.pid, "RssAnon"))
            self.samples += 1

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak_kb * 1024


# ---- Statistics and the table ----

def summary(values):
    values = sorted(values)
    q = statistics.quantiles(values, n=4, method="inclusive") if len(values) > 1 else [values[0]] * 3
    return {"median": statistics.median(values), "min": values[0], "max": values[-1], "q1": q[0], "q3": q[2],
            "n": len(values)}


def fmt_ms(seconds):
    return "%.1f ms" % (seconds * 1000)


def fmt_kib(nbytes):
    return "%+.1f KiB" % (nbytes / 1024)


class Results:
    def __init__(self):
        self.rows = []

    def add(self, number, figure, tool, reference, value, spread, goal, met, why=None):
        """met: True, False (then why, the measured reason, goes beside it) or None for a figure
        given without a goal."""
        verdict = "-" if met is None else "yes" if met else "**no**" + (": " + why if why else "")
        self.rows.append((number, figure, tool, reference, value, spread, goal, verdict))

    def table(self):
        head = ("#", "Figure", "Tool (median)", "Reference (median)", "Ratio / value (median)",
                "Spread (min to max; IQR)", "Goal", "Met")
        lines = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
        lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in self.rows]
        return "\n".join(lines)


def ratios(tool_times, ref_times):
    """Run by run, tool / reference, summarised."""
    return summary([t / r for t, r in zip(tool_times, ref_times)])


def ratio_row(results, number, figure, tool_times, ref_times, goal=None, why=None):
    """A row of tool against reference times; goal None gives the figure without a goal, and
    why(summary) the reason shown when the goal is missed."""
    s = ratios(tool_times, ref_times)
    tool, ref = summary(tool_times), summary(ref_times)
    met = None if goal is None else s["median"] <= goal
    results.add(number, figure, fmt_ms(tool["median"]), fmt_ms(ref["median"]), "%.2f" % s["median"],
                "%.2f to %.2f; %.2f to %.2f" % (s["min"], s["max"], s["q1"], s["q3"]),
                "-" if goal is None else "<= %.2f" % goal, met, why(s) if why and met is False else None)
    return s


# ---- The figures ----

class Bench:
    def __init__(self, build):
        self.build = os.path.realpath(build)
        bench_dir = os.path.join(self.build, "bench")
        self.exe = os.path.join(self.build, "flash.exe")
        self.minimal = os.path.join(bench_dir, "minimal_dialog.exe")
        self.minimal_imports = os.path.join(bench_dir, "minimal_dialog_imports.exe")
        self.minimal_rawprint = os.path.join(bench_dir, "minimal_rawprint.exe")
        self.minimal_sender = os.path.join(bench_dir, "minimal_sender.exe")
        self.minimal_tool_send = os.path.join(bench_dir, "minimal_sender_tool_send.exe")
        self.nofw = os.path.join(bench_dir, "nofw", "flash.exe")
        self.small = os.path.join(bench_dir, "smalljob", "flash.exe")
        with open(os.path.join(bench_dir, "smalljob", "job.bin"), "rb") as f:
            self.small_job = f.read()
        self.firmware_file = os.path.join(os.environ["FLASH_SOURCE_DIR"], "res", "firmware.bin")
        with open(self.firmware_file, "rb") as f:
            self.firmware = f.read()
        for path in (self.exe, self.minimal, self.minimal_imports, self.minimal_rawprint, self.minimal_sender,
                     self.minimal_tool_send, self.nofw, self.small):
            if not os.path.exists(path):
                raise BenchError("missing %s: build the bench targets first" % path)
        self.helper = Helper(os.path.join(bench_dir, "bench_helper.exe"))
        self.tool_printer = Peer(NET_TOOL_ADDR, PRINTER_PORT)
        self.ref_printer = Peer(NET_REF_ADDR, PRINTER_PORT)
        self.minimal_printer = Peer(NET_MINIMAL_ADDR, PRINTER_PORT)
        self.tool_send_printer = Peer(NET_TOOL_SEND_ADDR, PRINTER_PORT)
        self.sink = Peer(*QUEUE_SINK)
        self.results = Results()
        self.idle_difference = {}   # idle private bytes, full build less the 3 KiB build, by transport
        self.clock = None           # (offset, round trip) of bench_helper's clock from ours
        self.network_split = None   # medians (to the connection accepted, accepted to EOF), by side
        self.tool_send = None       # the minimal sender's send as the tool's: (piece, limit, calls) as text
        self.click_handling = 0.0   # the tool's click to accept, less the minimal sender's first call to accept

    def log(self, text):
        print(text, file=sys.stderr, flush=True)

    def prepare(self, network, exe=None):
        pid = self.helper.ask("start " + (exe or self.exe), "READY")[0]
        if network:
            self.helper.ask("net " + NET_TOOL_ADDR, "READY")
        else:
            self.helper.ask("select " + QUEUE, "READY")
        return int(pid)

    def series(self, name, runs, sides):
        """Runs each of sides (name: function) once per round, for the warm-up and then runs
        rounds, each round starting one side further on; the timed results by side."""
        names = list(sides)
        self.log("%s (%s): %d warm-up, %d timed" % (name, ", ".join(names), WARMUP, runs))
        out = {side: [] for side in names}
        for i in range(WARMUP + runs):
            order = names[i % len(names):] + names[:i % len(names)]
            result = {side: sides[side]() for side in order}
            if i >= WARMUP:
                for side in names:
                    out[side].append(result[side])
                self.log("  run %d: %s" % (i - WARMUP + 1, result))
        return out

    def tool_delivery(self, network, printer, what):
        """A fresh tool, prepared, sends the firmware: the connection its printer saw and the time
        of the click. The tool is killed once it is in its wait."""
        self.prepare(network)
        printer.drain()
        clicked = self.helper.click()
        connection = checked(printer.next(), self.firmware, what)
        self.helper.ask("busy", "BUSY")
        self.helper.ask("kill", "KILLED")
        return connection, clicked

    # 1. Network: click (or first call, or start) to EOF at the printer, and the peer's accept to
    # EOF. Each side gives (start to EOF, start to accept).
    def network_tool(self):
        connection, clicked = self.tool_delivery(True, self.tool_printer, "the tool")
        return connection.eof - clicked, connection.accepted - clicked

    def network_minimal(self, exe=None, address=NET_MINIMAL_ADDR, printer=None, what="the minimal sender"):
        printer = printer or self.minimal_printer
        printer.drain()
        first, said = run_minimal(exe or self.minimal_sender, address, self.firmware_file)
        connection = checked(printer.next(), self.firmware, what)
        return (connection.eof - first, connection.accepted - first), said

    def network_plain(self):
        return self.network_minimal()[0]

    def network_tool_send(self):
        times, said = self.network_minimal(self.minimal_tool_send, NET_TOOL_SEND_ADDR, self.tool_send_printer,
                                           "the minimal sender sending as the tool")
        words = said[-1].split() if said else []
        if len(words) != 4 or words[0] != "TOOLSEND":
            raise BenchError("minimal_sender_tool_send did not say how it sent: %s" % said)
        calls, piece, limit = map(int, words[1:])
        self.tool_send = "%d KiB" % (piece // 1024), "%d s" % limit, \
            "%d send calls for the %s-byte job" % (calls, format(len(self.firmware), ","))
        return times

    def network_nc(self):
        self.ref_printer.drain()
        pid, t0 = spawn(["nc", "-N", NET_REF_ADDR, str(PRINTER_PORT)], stdin=self.firmware_file)
        connection = checked(self.ref_printer.next(), self.firmware, "nc")
        reap(pid, "nc")
        return connection.eof - t0, connection.accepted - t0

    # 2. Spooler: click (or first call, or start) to the last byte at the queue's sink.
    def spool_tool(self):
        connection, clicked = self.tool_delivery(False, self.sink, "the tool's job")
        wait_queue_idle()
        return connection.last_data - clicked

    def spool_minimal(self):
        self.sink.drain()
        first, _ = run_minimal(self.minimal_rawprint, QUEUE, self.firmware_file)
        connection = checked(self.sink.next(), self.firmware, "the minimal RAW print's job")
        wait_queue_idle()
        return connection.last_data - first

    def spool_lp(self):
        self.sink.drain()
        pid, t0 = spawn(["lp", "-d", QUEUE, "-o", "raw", self.firmware_file])
        connection = checked(self.sink.next(), self.firmware, "lp's job")
        reap(pid, "lp")
        wait_queue_idle()
        return connection.last_data - t0

    # 3. Start-up: process start to the dialog shown (with its printer list), against minimal dialogs.
    def startup(self, exe, with_list):
        return float(self.helper.ask("startup %s %d" % (exe, with_list), "STARTUP")[0]) / 1000

    def startup_tool(self):
        return self.startup(self.exe, 1)

    # 4. Memory: peak private bytes during a firmware send against the same figure idle.
    def memory_run(self, network, exe, payload):
        self.prepare(network, exe)
        pid = unix_pid_of("Z:" + exe.replace("/", "\\"))
        reported = int(self.helper.ask("memidle 50", "MEM")[0])
        time.sleep(0.3)
        printer = self.tool_printer if network else self.sink
        printer.drain()
        reset_peak(pid)
        sampler = AnonSampler(pid)
        time.sleep(0.3)
        idle_anon = sampler.stop()
        idle_hwm = status_kb(pid, "VmHWM") * 1024
        reset_peak(pid)
        sampler = AnonSampler(pid)
        self.helper.click()
        checked(printer.next(), payload, "the tool")
        self.helper.ask("busy", "BUSY")
        send_anon = sampler.stop()
        send_hwm = status_kb(pid, "VmHWM") * 1024
        self.helper.ask("kill", "KILLED")
        if not network:
            wait_queue_idle()
        return send_anon - idle_anon, send_hwm - idle_hwm, idle_anon, reported

    def memory(self, number, network, label):
        """One row: the send's growth over idle, and that less the 3 KiB job's growth, run for run.
        The network send is held to its growth, the spooler send (whose spooler path grows by the
        same amount whatever the job) to the part the job's size adds."""
        runs = self.series("memory (%s send; the 3 KiB job as control)" % label, RUNS,
                           {"full": lambda: self.memory_run(network, self.exe, self.firmware),
                            "3 KiB": lambda: self.memory_run(network, self.small, self.small_job)})
        full, small = runs["full"], runs["3 KiB"]
        anon, hwm, idle = (summary([r[i] for r in full]) for i in range(3))
        small_anon, small_hwm, small_idle = (summary([r[i] for r in small]) for i in range(3))
        self.idle_difference[label] = idle["median"] - small_idle["median"]
        own = summary([f[0] - c[0] for f, c in zip(full, small)])
        if network:
            figure, judged, goal = "growth over idle", anon, GOAL_NETWORK_MEMORY_BYTES
        else:
            figure, judged, goal = "growth over idle, less the 3 KiB job's", own, GOAL_SPOOLER_MEMORY_BYTES
        self.results.add(number, "Memory, %s send: peak private bytes (RssAnon) during the send, %s"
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

    # 5. Size without the firmware resource.
    def size(self, number):
        nofw = os.path.getsize(self.nofw)
        full = os.path.getsize(self.exe)
        self.results.add(number, "Size: the exe built without the firmware resource", "%d bytes" % nofw,
                         "with it: %d bytes (+%d)" % (full, full - nofw), "%.1f KiB" % (nofw / 1024),
                         "one build (the size does not vary)", "<= 32 KiB", nofw <= GOAL_SIZE_BYTES)
        return nofw, full

    # 6. The wait: the click to the face shown, and what the bar did.
    def wait_run(self):
        self.prepare(network=True)
        self.tool_printer.drain()
        answer = self.helper.ask("wait", "WAIT", timeout=180)
        checked(self.tool_printer.next(), self.firmware, "the tool")
        self.helper.ask("kill", "KILLED")
        return (float(answer[0]),) + tuple(map(int, answer[1:4]))

    def wait(self, number, count):
        self.log("the wait: %d timed runs of about 61 s" % count)
        runs = []
        for i in range(count):
            runs.append(self.wait_run())
            self.log("  run %d: %.3f s, range %d..%d, position %d" % ((i + 1,) + runs[-1]))
        s = summary([r[0] for r in runs])
        bars = sorted(set("range %d..%d, position %d" % r[1:4] for r in runs))
        all_good = all(r[1:4] == (0, 600, 600) for r in runs)
        low, high = GOAL_WAIT_SECONDS
        met = low <= s["min"] and s["max"] <= high and all_good
        over = (s["median"] - 60.0) / 600 * 1000
        self.results.add(number, "The wait, under Wine's default theme: the click to the smiling face",
                         "%.3f s" % s["median"], "; ".join(bars), "%.3f s" % s["median"],
                         "%.3f to %.3f s; %.3f to %.3f s" % (s["min"], s["max"], s["q1"], s["q3"]),
                         "%.1f to %.1f s, every run; 0..600 reaching 600" % (low, high), met,
                         "%.2f ms over 100 ms a step (of 600)" % over if all_good else "the bar: " + "; ".join(bars))
        return s

    def check_clock(self):
        """The click is stamped on bench_helper's clock and the bytes on ours: they must be one clock."""
        offset, round_trip = self.helper.clock_offset()
        if abs(offset) > round_trip / 2 + 0.0001:
            raise BenchError("bench_helper's clock is %.3f ms from ours (round trip %.3f ms): "
                             "Wine's QueryPerformanceCounter does not read CLOCK_MONOTONIC_RAW here"
                             % (offset * 1000, round_trip * 1000))
        self.clock = (offset, round_trip)

    def network(self):
        runs = self.series("network", RUNS, {"tool": self.network_tool, "minimal": self.network_plain,
                                             "tool send": self.network_tool_send, "nc": self.network_nc})
        whole = {side: [r[0] for r in runs[side]] for side in runs}
        moving = {side: [r[0] - r[1] for r in runs[side]] for side in runs}
        self.network_split = {side: (summary([r[1] for r in runs[side]])["median"], summary(moving[side])["median"])
                              for side in runs}
        # What the tool's send (its time limit and pieces) costs under Wine, and the tool against a
        # sender that sends so too: the reason given when the tool misses against the plain sender.
        send_cost = ratios(moving["tool send"], moving["minimal"])
        against_send = ratios(moving["tool"], moving["tool send"])
        piece, limit, calls = self.tool_send
        plain = summary(moving["minimal"])
        spread_ms = (plain["q3"] - plain["q1"]) * 1000

        def network_reason(_):
            # Names the send as the cause only when the sender that sends so is measured slower.
            sender = "the minimal sender with the tool's send limit and %s pieces (%s)" % (piece, calls)
            if send_cost["median"] >= 1.0:
                return ("the tool's send: %s takes %.2f times the plain one's time (median, 1d); against it the "
                        "tool is %.2f (1e)" % (sender, send_cost["median"], against_send["median"]))
            return ("not the tool's send: %s takes %.2f times the plain one's time (median, 1d); against it the tool "
                    "is %.2f (1e); the plain sender's own span varies by %.2f ms between runs (interquartile range)"
                    % (sender, send_cost["median"], against_send["median"], spread_ms))
        ratio_row(self.results, "1a", "Network delivery, the payload's span: the peer's accept to EOF, "
                  "against the minimal Win32 sender (accept to EOF)", moving["tool"], moving["minimal"],
                  GOAL_DELIVERY_RATIO, network_reason)
        ratio_row(self.results, "1b", "Network delivery, the whole span: the click to EOF, including the "
                  "dialog's handling of the click, against the minimal Win32 sender (first call to EOF)",
                  whole["tool"], whole["minimal"])
        minimal_nc = ratios(whole["minimal"], whole["nc"])
        (tool_accept, _), (minimal_accept, _) = self.network_split["tool"], self.network_split["minimal"]
        self.click_handling = tool_accept - minimal_accept
        ratio_row(self.results, "1c", "Network delivery, what a Linux user would compare against: the click "
                  "to EOF, against `nc -N` (start to EOF)", whole["tool"], whole["nc"], GOAL_LINUX_RATIO,
                  lambda s: "the minimal Win32 sender, timed from its first call as nc is from its process "
                  "start, takes %.2f times nc's time (median); what the tool adds is the dialog's handling of "
                  "the click: %.2f ms from the click to the peer's accept, against %.2f ms from the minimal "
                  "sender's first call"
                  % (minimal_nc["median"], tool_accept * 1000, minimal_accept * 1000))
        ratio_row(self.results, "1d", "Network delivery, what the tool's send costs under Wine: the minimal "
                  "sender with the tool's send limit (SO_SNDTIMEO of %s after connect) and %s pieces (%s), "
                  "against the plain minimal sender, accept to EOF" % (limit, piece, calls),
                  moving["tool send"], moving["minimal"])
        ratio_row(self.results, "1e", "Network delivery, the payload's span as 1a, against the minimal sender "
                  "with the tool's send limit and pieces (accept to EOF)", moving["tool"], moving["tool send"])
        ratio_row(self.results, "1f", "Network delivery, the whole span as 1b, including the dialog's handling "
                  "of the click, against the minimal sender with the tool's send limit and pieces (first call "
                  "to EOF)", whole["tool"], whole["tool send"])

    def spooler(self):
        runs = self.series("spooler", RUNS, {"tool": self.spool_tool, "minimal": self.spool_minimal,
                                             "lp": self.spool_lp})
        spread = summary(runs["minimal"])
        longer = summary([t - m for t, m in zip(runs["tool"], runs["minimal"])])
        ratio_row(self.results, "2a", "Spooler delivery: the click to the last byte at the raw queue's sink, "
                  "against the minimal Win32 RAW print (first call to the last byte)", runs["tool"],
                  runs["minimal"], GOAL_DELIVERY_RATIO,
                  lambda s: "the tool's span is %.2f ms longer (median of the run-by-run differences), about "
                  "what the dialog's handling of the click takes before the first call (%.2f ms on the "
                  "network path, 1b); the spooler's own time varies by %.1f ms between runs (the minimal "
                  "print's interquartile range)" % (longer["median"] * 1000, self.click_handling * 1000,
                                                    (spread["q3"] - spread["q1"]) * 1000))
        minimal_lp = ratios(runs["minimal"], runs["lp"])
        ratio_row(self.results, "2b", "Spooler delivery, what a Linux user would compare against: the click "
                  "to the last byte, against `lp -d Q -o raw` (start to the last byte)", runs["tool"], runs["lp"],
                  GOAL_LINUX_RATIO,
                  lambda s: "Wine's spooler path (the spool file handed to CUPS at EndDocPrinter): the minimal "
                  "Win32 RAW print takes %.2f times lp's time (median)" % minimal_lp["median"])

    def startup_figures(self):
        runs = self.series("start-up", RUNS, {"tool": self.startup_tool,
                                              "imports": lambda: self.startup(self.minimal_imports, 0),
                                              "plain": lambda: self.startup(self.minimal, 0)})
        ratio_row(self.results, "3a", "Start-up: process start to the dialog shown with its printer list, "
                  "against the minimal dialog importing the tool's DLLs", runs["tool"], runs["imports"],
                  GOAL_STARTUP_RATIO)
        loading = ratios(runs["imports"], runs["plain"])
        ratio_row(self.results, "3b", "Start-up, as 3a, against the minimal dialog importing only USER32 and "
                  "KERNEL32", runs["tool"], runs["plain"], GOAL_STARTUP_RATIO,
                  lambda s: "loading Wine's COMCTL32, GDI32, UxTheme, WINSPOOL and WSOCK32: the minimal dialog "
                  "importing them takes %.2f times the plain one's time (median); the rest is 3a" % loading["median"])

    def run(self):
        started = datetime.datetime.now(datetime.timezone.utc)
        load = os.getloadavg()
        self.check_clock()
        self.network()
        self.spooler()
        self.startup_figures()
        reported = self.memory(4, True, "network") + self.memory("4b", False, "spooler")
        nofw, full = self.size(5)
        wait = self.wait(6, WAIT_RUNS) if WAIT_RUNS > 0 else None
        self.helper.close()
        return started, load + os.getloadavg(), reported, wait, nofw, full


def machine():
    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        memory = int(f.readline().split()[1]) / 1048576
    debian = "Debian %s" % open("/etc/debian_version").read().strip() if os.path.exists("/etc/debian_version") else ""
    wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    cups = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "cups-daemon"], capture_output=True,
                          text=True).stdout.strip() or "unknown"
    return "%s, Linux %s %s; %s, %d cores, %.0f GiB; %s; CUPS %s" % (
        debian, platform.release(), platform.machine(), cpu, os.cpu_count(), memory, wine, cups)


def report(bench, started, load, reported, wait, nofw, full):
    split = {side: tuple(1000 * x for x in bench.network_split[side]) for side in ("tool", "minimal", "tool send", "nc")}
    notes = [
        "Every figure comes from one run of `bench/run.sh`: the tool and its references side by side, one "
        "run of each per round, each round starting with the next side; %d untimed warm-up rounds precede "
        "each series, so every side starts with warm caches (Wine's DLLs, the exes, nc, lp and the firmware "
        "file in the page cache, the spooler's queue already copied into the prefix). Ratios are taken run "
        "by run (tool / reference) and then summarised: median, min to max, and the interquartile range. "
        "A goal is met when the median meets it (the wait: every run)." % WARMUP,
        "The references: the minimal Win32 programs (`bench/minimal_*.cpp`) do the same work as the tool "
        "with only the calls it needs, built with the same compiler, flags and static link and run under "
        "the same Wine, so the ratio against them is what the tool itself controls. `nc` and `lp` are what "
        "a Linux user would compare against; those ratios also measure Wine's own costs (its socket "
        "layer, its spooler path, loading its DLLs), which the minimal programs pay as well.",
        "1: one clock, Linux `CLOCK_MONOTONIC_RAW`, which Wine's QueryPerformanceCounter also reads "
        "(checked at the start: bench_helper's clock is %.3f ms from the driver's, read within a %.3f ms "
        "round trip). The peers are Python listeners on %s:9100 (tool), %s:9100 (minimal sender), %s:9100 "
        "(the minimal sender sending as the tool) and %s:9100 (nc); every job is checked byte for byte. The tool is started and prepared beforehand "
        "(network mode, host typed); its time starts when bench_helper posts BM_CLICK to \"&Send Firmware\" "
        "and includes the message's way into the tool, the button's own handling (focus, pressed and "
        "released states drawn), reading the host box, the name lookup, connect, send and close. The "
        "minimal sender (`bench/minimal_sender.cpp`: WSAStartup first, then timed from gethostbyname, "
        "socket, connect, one send, closesocket) reads the job from res/firmware.bin, says it is ready and "
        "makes its first call on the driver's word, as the prepared tool waits for its click. "
        "`minimal_sender_tool_send` is the same source built with MINIMAL_TOOL_SEND: after connect it sets "
        "the tool's send time limit (SO_SNDTIMEO) and sends the job in pieces of at most the tool's piece "
        "size, as the tool's send does so that a printer that reads slowly but steadily is not cut off by "
        "the limit (Wine and Windows time a send call as a whole); both values are linked in from "
        "src/flash.cpp, which brings the tool's DLLs into that program too, loaded before its first call. "
        "nc's time starts at its `posix_spawn` (stdin opened from res/firmware.bin as the shell "
        "would) and includes process start, dynamic linking, the lookup, connect, reading the file and "
        "writing it. Medians of the two halves, up to the peer's accept and from there to EOF: the tool "
        "%.2f + %.2f ms, the minimal sender %.2f + %.2f ms, the minimal sender sending as the tool %.2f + "
        "%.2f ms, nc %.2f + %.2f ms."
        % ((bench.clock[0] * 1000, bench.clock[1] * 1000, NET_TOOL_ADDR, NET_MINIMAL_ADDR, NET_TOOL_SEND_ADDR,
            NET_REF_ADDR) + split["tool"] + split["minimal"] + split["tool send"] + split["nc"]),
        "2: the queue `%s` is raw (`-m raw`) into a Python sink on %s:%d; the end is the sink's recv that "
        "brought the last byte, and the tool's time starts at the posted click as in 1. The minimal RAW "
        "print (`bench/minimal_rawprint.cpp`: OpenPrinterA, StartDocPrinterA \"RAW\", StartPagePrinter, one "
        "WritePrinter, EndPagePrinter, EndDocPrinter, ClosePrinter) is started the same way and timed from "
        "OpenPrinterA; lp from its "
        "`posix_spawn`. The Win32 path: WritePrinter into Wine's spool file, then EndDocPrinter hands it to "
        "the private cupsd; lp's path: the file over IPP to the same cupsd. All then wait for the same "
        "scheduler and socket backend; the queue is idle before each run." % ((QUEUE,) + QUEUE_SINK),
        "3: timed inside bench_helper (QueryPerformanceCounter) from CreateProcess to a visible dialog of "
        "the new process, polled every millisecond; for the tool the printer list must also hold its items "
        "(it is filled before the dialog is shown). The minimal dialog (bench/minimal_dialog.cpp) has the "
        "same template size, style and font and one button; `minimal_dialog_imports` is the same dialog "
        "built to import (without calling) the DLLs the tool imports (COMCTL32, GDI32, UxTheme, WINSPOOL, "
        "WSOCK32), so against it what is left is the tool's own start-up work.",
    ]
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
    if bench.idle_difference:
        memory_source += (" Idle, the full build holds %s more private memory than the 3 KiB build: Wine "
                          "reads the exe's sections (not page-aligned in the file) into private memory at "
                          "load, so the job sits there once from the start; the send adds no copy of it."
                          % fmt_kib(statistics.median(bench.idle_difference.values())))
    if all(r == 0 for r in reported):
        notes.append("4: Wine 8 answers GetProcessMemoryInfo (PROCESS_MEMORY_COUNTERS_EX) for another "
                     "process with PrivateUsage 0, so " + memory_source)
    else:
        notes.append("4: GetProcessMemoryInfo answered a nonzero PrivateUsage for the tool; still, "
                     + memory_source)
    notes.append("5: `bench_flash_nofw` is the tool built from the same sources with `FLASH_NO_FIRMWARE` "
                 "(no resource FILE/1009); the full exe is %d bytes larger." % (full - nofw))
    if wait:
        notes.append("6: under the prefix's own theme (Wine's default, \"Light\"; nothing is changed for the "
                     "bench), timed inside bench_helper from the posted click on \"&Send Firmware\" (network "
                     "mode, a loopback peer) to the moment \"E&xit\" is enabled again, which the tool does "
                     "right after setting the face (then checked: IDC_FACE holds the bitmap), polled every "
                     "millisecond through the window manager; nothing is sent to the tool during the wait, "
                     "since it answers messages only between two ticks. The bar's range and position are "
                     "read with PBM_GETRANGE / PBM_GETPOS at the end.")
    else:
        notes.append("6: skipped (BENCH_WAIT_RUNS=0).")
    lines = [
        "Measured %s on %s." % (started.strftime("%Y-%m-%d %H:%M UTC"), machine()),
        "The machine is shared: load average (1, 5, 15 min) %.2f, %.2f, %.2f at the start and %.2f, %.2f, "
        "%.2f at the end; other work on it is not controlled." % load,
        "Runs per figure: %d (the wait: %d)." % (RUNS, WAIT_RUNS),
        "",
        bench.results.table(),
        "",
        "Notes:",
        "",
    ]
    lines += ["- " + n for n in notes]
    return "\n".join(lines) + "\n"


def update_readme(path, body):
    with open(path) as f:
        text = f.read()
    if README_BEGIN not in text or README_END not in text:
        raise BenchError("%s has no benchmark markers" % path)
    head, rest = text.split(README_BEGIN, 1)
    _, tail = rest.split(README_END, 1)
    with open(path, "w") as f:
        f.write(head + README_BEGIN + "\n" + body + README_END + tail)


def main():
    args = sys.argv[1:]
    readme = None
    if "--readme" in args:
        i = args.index("--readme")
        readme = args[i + 1]
        del args[i:i + 2]
    if len(args) != 1 or RUNS < 1:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        bench = Bench(args[0])
        body = report(bench, *bench.run())
    except BenchError as e:
        print("bench: " + str(e), file=sys.stderr)
        return 1
    out = os.path.join(bench.build, "bench.md")
    with open(out, "w") as f:
        f.write("# Benchmarks\n\n" + body)
    print(body)
    print("Written to %s" % out)
    if readme:
        update_readme(readme, body)
        print("README section updated: %s" % readme)
    return 0


if __name__ == "__main__":
    sys.exit(main())
