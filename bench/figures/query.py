"""11. The query: `wine flash.exe /query /host H` asks the printer over PJL (TCP 9100) and SNMP
(UDP 161) side by side. What the query adds after the printer's answer, with answers ended by a
form feed (11a) and by ESC (11b); a printer that answers both ways against the same one asked
over PJL alone (11c); and a host that answers neither, against the PJL limit (11d). The exe's
size without its job is figure 5."""
import os
import queue
import select
import signal
import socket
import struct
import threading

from common import RUNS, WAIT_RUNS, BenchError, Peer, PRINTER_PORT, fmt_ms, now, ratio_row, spawn, summary
from pjl_printer import PACKET_OUTGOING, PjlPrinter, arrival, loopback_watch

GOAL_ADDED_SECONDS = 0.020       # from the printer's first answer byte to the tool's exit
GOAL_BOTH_RATIO = 1.05           # PJL and SNMP side by side, against PJL alone
PJL_LIMIT_SECONDS = 10.0         # the query's limit
GOAL_SILENT_SECONDS = 10.2       # a host that answers neither: the limit and no more, every run

FF_ADDR = "127.0.0.70"           # answers at once, each answer ended by a form feed; port 161 closed
ESC_ADDR = "127.0.0.71"          # the same, each answer ended by ESC
# A PJL printer of the bench's own on port 9100 beside the environment's snmpd agent on 161
# (tests/env.d/60-snmp-agents.sh, profile hp-datecode), and a listener that never answers beside
# the SNMP responder that never answers (profile hostile-silent).
SNMP_VARIABLE, SILENT_VARIABLE = "FLASH_SNMP_HP_DATECODE", "FLASH_SNMP_HOSTILE_SILENT"
MODEL = "BENCH PJL PRINTER"
FIRMWARE = "20240101"
ANSWERED = "runs firmware %s (INFO CONFIG FIRMWARE DATECODE), model %s, ready" % (FIRMWARE, MODEL)
SNMP_WORDS = ", printer idle"    # the state words SNMP's hrPrinterStatus adds
EXIT_NO_ANSWER = 8
QUERY_RUNS = int(os.environ.get("BENCH_QUERY_RUNS", str(RUNS)))
# Ten seconds and more each: fewer runs, as for the other long figures.
SILENT_RUNS = int(os.environ.get("BENCH_QUERY_SILENT_RUNS", str(min(WAIT_RUNS, 3))))
RUN_TIMEOUT = 60


# ---- SNMP on the loopback: every datagram to or from port 161, and every ICMP message ----

SNMP_PORT = 161
SNAP_BYTES = 96                  # an ICMP message with the IP and UDP headers it quotes


def snmp_filter():
    """Classic BPF over the IP header, as a packet socket of type SOCK_DGRAM sees it: ICMP, and
    UDP from or to port 161; nothing else (the jobs' data would fill the socket's buffer)."""
    keep, drop = 10, 11
    program = [
        (0x30, 0, 0, 9),                        # ldb [9]: the protocol
        (0x15, keep - 2, 0, socket.IPPROTO_ICMP),
        (0x15, 0, drop - 3, socket.IPPROTO_UDP),
        (0x28, 0, 0, 6),                        # ldh [6]: flags and fragment offset
        (0x45, drop - 5, 0, 0x1FFF),            # a later fragment has no UDP header
        (0xB1, 0, 0, 0),                        # ldxb 4*([0]&0xf): the IP header's length
        (0x48, 0, 0, 0),                        # ldh [x]: the source port
        (0x15, keep - 8, 0, SNMP_PORT),
        (0x48, 0, 0, 2),                        # ldh [x+2]: the destination port
        (0x15, keep - 10, drop - 10, SNMP_PORT),
        (0x06, 0, 0, SNAP_BYTES),
        (0x06, 0, 0, 0),
    ]
    return b"".join(struct.pack("HBBI", *op) for op in program), len(program)


class SnmpWatch:
    """The SNMP traffic of each printer's address, by time (the kernel's): "request" (to its
    161), "answer" (from its 161) and "refused" (the ICMP port unreachable for its 161)."""

    def __init__(self):
        self.socket = loopback_watch(snmp_filter(), "watching SNMP")
        self.socket.settimeout(0.1)
        self.seen = []          # (time, kind, printer's address)
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while self.running:
            try:
                packet, ancillary, _, where = self.socket.recvmsg(SNAP_BYTES, socket.CMSG_SPACE(16))
            except socket.timeout:
                continue
            if where[2] == PACKET_OUTGOING or len(packet) < 28:
                continue
            event = self.event(packet)
            if event:
                with self.lock:
                    self.seen.append((arrival(ancillary),) + event)

    @staticmethod
    def event(packet):
        ip = (packet[0] & 0x0F) * 4
        if packet[9] == socket.IPPROTO_UDP:
            source, destination = struct.unpack("!HH", packet[ip:ip + 4])
            if destination == SNMP_PORT:
                return "request", socket.inet_ntoa(packet[16:20])
            if source == SNMP_PORT:
                return "answer", socket.inet_ntoa(packet[12:16])
        elif packet[9] == socket.IPPROTO_ICMP and packet[ip:ip + 2] == b"\x03\x03":
            quoted = packet[ip + 8:]     # the datagram refused: its IP header and its ports
            inner = (quoted[0] & 0x0F) * 4 if quoted else 0
            if len(quoted) >= inner + 4 and struct.unpack("!H", quoted[inner + 2:inner + 4])[0] == SNMP_PORT:
                return "refused", socket.inet_ntoa(quoted[16:20])
        return None

    def between(self, address, start, end):
        with self.lock:
            return [(t, kind) for t, kind, a in self.seen if a == address and start <= t <= end]

    def close(self):
        self.running = False
        self.thread.join()
        self.socket.close()


class Output:
    """A run's stdout through a FIFO, each piece stamped as it arrives: when the tool wrote its
    line. The bench holds a write end of its own, so that no reader sees an end before the run
    opens its own (and a helper of Wine's that inherits it holds nothing up)."""

    def __init__(self, path):
        if os.path.exists(path):
            os.unlink(path)
        os.mkfifo(path)
        self.path = path
        self.reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.writer = os.open(path, os.O_WRONLY)
        self.pieces = []        # (time, bytes)
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            running = self.running
            if select.select([self.reader], [], [], 0.05)[0]:
                piece = os.read(self.reader, 65536)
                self.pieces.append((now(), piece))
            elif not running:
                return

    def close(self):
        """The lines and the moment the last of them arrived."""
        self.running = False
        self.thread.join()
        os.close(self.reader)
        os.close(self.writer)
        os.unlink(self.path)
        text = b"".join(p for _, p in self.pieces).decode(errors="replace")
        return text.strip().splitlines(), self.pieces[-1][0] if self.pieces else None


class TimedPrinter(PjlPrinter):
    """bench/pjl_printer.py's printer, its answers ended by ending, that keeps each query's
    connection with the moment it sent the first byte of its answer (first_byte)."""

    def __init__(self, address, ending=b"\f"):
        self.ending = ending
        self.queries = queue.Queue()
        self.sending = None
        super().__init__(address, MODEL, FIRMWARE, FIRMWARE)

    def answer(self, asked):
        out = super().answer(asked)
        if self.ending != b"\f":
            out = out.replace(b"\f", self.ending)
        self.sending = now()    # the answer goes out in the one send that follows
        return out

    def received(self, client, connection):
        answered = connection.answered
        super().received(client, connection)
        if connection.answered and not answered:
            connection.first_byte = self.sending

    def ended(self, connection):
        if connection.answered:
            self.queries.put(connection)
        return super().ended(connection)

    def next_query(self, timeout=5):
        try:
            return self.queries.get(timeout=timeout)
        except queue.Empty:
            raise BenchError("no query to %s:9100 was answered and ended within %d s" % (self.address, timeout))


def snmp_address(variable):
    address = os.environ.get(variable)
    if not address:
        raise BenchError("%s is not set: the SNMP agents of tests/env.d/60-snmp-agents.sh are missing from "
                         "the test environment" % variable)
    return address


def log_lines(path):
    """The lines of an SNMP log (0 for none)."""
    if path is None:
        return 0
    try:
        with open(path) as f:
            return sum(1 for _ in f)
    except FileNotFoundError:
        return 0


# The moments of a run that answered, in order, and what lies between each and the next.
PHASES = (
    ("start", "accepted", "Wine's process start and the tool's own up to the printer's accept"),
    ("accepted", "first_byte", "from the accept to the printer's first answer byte (the query's one write)"),
    ("first_byte", "eof", "from there to the tool's close of the connection (reading up to the last echo)"),
    ("eof", "line", "from the close to the tool's line on stdout"),
    ("line", "exit", "from the line to the process's exit (Wine's process end)"),
)


class Run:
    """The moments of one run on the bench's clock, and its SNMP traffic."""

    def __init__(self, started, ended, line):
        self.start, self.exit, self.line = started, ended, line
        self.accepted = self.first_byte = self.eof = None
        self.snmp = []          # (time, kind)
        self.requests = 0       # the agent's log's lines

    def part(self, begin, end):
        return getattr(self, end) - getattr(self, begin)

    def whole(self):
        return self.exit - self.start

    def added(self):
        return self.exit - self.first_byte

    def snmp_over(self):
        """When SNMP's last datagram (an answer, or the refusal of a closed port) came, from the close."""
        replies = [t for t, kind in self.snmp if kind != "request"]
        return replies[-1] - self.eof if replies else None

    def __repr__(self):
        if self.first_byte is None:
            return "whole %s" % fmt_ms(self.whole())
        return "whole %s, added %s" % (fmt_ms(self.whole()), fmt_ms(self.added()))


class Query:
    """The sides of the query's rounds. Every run is `wine flash.exe /query /host H` without a
    display, timed from its posix_spawn to its reaping; its exit code and its line are checked."""

    def __init__(self, bench):
        self.bench = bench
        self.dir = os.path.join(os.environ["FLASH_TESTENV_DIR"], "bench-query")
        os.makedirs(self.dir, exist_ok=True)
        self.env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        snmp_dir = os.environ.get("FLASH_SNMP_DIR", "")
        self.snmp_addr, self.silent_addr = snmp_address(SNMP_VARIABLE), snmp_address(SILENT_VARIABLE)
        self.snmp_log = os.path.join(snmp_dir, "hp-datecode.log")        # a line per request
        self.silent_log = os.path.join(snmp_dir, "hostile", self.silent_addr + ".log")
        self.watch = SnmpWatch()
        self.ff = TimedPrinter(FF_ADDR)
        self.esc = TimedPrinter(ESC_ADDR, b"\x1b")
        self.both = TimedPrinter(self.snmp_addr)
        self.silent = Peer(self.silent_addr, PRINTER_PORT)

    def close(self):
        self.watch.close()
        for printer in (self.ff, self.esc, self.both):
            printer.close()
        PjlPrinter.close(self.silent)     # a plain Peer, stopped the same way

    def run(self, address, code, ending, log, timeout=RUN_TIMEOUT):
        """One run against address, checked: its Run, with the SNMP traffic to address and the
        requests in the SNMP log (its lines) during it."""
        output = Output(os.path.join(self.dir, "query-%s.out" % address))
        before = log_lines(log)
        try:
            pid, started = spawn(["wine", self.bench.exe, "/query", "/host", address], stdout=output.path,
                                 env=self.env)
            watchdog = threading.Timer(timeout, os.kill, (pid, signal.SIGKILL))
            watchdog.start()
            _, status = os.waitpid(pid, 0)
            ended = now()
            watchdog.cancel()
        finally:
            said, line = output.close()
        if os.WIFSIGNALED(status):
            raise BenchError("flash.exe /query /host %s did not end within %d s" % (address, timeout))
        expected = "Printer %s %s" % (address, ending)
        if os.waitstatus_to_exitcode(status) != code or not said or said[-1] != expected:
            raise BenchError("flash.exe /query /host %s: exit %d (expected %d): %s (expected: %s)"
                             % (address, os.waitstatus_to_exitcode(status), code, " / ".join(said)[-300:], expected))
        run = Run(started, ended, line)
        run.snmp = self.watch.between(address, started, ended)
        run.requests = log_lines(log) - before
        return run

    def answered(self, printer, ending, log=None):
        """A run against a printer that answers at once, with the moments its printer saw."""
        printer.drain()
        run = self.run(printer.address, 0, ending, log)
        connection = printer.next_query()
        if connection.first_byte < run.start or connection.eof is None:
            raise BenchError("the query to %s was not answered within its run" % printer.address)
        run.accepted, run.first_byte, run.eof = connection.accepted, connection.first_byte, connection.eof
        if log is None and [kind for _, kind in run.snmp] != ["request", "refused"]:
            raise BenchError("the tool's SNMP to %s, where port 161 is closed: %s, not one request refused"
                             % (printer.address, run.snmp))
        return run

    def at_once(self):
        return self.answered(self.ff, ANSWERED)

    def with_esc(self):
        return self.answered(self.esc, ANSWERED)

    def snmp_and_pjl(self):
        run = self.answered(self.both, ANSWERED + SNMP_WORDS, self.snmp_log)
        if not any(kind == "answer" for _, kind in run.snmp):
            raise BenchError("the agent on %s:161 sent no answer: %s" % (self.both.address, run.snmp))
        return run

    def neither(self):
        """A run against the host that answers neither, with the PJL connection's accept and the
        tool's close."""
        self.silent.drain()
        run = self.run(self.silent_addr, EXIT_NO_ANSWER, "gave no PJL answer within 10 s, and no SNMP answer",
                       self.silent_log)
        connection = self.silent.next(5)
        if not bytes(connection.data).startswith(b"\x1b%-12345X@PJL") or b"@PJL ECHO FLASH" not in connection.data:
            raise BenchError("the tool sent %s no PJL query: %r" % (self.silent_addr, bytes(connection.data[:80])))
        if any(kind != "request" for _, kind in run.snmp):
            raise BenchError("the silent SNMP responder on %s answered: %s" % (self.silent_addr, run.snmp))
        run.accepted, run.eof = connection.accepted, connection.eof
        return run


def median(values):
    return summary(values)["median"]


def phases(runs):
    """Where a side's time went: each phase's median, in words."""
    parts = ["%s %s" % (words, fmt_ms(median([r.part(a, b) for r in runs]))) for a, b, words in PHASES]
    over = [r.snmp_over() for r in runs if r.snmp_over() is not None]
    if over:
        parts.append("SNMP's last datagram came %s %s the close" % (fmt_ms(abs(median(over))),
                                                                   "after" if median(over) >= 0 else "before"))
    return "; ".join(parts) + " (medians)"


def added_row(results, number, figure, runs):
    """A row of what the query adds: start to exit against start to the first answer byte, the
    difference run by run."""
    added = summary([r.added() for r in runs])
    met = added["median"] <= GOAL_ADDED_SECONDS
    results.add(number, figure, fmt_ms(median([r.whole() for r in runs])),
                fmt_ms(median([r.first_byte - r.start for r in runs])), "+" + fmt_ms(added["median"]),
                "%s to %s; %s to %s" % (fmt_ms(added["min"]), fmt_ms(added["max"]), fmt_ms(added["q1"]),
                                        fmt_ms(added["q3"])),
                "<= +%.0f ms" % (GOAL_ADDED_SECONDS * 1000), met,
                None if met else "after the first answer byte: " + after_first_byte(runs))
    return added


def after_first_byte(runs):
    return "%s to the tool's close, %s from the close to its line, %s from the line to the exit (medians)" % tuple(
        fmt_ms(median([r.part(a, b) for r in runs])) for a, b, _ in PHASES[2:])


def answered_rows(bench, sides):
    runs = bench.series("the query", QUERY_RUNS, {"form feed": sides.at_once, "ESC": sides.with_esc,
                                                  "SNMP and PJL": sides.snmp_and_pjl})
    ff, esc, both = runs["form feed"], runs["ESC"], runs["SNMP and PJL"]
    added_row(bench.results, "11a", "Query, what it adds: `wine flash.exe /query /host %s` against a PJL printer "
              "that answers at once (each answer ended by a form feed; UDP 161 closed), the process start to its "
              "exit, against the same run's start to the printer's first answer byte" % FF_ADDR, ff)
    added_row(bench.results, "11b", "Query, as 11a, the printer ending each answer with ESC instead of a form "
              "feed (`/host %s`)" % ESC_ADDR, esc)
    ratio_row(bench.results, "11c", "Query, both ways at once: `/query /host %s`, a PJL printer as in 11a on "
              "9100 beside an snmpd agent on 161 (tests/env.d/60-snmp-agents.sh, hp-datecode), against the "
              "printer of 11a asked over PJL alone (161 closed there), each the process start to its exit"
              % sides.snmp_addr, [r.whole() for r in both], [r.whole() for r in ff], GOAL_BOTH_RATIO,
              lambda s: "the start to the printer's accept: %s with the agent, %s alone; the close to the line: "
                        "%s with the agent, %s alone, SNMP's last answer %s after the close (medians)"
              % tuple(fmt_ms(median(v)) for v in ([r.part("start", "accepted") for r in both],
                                                  [r.part("start", "accepted") for r in ff],
                                                  [r.part("eof", "line") for r in both],
                                                  [r.part("eof", "line") for r in ff],
                                                  [r.snmp_over() for r in both])))
    return (
        "11a to 11c: every run is `wine flash.exe /query /host H` with no display, started by `posix_spawn` "
        "and timed on the bench's clock from there to its reaping (a blocking waitpid), so each includes "
        "Wine's process start and end; its exit code (0) and its line (\"Printer H %s\", with \"%s\" when "
        "SNMP answered, without it where it cannot have) are checked, the line's moment taken as it arrives "
        "through a FIFO. The printers are bench/pjl_printer.py's PJL printer on H:9100 (ID, CONFIG with "
        "`FIRMWARE DATECODE=%s`, PRODINFO, STATUS and ECHO, answered in one send once the tool's "
        "echo-framed query is whole, each answer after the command's own line, CR LF lines), which takes "
        "the moment it sends its first answer byte, and sees the tool's close (its EOF); 11b's ends each "
        "answer with ESC in place of the form feed. SNMP is watched on the loopback interface through a "
        "packet socket (every datagram to and from port 161, and ICMP port unreachable, with the kernel's "
        "time): at 11a's and 11b's address each run's one request is refused at once, as checked. "
        "11a and 11b: the start to the exit less the start to the first answer byte, run by run. Where the "
        "time went, form feed: %s. ESC: %s. "
        "11c: the agent is the environment's snmpd of profile hp-datecode, %g requests a run (median; its "
        "log's lines), and the state words end in \"%s\"; where the time went: %s. "
        "The three sides take turns, one run of each per round; BENCH_QUERY_RUNS sets the rounds (%d; "
        "by default BENCH_RUNS)."
        % (ANSWERED, SNMP_WORDS, FIRMWARE, phases(ff), phases(esc), median([r.requests for r in both]),
           SNMP_WORDS, phases(both), QUERY_RUNS))


def silent_row(bench, sides):
    runs = bench.series("the query, a host that answers neither", SILENT_RUNS, {"silent": sides.neither},
                        warmup=0)["silent"]
    whole = summary([r.whole() for r in runs])
    held = summary([r.part("accepted", "eof") for r in runs])
    before, after = (median([r.part("start", "accepted") for r in runs]), median([r.part("eof", "exit") for r in runs]))
    asked = [[t for t, kind in r.snmp if kind == "request"] for r in runs]
    last_request = median([a[-1] - r.start for a, r in zip(asked, runs)])
    met = whole["max"] <= GOAL_SILENT_SECONDS
    parts = ("the tool held the PJL connection %.3f s (median; worst %.3f s), its start up to the accept took %s and "
             "its close to the exit %s; its last of %g SNMP requests went %.3f s after the start (medians)"
             % (held["median"], held["max"], fmt_ms(before), fmt_ms(after), median([len(a) for a in asked]),
                last_request))
    bench.results.add(
        "11d", "Query, a host that answers neither: `/query /host %s`, a listener on 9100 that takes the query "
        "and never answers, beside an SNMP responder that reads and never answers, the process start to its "
        "exit" % sides.silent_addr,
        "%.3f s (worst %.3f s)" % (whole["median"], whole["max"]),
        "the PJL limit: %.0f s" % PJL_LIMIT_SECONDS, "%.3f s" % whole["median"],
        "%.3f to %.3f s; %.3f to %.3f s" % (whole["min"], whole["max"], whole["q1"], whole["q3"]),
        "<= %.1f s, every run" % GOAL_SILENT_SECONDS, met, None if met else parts)
    return (
        "11d: the host is %s, the environment's hostile SNMP responder of mode silent (it reads every request "
        "and never answers; tests/snmp/hostile_responder.py), with a common.Peer on its 9100 that accepts, "
        "reads the tool's query (checked to be the echo-framed PJL query) and never answers. Each run's exit "
        "code (8) and line (\"Printer H gave no PJL answer within 10 s, and no SNMP answer\") are checked, and "
        "that no SNMP datagram came back. Where the time went: %s; the responder's log saw %g requests a run. "
        "BENCH_QUERY_SILENT_RUNS sets the runs (%d; by default as many as the wait's, at most 3, since each "
        "takes ten seconds) and no warm-up."
        % (sides.silent_addr, parts, median([r.requests for r in runs]), SILENT_RUNS))


def measure(bench):
    sides = Query(bench)
    notes = [answered_rows(bench, sides) if QUERY_RUNS > 0 else "11a to 11c: skipped (BENCH_QUERY_RUNS=0)."]
    notes.append(silent_row(bench, sides) if SILENT_RUNS > 0 else "11d: skipped (BENCH_QUERY_SILENT_RUNS=0).")
    sides.close()
    return notes
