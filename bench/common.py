"""What every figure of bench/bench.py shares: the loopback peers that record when the bytes
arrived, the Windows side (bench_helper.exe and the minimal programs under wine), the one clock,
the statistics, the table and the report around it."""
import datetime
import os
import platform
import queue
import socket
import statistics
import subprocess
import sys
import threading
import time

NET_TOOL_ADDR = "127.0.0.2"      # the printer the tool sends to
PRINTER_PORT = 9100
QUEUE = "bench-spool"            # tests/env.d/30-bench.sh
QUEUE_SINK = ("127.0.0.1", 19300)
GOAL_DELIVERY_RATIO = 1.05       # the tool against the minimal Win32 program doing the same
GOAL_LINUX_RATIO = 1.0           # the tool against nc and lp
PAGE_BEGIN = "<!-- bench:begin (written by bench/run.sh) -->"
PAGE_END = "<!-- bench:end -->"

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
        self.answered = False     # the peer answered it (a query, not a job)


class Peer:
    """A TCP listener that takes connections one after another and never answers (a subclass
    may, in received)."""

    def __init__(self, address, port):
        self.address, self.port = address, port
        self.listener = self.listen()
        self.name = "%s:%d" % (address, port)
        self.done = queue.Queue()
        threading.Thread(target=self._serve, daemon=True).start()

    def listen(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((self.address, self.port))
        listener.listen(8)
        return listener

    def received(self, client, connection):
        """Called after each piece of a connection's data has arrived."""

    def ended(self, connection):
        """A connection at its end, kept for next(); False stops the peer."""
        self.done.put(connection)
        return True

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
                    self.received(client, connection)
            if not self.ended(connection):
                return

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


def spawn(argv, stdin=None, stdout="/dev/null", env=None):
    """Starts argv like a shell would (stdin redirected from a file, stdout into a file or
    discarded) and returns (pid, start time); posix_spawn keeps the start as cheap as the shell's."""
    actions = [(os.POSIX_SPAWN_OPEN, 1, stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
    if stdin:
        actions.append((os.POSIX_SPAWN_OPEN, 0, stdin, os.O_RDONLY, 0))
    path = next(os.path.join(d, argv[0]) for d in os.environ["PATH"].split(":")
                if os.access(os.path.join(d, argv[0]), os.X_OK))
    t0 = now()
    pid = os.posix_spawn(path, argv, os.environ if env is None else env, file_actions=actions)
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


# ---- The Linux side of a Wine process ----

class Poller:
    """Calls sample() over and over in a thread, pause seconds apart (none: as fast as it can),
    until stop(). A subclass sets what sample() needs before it starts the thread."""

    def __init__(self, pause=0.0):
        self.pause = pause
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            self.sample()
            if self.pause:
                time.sleep(self.pause)

    def stop(self):
        self.running = False
        self.thread.join()


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise BenchError("/proc/%d/status has no %s" % (pid, field))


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


def ratio_row(results, number, figure, tool_times, ref_times, goal=None, why=None, fmt=fmt_ms):
    """A row of tool against reference times; goal None gives the figure without a goal, and
    why(summary) the reason shown when the goal is missed."""
    s = ratios(tool_times, ref_times)
    tool, ref = summary(tool_times), summary(ref_times)
    met = None if goal is None else s["median"] <= goal
    results.add(number, figure, fmt(tool["median"]), fmt(ref["median"]), "%.2f" % s["median"],
                "%.2f to %.2f; %.2f to %.2f" % (s["min"], s["max"], s["q1"], s["q3"]),
                "-" if goal is None else "<= %.2f" % goal, met, why(s) if why and met is False else None)
    return s


# ---- What the figures share: the builds, the helper, the tool's printer and the queue's sink ----

class Bench:
    def __init__(self, build):
        self.build = os.path.realpath(build)
        self.bench_dir = os.path.join(self.build, "bench")
        self.exe = os.path.join(self.build, "flash.exe")
        self.firmware_file = os.path.join(os.environ["FLASH_SOURCE_DIR"], "res", "firmware.bin")
        with open(self.firmware_file, "rb") as f:
            self.firmware = f.read()
        self.helper = None
        self.tool_printer = None
        self.sink = None
        self.results = Results()
        self.clock = None           # (offset, round trip) of bench_helper's clock from ours
        self.click_handling = 0.0   # the tool's click to accept, less the minimal sender's first call to accept

    def path(self, *parts):
        """A file of the bench's build (BUILD/bench/...), which must exist."""
        path = os.path.join(self.bench_dir, *parts)
        if not os.path.exists(path):
            raise BenchError("missing %s: build the bench targets first" % path)
        return path

    def start(self, figures):
        """Checks that the builds of every figure (its BUILT names) are there, then starts the
        helper and the peers that several figures send to."""
        if not os.path.exists(self.exe):
            raise BenchError("missing %s: build the bench targets first" % self.exe)
        for figure in figures:
            for name in getattr(figure, "BUILT", ()):
                self.path(name)
        self.helper = Helper(self.path("bench_helper.exe"))
        self.tool_printer = Peer(NET_TOOL_ADDR, PRINTER_PORT)
        self.sink = Peer(*QUEUE_SINK)

    def log(self, text):
        print(text, file=sys.stderr, flush=True)

    def prepare(self, network, exe=None):
        pid = self.helper.ask("start " + (exe or self.exe), "READY")[0]
        if network:
            self.helper.ask("net " + NET_TOOL_ADDR, "READY")
        else:
            self.helper.ask("select " + QUEUE, "READY")
        return int(pid)

    def series(self, name, runs, sides, warmup=WARMUP):
        """Runs each of sides (name: function) once per round, for the warm-up and then runs
        rounds, each round starting one side further on; the timed results by side."""
        names = list(sides)
        self.log("%s (%s): %d warm-up, %d timed" % (name, ", ".join(names), warmup, runs))
        out = {side: [] for side in names}
        for i in range(warmup + runs):
            order = names[i % len(names):] + names[:i % len(names)]
            result = {side: sides[side]() for side in order}
            if i >= warmup:
                for side in names:
                    out[side].append(result[side])
                self.log("  run %d: %s" % (i - warmup + 1, result))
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

    def check_clock(self):
        """The click is stamped on bench_helper's clock and the bytes on ours: they must be one clock."""
        offset, round_trip = self.helper.clock_offset()
        if abs(offset) > round_trip / 2 + 0.0001:
            raise BenchError("bench_helper's clock is %.3f ms from ours (round trip %.3f ms): "
                             "Wine's QueryPerformanceCounter does not read CLOCK_MONOTONIC_RAW here"
                             % (offset * 1000, round_trip * 1000))
        self.clock = (offset, round_trip)


# ---- The report ----

def usable_cores():
    """The cores the bench and its runs may use: fewer than the machine's when it is pinned."""
    return len(os.sched_getaffinity(0))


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
    cores = "%d cores" % os.cpu_count()
    if usable_cores() < os.cpu_count():
        cores += " (the bench pinned to %d of them)" % usable_cores()
    return "%s, Linux %s %s; %s, %s, %.0f GiB; %s; CUPS %s" % (
        debian, platform.release(), platform.machine(), cpu, cores, memory, wine, cups)


def report(bench, started, load, figure_notes):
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
    ] + figure_notes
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


def update_page(path, body):
    with open(path) as f:
        text = f.read()
    if PAGE_BEGIN not in text or PAGE_END not in text:
        raise BenchError("%s has no benchmark markers" % path)
    head, rest = text.split(PAGE_BEGIN, 1)
    _, tail = rest.split(PAGE_END, 1)
    with open(path, "w") as f:
        f.write(head + PAGE_BEGIN + "\n" + body + PAGE_END + tail)


def measure(bench, figures):
    """Runs every figure in order (each adds its rows and gives its notes) and writes the report."""
    started = datetime.datetime.now(datetime.timezone.utc)
    load = os.getloadavg()
    bench.start(figures)
    bench.check_clock()
    notes = []
    for figure in figures:
        notes += figure.measure(bench)
    bench.helper.close()
    return report(bench, started, load + os.getloadavg(), notes)


def main(usage, figures):
    args = sys.argv[1:]
    page = None
    if "--page" in args:
        i = args.index("--page")
        page = args[i + 1]
        del args[i:i + 2]
    if len(args) != 1 or RUNS < 1:
        print(usage, file=sys.stderr)
        return 2
    try:
        bench = Bench(args[0])
        body = measure(bench, figures)
    except BenchError as e:
        print("bench: " + str(e), file=sys.stderr)
        return 1
    out = os.path.join(bench.build, "bench.md")
    with open(out, "w") as f:
        f.write("# Benchmarks\n\n" + body)
    print(body)
    print("Written to %s" % out)
    if page:
        update_page(page, body)
        print("Benchmarks page updated: %s" % page)
    return 0
