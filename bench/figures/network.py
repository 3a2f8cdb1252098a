"""1. Network: the click (or first call, or start) to EOF at the printer, and the peer's accept to
EOF, for the tool, the minimal Win32 sender, that sender sending as the tool, and nc."""
from common import (GOAL_DELIVERY_RATIO, GOAL_LINUX_RATIO, NET_TOOL_ADDR, PRINTER_PORT, RUNS, BenchError,
                    Peer, checked, ratio_row, ratios, reap, run_minimal, spawn, summary)

NET_REF_ADDR = "127.0.0.3"       # the printer nc sends to
NET_MINIMAL_ADDR = "127.0.0.50"  # the printer the minimal Win32 sender sends to
NET_TOOL_SEND_ADDR = "127.0.0.51"  # the printer the minimal sender sending as the tool sends to
BUILT = ("minimal_sender.exe", "minimal_sender_tool_send.exe")


class Network:
    """The sides of the network rounds; each gives (start to EOF, start to accept)."""

    def __init__(self, bench):
        self.bench = bench
        self.minimal_sender = bench.path("minimal_sender.exe")
        self.minimal_tool_send = bench.path("minimal_sender_tool_send.exe")
        self.ref_printer = Peer(NET_REF_ADDR, PRINTER_PORT)
        self.minimal_printer = Peer(NET_MINIMAL_ADDR, PRINTER_PORT)
        self.tool_send_printer = Peer(NET_TOOL_SEND_ADDR, PRINTER_PORT)
        self.tool_send = None       # the minimal sender's send as the tool's: (piece, limit, calls) as text

    def tool(self):
        connection, clicked = self.bench.tool_delivery(True, self.bench.tool_printer, "the tool")
        return connection.eof - clicked, connection.accepted - clicked

    def minimal(self, exe=None, address=NET_MINIMAL_ADDR, printer=None, what="the minimal sender"):
        printer = printer or self.minimal_printer
        printer.drain()
        first, said = run_minimal(exe or self.minimal_sender, address, self.bench.firmware_file)
        connection = checked(printer.next(), self.bench.firmware, what)
        return (connection.eof - first, connection.accepted - first), said

    def plain(self):
        return self.minimal()[0]

    def tool_send_side(self):
        times, said = self.minimal(self.minimal_tool_send, NET_TOOL_SEND_ADDR, self.tool_send_printer,
                                   "the minimal sender sending as the tool")
        words = said[-1].split() if said else []
        if len(words) != 4 or words[0] != "TOOLSEND":
            raise BenchError("minimal_sender_tool_send did not say how it sent: %s" % said)
        calls, piece, limit = map(int, words[1:])
        self.tool_send = "%d KiB" % (piece // 1024), "%d s" % limit, \
            "%d send calls for the %s-byte job" % (calls, format(len(self.bench.firmware), ","))
        return times

    def nc(self):
        self.ref_printer.drain()
        pid, t0 = spawn(["nc", "-N", NET_REF_ADDR, str(PRINTER_PORT)], stdin=self.bench.firmware_file)
        connection = checked(self.ref_printer.next(), self.bench.firmware, "nc")
        reap(pid, "nc")
        return connection.eof - t0, connection.accepted - t0


def measure(bench):
    sides = Network(bench)
    runs = bench.series("network", RUNS, {"tool": sides.tool, "minimal": sides.plain,
                                          "tool send": sides.tool_send_side, "nc": sides.nc})
    whole = {side: [r[0] for r in runs[side]] for side in runs}
    moving = {side: [r[0] - r[1] for r in runs[side]] for side in runs}
    network_split = {side: (summary([r[1] for r in runs[side]])["median"], summary(moving[side])["median"])
                     for side in runs}
    # What the tool's send (its time limit and pieces) costs under Wine, and the tool against a
    # sender that sends so too: the reason given when the tool misses against the plain sender.
    send_cost = ratios(moving["tool send"], moving["minimal"])
    against_send = ratios(moving["tool"], moving["tool send"])
    piece, limit, calls = sides.tool_send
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
    ratio_row(bench.results, "1a", "Network delivery, the payload's span: the peer's accept to EOF, "
              "against the minimal Win32 sender (accept to EOF)", moving["tool"], moving["minimal"],
              GOAL_DELIVERY_RATIO, network_reason)
    ratio_row(bench.results, "1b", "Network delivery, the whole span: the click to EOF, including the "
              "dialog's handling of the click, against the minimal Win32 sender (first call to EOF)",
              whole["tool"], whole["minimal"])
    minimal_nc = ratios(whole["minimal"], whole["nc"])
    (tool_accept, _), (minimal_accept, _) = network_split["tool"], network_split["minimal"]
    bench.click_handling = tool_accept - minimal_accept
    ratio_row(bench.results, "1c", "Network delivery, what a Linux user would compare against: the click "
              "to EOF, against `nc -N` (start to EOF)", whole["tool"], whole["nc"], GOAL_LINUX_RATIO,
              lambda s: "the minimal Win32 sender, timed from its first call as nc is from its process "
              "start, takes %.2f times nc's time (median); what the tool adds is the dialog's handling of "
              "the click: %.2f ms from the click to the peer's accept, against %.2f ms from the minimal "
              "sender's first call"
              % (minimal_nc["median"], tool_accept * 1000, minimal_accept * 1000))
    ratio_row(bench.results, "1d", "Network delivery, what the tool's send costs under Wine: the minimal "
              "sender with the tool's send limit (SO_SNDTIMEO of %s after connect) and %s pieces (%s), "
              "against the plain minimal sender, accept to EOF" % (limit, piece, calls),
              moving["tool send"], moving["minimal"])
    ratio_row(bench.results, "1e", "Network delivery, the payload's span as 1a, against the minimal sender "
              "with the tool's send limit and pieces (accept to EOF)", moving["tool"], moving["tool send"])
    ratio_row(bench.results, "1f", "Network delivery, the whole span as 1b, including the dialog's handling "
              "of the click, against the minimal sender with the tool's send limit and pieces (first call "
              "to EOF)", whole["tool"], whole["tool send"])
    return [note(bench, network_split)]


def note(bench, network_split):
    split = {side: tuple(1000 * x for x in network_split[side]) for side in ("tool", "minimal", "tool send", "nc")}
    return (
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
        "src/delivery.cpp, which brings the tool's DLLs into that program too, loaded before its first call. "
        "nc's time starts at its `posix_spawn` (stdin opened from res/firmware.bin as the shell "
        "would) and includes process start, dynamic linking, the lookup, connect, reading the file and "
        "writing it. Medians of the two halves, up to the peer's accept and from there to EOF: the tool "
        "%.2f + %.2f ms, the minimal sender %.2f + %.2f ms, the minimal sender sending as the tool %.2f + "
        "%.2f ms, nc %.2f + %.2f ms."
        % ((bench.clock[0] * 1000, bench.clock[1] * 1000, NET_TOOL_ADDR, NET_MINIMAL_ADDR, NET_TOOL_SEND_ADDR,
            NET_REF_ADDR) + split["tool"] + split["minimal"] + split["tool send"] + split["nc"]))
