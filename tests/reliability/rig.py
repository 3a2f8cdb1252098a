#!/usr/bin/env python3
"""The Linux side of the reliability tests: faults that only this side can make.

Runs for the whole test run (started by tests/env.d/40-reliability.sh) and takes requests from
the Windows test programs through files, since a Wine program cannot wait for a Unix process:

    DIR/requests/NAME.req    one line, written by the test (atomically, by rename)
    DIR/requests/NAME.out    "ok" or "error", then any output lines; written when done

Requests:
    cupsd stop|start            stops or starts the reliability spooler (its own cupsd)
    queue-add QUEUE URI         a raw queue on that spooler
    queue-delete QUEUE
    jobs [QUEUE]                one line per job of the queue (of every queue without one),
                                completed ones included
    peer ADDRESS MODE           the network printer on ADDRESS:9100 from now on behaves as MODE:
        off                 nothing listens (connections are refused)
        accept              reads everything until the client closes
        never-read          accepts and never reads; closes only on "release"
        reset-after:N       reads N bytes, then resets the connection
        reset-stalled:N     reads N bytes, waits until the sender is settled in its blocked
                            send, then resets the connection
        close-at-once       accepts and closes at once, before any byte has arrived
        close-unread:MS     accepts, reads nothing, closes after MS milliseconds (a reset,
                            since the bytes that arrived meanwhile are unread)
        slow-read:N:MS      reads what has arrived, at most N bytes, every MS milliseconds on a
                            fixed schedule, until the client closes: slow, never pausing longer
    release ADDRESS             a never-read peer closes the connection it holds
    drain ADDRESS               a never-read peer reads what the connection it holds brings, up to
                                its end, then closes it
    queues ADDRESS              the connection to ADDRESS:9100 as the kernel holds it: "client
                                STATE" (established until the client closes its end), "sender N"
                                (bytes the client's socket holds, not yet taken by the peer) and
                                "receiver N" (bytes that arrived, unread by the peer)

Every mode but off and accept listens with a small receive buffer and segment size, so that a
sender of a large job is still inside its send when the peer acts: loopback buffers would
otherwise take a whole job at once. Each connection is recorded in DIR/peers/ADDRESS/:
connection-N.open while it is open, then connection-N.bin (the bytes read) and connection-N.txt
("ended fin|reset|released|closed-by-peer|reset-by-peer", "bytes N", "close_after_last_byte_ms N",
"read_span_ms N" from the first byte read to the last, "longest_pause_ms N" between two reads that
brought bytes).
"peer ADDRESS off" also removes that folder: each test turns its peers off when it starts or ends,
so a test run again in the same environment counts its connections from 1, as the first run did.
An IPv6 address's folder has '-' for each ':' (Wine's paths can't hold a colon).

Two printers accept on port 9100 for the whole run, where a host text that the tool should not
look up (or not send to) would lead a tool that connected anyway: 127.0.0.1, the local host
(localhost, this machine's name and an empty name resolve there), and ::1. The host-text tests
count their connections; no test turns them off.

The rig stops by itself when the test environment that started it is gone, and after at most
three hours; it stops its cupsd when it ends.

With --peers it plays only the given printers, each as one mode for as long as it runs, and takes
no requests: the printers that the test environment runs for the other tests
(tests/env.d/20-delivery-queues.sh). Each records its connections as above, in DIR/ADDRESS/;
DIR/listening appears once all of them listen. It runs until killed.

Usage: rig.py DIR CUPSD_DIR
       rig.py --peers DIR ADDRESS=MODE...
"""
import fcntl
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import termios
import threading
import time

ALWAYS_LISTENING = ("127.0.0.1", "::1")
SMALL_BUFFER = 2048
SMALL_SEGMENT = 536
LIFETIME_S = 3 * 3600


def queued(client):
    """Bytes that arrived on the connection but were not read yet."""
    return struct.unpack("i", fcntl.ioctl(client, termios.FIONREAD, b"\0\0\0\0"))[0]


def wait_stalled(client, quiet=0.3, limit=10.0):
    """Waits until no byte has arrived for QUIET seconds (at most LIMIT). Wine's blocking send
    can miss a reset that comes while it is handing the rest of a partly sent buffer over to its
    wait, and then never returns; once the window has stayed full for a while, it is settled."""
    last, changed, end = queued(client), time.monotonic(), time.monotonic() + limit
    while time.monotonic() < end and time.monotonic() - changed < quiet:
        time.sleep(0.02)
        now = queued(client)
        if now != last:
            last, changed = now, time.monotonic()


class Peer:
    """One network printer on ADDRESS:9100, behaving as one mode until it is told otherwise."""

    def __init__(self, folder, address, mode):
        self.folder, self.address, self.mode = folder, address, mode
        self.stop = threading.Event()
        self.released = threading.Event()
        self.drain = False
        os.makedirs(folder, exist_ok=True)
        family = socket.AF_INET6 if ":" in address else socket.AF_INET
        self.listener = socket.socket(family, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if mode != "accept":
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SMALL_BUFFER)
            self.listener.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, SMALL_SEGMENT)
        self.listener.bind((address, 9100))
        self.listener.listen(4)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def close(self):
        self.stop.set()
        self.released.set()
        self.thread.join()
        self.listener.close()

    def next_number(self):
        n = 1
        while any(os.path.exists(os.path.join(self.folder, "connection-%d.%s" % (n, ext)))
                  for ext in ("open", "txt")):
            n += 1
        return n

    def run(self):
        while not self.stop.is_set():
            ready, _, _ = select.select([self.listener], [], [], 0.1)
            if not ready:
                continue
            client, _ = self.listener.accept()
            self.serve(client, self.next_number())

    def serve(self, client, n):
        base = os.path.join(self.folder, "connection-%d" % n)
        open(base + ".open", "w").close()
        received = bytearray()
        ended = "fin"
        reads = []      # when each read that brought bytes returned
        accepted = time.monotonic()

        def take(chunk):
            received.extend(chunk)
            reads.append(time.monotonic())

        client.settimeout(120)
        try:
            if self.mode == "close-at-once":
                ended = "closed-by-peer"
            elif self.mode.startswith("close-unread:"):
                time.sleep(int(self.mode.split(":", 1)[1]) / 1000.0)
                ended = "closed-by-peer"
            elif self.mode == "never-read":
                while not self.released.wait(0.1):
                    pass
                self.released.clear()
                ended = "released"
                if self.drain and not self.stop.is_set():
                    self.drain = False
                    ended = "fin"
                    while True:
                        chunk = client.recv(65536)
                        if not chunk:
                            break
                        take(chunk)
            elif self.mode.startswith(("reset-after:", "reset-stalled:")):
                after = int(self.mode.split(":", 1)[1])
                while len(received) < after:
                    chunk = client.recv(min(4096, after - len(received)))
                    if not chunk:
                        break
                    take(chunk)
                if self.mode.startswith("reset-stalled:"):
                    wait_stalled(client)
                client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                ended = "reset-by-peer"
            elif self.mode.startswith("slow-read:"):
                # What is there, up to N: waiting on an empty queue for exactly N bytes instead
                # lets Linux grow the client's send buffer until it holds most of a job (280 KB
                # within 12 s, measured), and the client's send would end long before the peer.
                size, every_ms = (int(x) for x in self.mode.split(":")[1:])
                due = time.monotonic()
                while not self.stop.is_set():
                    chunk = client.recv(size)
                    if not chunk:
                        break
                    take(chunk)
                    due += every_ms / 1000.0
                    time.sleep(max(0.0, due - time.monotonic()))
            else:
                client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
                while not self.stop.is_set():
                    ready, _, _ = select.select([client], [], [], 0.1)
                    if not ready:
                        continue
                    chunk = client.recv(65536)
                    if not chunk:
                        break
                    take(chunk)
        except ConnectionResetError:
            ended = "reset"
        except socket.timeout:
            ended = "timeout"
        closing = int((time.monotonic() - (reads[-1] if reads else accepted)) * 1000)
        span = int((reads[-1] - reads[0]) * 1000) if reads else 0
        pause = int(max((b - a for a, b in zip(reads, reads[1:])), default=0) * 1000)
        client.close()
        with open(base + ".bin.tmp", "wb") as out:
            out.write(received)
        os.rename(base + ".bin.tmp", base + ".bin")
        with open(base + ".txt.tmp", "w") as out:
            out.write("ended %s\nbytes %d\nclose_after_last_byte_ms %d\nread_span_ms %d\nlongest_pause_ms %d\n"
                      % (ended, len(received), closing, span, pause))
        os.rename(base + ".txt.tmp", base + ".txt")
        os.remove(base + ".open")


TCP_STATES = {"01": "established", "02": "syn-sent", "03": "syn-recv", "04": "fin-wait-1",
              "05": "fin-wait-2", "06": "time-wait", "07": "close", "08": "close-wait",
              "09": "last-ack", "0A": "listen", "0B": "closing"}


def tcp_queues(address, port):
    """The client's end and the peer's end of the one live connection to address:port, from this
    network namespace's /proc/net/tcp."""
    wanted = "%08X:%04X" % (struct.unpack("<I", socket.inet_aton(address))[0], port)
    client = peer = None
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            local, remote, state = fields[1], fields[2], TCP_STATES.get(fields[3], fields[3])
            if state in ("listen", "time-wait", "close"):
                continue
            tx, rx = (int(q, 16) for q in fields[4].split(":"))
            if remote == wanted:
                client = (state, tx)
            elif local == wanted:
                peer = rx
    if client is None or peer is None:
        raise RuntimeError("no connection to %s:%d" % (address, port))
    return "client %s\nsender %d\nreceiver %d" % (client[0], client[1], peer)


class Rig:
    def __init__(self, folder, cupsd_dir):
        self.folder, self.cupsd_dir = folder, cupsd_dir
        self.requests = os.path.join(folder, "requests")
        os.makedirs(self.requests, exist_ok=True)
        self.peers = {}
        self.cupsd = None
        self.env = dict(os.environ, CUPS_SERVER=os.path.join(cupsd_dir, "cups.sock"))

    # ---- The spooler ----

    def cupsd_start(self):
        if self.cupsd and self.cupsd.poll() is None:
            return "already running"
        log = open(os.path.join(self.cupsd_dir, "log", "rig-cupsd.log"), "a")
        self.cupsd = subprocess.Popen(
            ["cupsd", "-f", "-c", os.path.join(self.cupsd_dir, "cupsd.conf"),
             "-s", os.path.join(self.cupsd_dir, "cups-files.conf")],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        with open(os.path.join(self.cupsd_dir, "cupsd.pid"), "w") as out:
            out.write("%d\n" % self.cupsd.pid)
        for _ in range(200):
            if subprocess.run(["lpstat", "-r"], env=self.env, capture_output=True).returncode == 0:
                return "running"
            time.sleep(0.05)
        raise RuntimeError("cupsd did not start")

    def cupsd_stop(self):
        if self.cupsd and self.cupsd.poll() is None:
            self.cupsd.terminate()
            self.cupsd.wait(30)
        return "stopped"

    def run_cups(self, *command):
        done = subprocess.run(command, env=self.env, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError("%s: %s" % (" ".join(command), done.stderr.strip()))
        return done.stdout

    # ---- Requests ----

    def handle(self, words):
        verb = words[0]
        if verb == "cupsd" and words[1:] == ["stop"]:
            return self.cupsd_stop()
        if verb == "cupsd" and words[1:] == ["start"]:
            return self.cupsd_start()
        if verb == "queue-add" and len(words) == 3:
            return self.run_cups("lpadmin", "-p", words[1], "-E", "-v", words[2], "-m", "raw")
        if verb == "queue-delete" and len(words) == 2:
            return self.run_cups("lpadmin", "-x", words[1])
        if verb == "jobs" and len(words) <= 2:
            return self.run_cups("lpstat", "-W", "all", "-o", *words[1:])
        if verb == "peer" and len(words) == 3:
            address, mode = words[1], words[2]
            if address in self.peers:
                self.peers.pop(address).close()
            folder = os.path.join(self.folder, "peers", address.replace(":", "-"))
            if mode == "off":
                shutil.rmtree(folder, ignore_errors=True)
            else:
                self.peers[address] = Peer(folder, address, mode)
            return mode
        if verb == "release" and len(words) == 2:
            self.peers[words[1]].released.set()
            return "released"
        if verb == "drain" and len(words) == 2:
            self.peers[words[1]].drain = True
            self.peers[words[1]].released.set()
            return "draining"
        if verb == "queues" and len(words) == 2:
            return tcp_queues(words[1], 9100)
        raise RuntimeError("unknown request: " + " ".join(words))

    def serve_requests(self):
        names = sorted(n for n in os.listdir(self.requests) if n.endswith(".req"))
        for name in names:
            path = os.path.join(self.requests, name)
            with open(path) as request:
                words = request.read().split()
            try:
                answer = "ok\n" + str(self.handle(words))
            except Exception as error:  # the test reads the reason from the answer
                answer = "error\n%s" % error
            out = path[:-4] + ".out"
            with open(out + ".tmp", "w") as result:
                result.write(answer)
            os.rename(out + ".tmp", out)
            os.remove(path)

    def run(self, parent):
        self.cupsd_start()
        for address in ALWAYS_LISTENING:
            self.handle(["peer", address, "accept"])
        open(os.path.join(self.folder, "ready"), "w").close()
        started = time.monotonic()
        while os.getppid() == parent and time.monotonic() - started < LIFETIME_S:
            self.serve_requests()
            time.sleep(0.05)

    def shut_down(self):
        for peer in self.peers.values():
            peer.close()
        self.cupsd_stop()


def play_peers(folder, printers):
    """The --peers form: each ADDRESS=MODE a printer of its own until the process is killed."""
    peers = []
    try:
        for printer in printers:
            address, mode = printer.split("=", 1)
            peers.append(Peer(os.path.join(folder, address.replace(":", "-")), address, mode))
        open(os.path.join(folder, "listening"), "w").close()
        while True:
            time.sleep(3600)
    finally:
        for peer in peers:
            peer.close()


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    if sys.argv[1] == "--peers":
        play_peers(sys.argv[2], sys.argv[3:])
        return
    rig = Rig(sys.argv[1], sys.argv[2])
    try:
        rig.run(os.getppid())
    finally:
        rig.shut_down()


if __name__ == "__main__":
    main()
