"""A PJL printer of the bench's own on loopback, and a watch on the attempts to reach port 9100.

The printer answers @PJL INFO ID, INFO CONFIG, INFO PRODINFO, INFO STATUS and @PJL ECHO as PJL
printers do: each answer starts with the command's own line, its lines end in CR LF, and a form
feed ends it. A connection whose commands do not end in an ECHO and a universal exit is a job:
read to its end and kept for the caller, as by common.Peer.
After a job the printer may restart: it stops listening, so that every attempt to connect is
refused, and listens again at a moment the caller chooses, with its new firmware."""
import ctypes
import socket
import struct
import threading
import time

from common import PRINTER_PORT, BenchError, Peer, now

UEL = b"\x1b%-12345X"
QUERY_BYTES = 4096          # a query's commands come first; further on lies a job's payload
ETH_P_IP = 0x0800
PACKET_OUTGOING = 4         # a packet socket on loopback sees each packet leave and arrive
TCP_FIN, TCP_SYN, TCP_ACK = 0x01, 0x02, 0x10
SO_ATTACH_FILTER = 26       # linux/socket.h
SO_TIMESTAMPNS = 35         # each packet with the kernel's time of its arrival
SNAP_BYTES = 64             # an IP and a TCP header


def arrival(ancillary):
    """When the kernel took the packet in, on our clock: this thread may read it much later on a
    loaded machine. The kernel's stamp is on the real-time clock, which runs beside ours."""
    for level, kind, data in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
            seconds, nanoseconds = struct.unpack("qq", data[:16])
            return seconds + nanoseconds / 1e9 - (time.clock_gettime(time.CLOCK_REALTIME) - now())
    raise BenchError("the packet socket on loopback gave a packet without its time")


def loopback_watch(program, what):
    """A packet socket on the loopback interface that takes only the packets the classic BPF
    program (its code and its length) keeps, each with the kernel's time of its arrival."""
    code, length = program
    instructions = ctypes.create_string_buffer(code)
    # The kernel copies the program when it is attached.
    attached = struct.pack("HL", length, ctypes.addressof(instructions))
    try:
        watch = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_IP))
        watch.setsockopt(socket.SOL_SOCKET, SO_ATTACH_FILTER, attached)
        watch.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        watch.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        watch.bind(("lo", 0))
    except OSError as e:
        raise BenchError("%s needs a packet socket on loopback (CAP_NET_RAW in the test environment's "
                         "network namespace): %s" % (what, e))
    return watch


# Keeps the first bytes of the TCP packets to port PORT that open (SYN) or end (FIN) a
# connection, and drops the rest: a loaded bench reads its packets late, and the jobs' data would
# fill the socket's buffer. Classic BPF over the IP header, as a packet socket of type SOCK_DGRAM
# sees it.
def attempts_filter(port):
    drop = 10
    program = [
        (0x30, 0, 0, 9),                    # ldb [9]: the protocol
        (0x15, 0, drop - 2, 6),             # TCP, else drop
        (0x28, 0, 0, 6),                    # ldh [6]: flags and fragment offset
        (0x45, drop - 4, 0, 0x1FFF),        # a later fragment has no TCP header: drop
        (0xB1, 0, 0, 0),                    # ldxb 4*([0]&0xf): the IP header's length
        (0x48, 0, 0, 2),                    # ldh [x+2]: the destination port
        (0x15, 0, drop - 7, port),          # PORT, else drop
        (0x50, 0, 0, 13),                   # ldb [x+13]: the TCP flags
        (0x45, 0, drop - 9, TCP_SYN | TCP_FIN),
        (0x06, 0, 0, SNAP_BYTES),           # keep the headers
        (0x06, 0, 0, 0),                    # drop
    ]
    return b"".join(struct.pack("HBBI", *op) for op in program), len(program)


class Attempts:
    """Every attempt to connect to port 9100 on loopback (a TCP SYN) and every end of a connection
    by its client (a FIN), by address and time, seen on the loopback interface itself: attempts
    that are refused while nothing listens count too."""

    def __init__(self, port=PRINTER_PORT):
        self.socket = loopback_watch(attempts_filter(port), "watching the attempts to reach port %d" % port)
        self.port = port.to_bytes(2, "big")
        self.seen = {}
        self.changed = threading.Condition()
        threading.Thread(target=self._watch, daemon=True).start()

    def _watch(self):
        while True:
            packet, ancillary, _, where = self.socket.recvmsg(SNAP_BYTES, socket.CMSG_SPACE(16))
            if where[2] == PACKET_OUTGOING or len(packet) < 20 or packet[9] != socket.IPPROTO_TCP:
                continue
            t = arrival(ancillary)
            tcp = (packet[0] & 0x0F) * 4
            if len(packet) < tcp + 14 or packet[tcp + 2:tcp + 4] != self.port:
                continue
            flags = packet[tcp + 13]
            kind = "attempt" if flags & TCP_SYN and not flags & TCP_ACK else "end" if flags & TCP_FIN else None
            if kind:
                with self.changed:
                    self.seen.setdefault((kind, socket.inet_ntoa(packet[16:20])), []).append(t)
                    self.changed.notify_all()

    def between(self, address, start, end=float("inf"), kind="attempt"):
        with self.changed:
            return [t for t in self.seen.get((kind, address), []) if start < t <= end]

    def first_after(self, address, start, timeout):
        """The first attempt to reach address after start, waiting for it at most timeout seconds."""
        deadline = now() + timeout
        with self.changed:
            while True:
                later = self.between(address, start)
                if later:
                    return later[0]
                left = deadline - now()
                if left <= 0:
                    raise BenchError("no attempt to reach %s:9100 within %d s" % (address, timeout))
                self.changed.wait(left)

    def job_end(self, address, job):
        """When the client ended the job's connection: the last end seen by the time the printer
        read it (which on a loaded bench may be later)."""
        ends = self.between(address, job.accepted - 1, job.eof, kind="end")
        if not ends:
            raise BenchError("no end of the job's connection to %s:9100 was seen" % address)
        return ends[-1]


def commands(data):
    """The PJL commands of a query, once it is whole: between its two universal exits, the last
    of them an ECHO (the query asks ECHO, INFO, ECHO, ... and ends with an ECHO); else None."""
    head = data[:QUERY_BYTES]
    end = head.find(UEL, len(UEL))
    if not head.startswith(UEL) or end < 0:
        return None
    found = [line.strip(b"\r \t") for line in head[len(UEL):end].split(b"\n")]
    found = [line for line in found if line.upper().startswith(b"@PJL ")]
    return found if found and found[-1].upper().startswith(b"@PJL ECHO ") else None


class PjlPrinter(Peer):
    """A PJL printer on address:9100 whose jobs next() gives. back_at: None to stay up after a
    job; else a function of the printer and the job's connection that gives the moment (our
    clock) to listen again after it."""

    def __init__(self, address, model, before, after, back_at=None):
        self.model = model
        self.before = before
        self.after = after
        self.back_at = back_at
        self.reset()
        super().__init__(address, PRINTER_PORT)

    def reset(self):
        """As before its first job: the old firmware, nothing answered, never restarted."""
        self.firmware = self.before
        self.answers = []       # (time, firmware) of every query answered
        self.down = None        # when it stopped listening after the job
        self.back = None        # when it listened again
        self.error = None       # why it did not come back
        self.last_job = None

    def answer(self, asked):
        out = b""
        for command in asked:
            word = command.upper()
            out += command + b"\r\n"
            if word == b"@PJL INFO ID":
                out += b'"%s"\r\n' % self.model.encode()
            elif word == b"@PJL INFO CONFIG":
                out += (b"IN TRAYS [1 ENUMERATED]\r\n\tINTRAY1 MP\r\nMEMORY=65536\r\nFIRMWARE DATECODE=%s\r\n"
                        % self.firmware.encode())
            elif word == b"@PJL INFO PRODINFO":
                out += b"ProductName = %s\r\nFirmwareDateCode = %s\r\n" % (self.model.encode(), self.firmware.encode())
            elif word == b"@PJL INFO STATUS":
                out += b'CODE=10001\r\nDISPLAY="00 READY"\r\nONLINE=TRUE\r\n'
            out += b"\f"
        return out

    def received(self, client, connection):
        asked = None if connection.answered else commands(connection.data)
        if asked:
            client.sendall(self.answer(asked))
            self.answers.append((now(), self.firmware))
            connection.answered = True

    def ended(self, connection):
        """A query is done with; a job is kept, and the printer restarts after it when asked to."""
        if connection.answered:
            return True
        self.last_job = connection
        super().ended(connection)
        return not self.back_at or self._restart(connection)

    def _restart(self, job):
        self.listener.close()
        self.down = now()
        try:
            moment = self.back_at(self, job)
        except BenchError as e:
            self.error = str(e)
            return False
        time.sleep(max(0.0, moment - now()))
        self.firmware = self.after
        # Taken before listen(): no attempt that finds the printer can come earlier.
        self.back = now()
        self.listener = self.listen()
        return True

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
