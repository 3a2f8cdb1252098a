"""A network printer of the fleet tests on ADDRESS:9100 that answers PJL queries as printers
do, takes a job, restarts and comes back with the firmware the job gave it.

    INFO ID        its model, in double quotes
    INFO CONFIG    a few NAME=VALUE lines, FIRMWARE=its firmware among them (none when its
                   firmware is None: then only SNMP or INFO ID can tell it)
    INFO PRODINFO  "Name = Value" lines: its model as ProductName, and no firmware
    INFO STATUS    STATUS's lines, by default READY: CODE=10001, DISPLAY="00 READY", ONLINE=TRUE
    ECHO TEXT      TEXT

Each answer starts with the command's own line and ends with a form feed, its lines with CR
LF. A connection that carries anything but those commands (the job starts with @PJL ENTER
LANGUAGE) is a job: once the sender has closed it, the printer stays up with its old firmware
for UP_S seconds, stops listening for DOWN_S seconds (a connection is refused meanwhile), and
listens again with its new firmware, and calls ON_BACK (an SNMP agent beside it restarts
with it). DOWN_S None: it never comes back.

Every connection is kept in order: (kind, bytes received, opened, closed), kind "query" or
"job", times by time.monotonic().
"""
import select
import socket
import threading
import time

UEL = b"\x1b%-12345X"
READY = (b"CODE=10001", b'DISPLAY="00 READY"', b"ONLINE=TRUE")


class PjlPrinter:
    def __init__(self, address, model, firmware, new_firmware=None, up_s=0.0, down_s=3.0, status=READY,
                 on_back=None):
        self.address, self.model, self.status, self.on_back = address, model, status, on_back
        self.firmware = firmware
        self.new_firmware = firmware if new_firmware is None else new_firmware
        self.up_s, self.down_s = up_s, down_s
        self.lock = threading.Lock()
        self.connections = []
        self.stop = threading.Event()
        self.listener = None
        self.listen()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def listen(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((self.address, 9100))
        listener.listen(8)
        with self.lock:
            self.listener = listener

    def stop_listening(self):
        with self.lock:
            listener, self.listener = self.listener, None
        if listener:
            listener.close()

    def close(self):
        self.stop.set()
        self.thread.join()
        self.stop_listening()

    def received(self):
        with self.lock:
            return list(self.connections)

    def run(self):
        while not self.stop.is_set():
            with self.lock:
                listener = self.listener
            if listener is None:
                time.sleep(0.05)
                continue
            try:
                ready, _, _ = select.select([listener], [], [], 0.05)
                if not ready:
                    continue
                client, _ = listener.accept()
            except (OSError, ValueError):
                continue        # closed for a restart meanwhile
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    def answer(self, line):
        """The answer to one PJL command line, or None when it is none of the queries."""
        command = line.strip()
        upper = command.upper()
        if upper.startswith(b"@PJL INFO ID"):
            body = [b'"' + self.model.encode() + b'"']
        elif upper.startswith(b"@PJL INFO CONFIG"):
            body = [b"IN TRAYS [1 ENUMERATED]", b"\tINTRAY1 MP", b"MEMORY=65536"]
            body += [] if self.firmware is None else [b"FIRMWARE=" + self.firmware.encode()]
            body += [b"LANGUAGES [1 ENUMERATED]", b"\tPCL"]
        elif upper.startswith(b"@PJL INFO PRODINFO"):
            body = [b"ProductName = " + self.model.encode(), b"FormatterNumber = Q7701A"]
        elif upper.startswith(b"@PJL INFO STATUS"):
            body = list(self.status)
        elif upper.startswith(b"@PJL ECHO"):
            body = []
        else:
            return None
        return b"\r\n".join([command] + body) + b"\r\n\x0c"

    def serve(self, client):
        opened = time.monotonic()
        received = bytearray()
        pending = b""
        job = False
        client.settimeout(120)
        try:
            while not self.stop.is_set():
                chunk = client.recv(65536)
                if not chunk:
                    break
                received.extend(chunk)
                if job:
                    continue
                pending = (pending + chunk).replace(UEL, b"\n")
                *lines, pending = pending.split(b"\n")
                for line in lines:
                    if not line.strip() or line.strip().upper() == b"@PJL":
                        continue
                    reply = self.answer(line)
                    if reply is None:
                        job = True
                        break
                    client.sendall(reply)
        except OSError:
            pass
        client.close()
        with self.lock:
            self.connections.append(("job" if job else "query", bytes(received), opened, time.monotonic()))
        if job:
            threading.Thread(target=self.restart, daemon=True).start()

    def restart(self):
        if self.stop.wait(self.up_s):
            return
        self.stop_listening()
        if self.down_s is None or self.stop.wait(self.down_s):
            return
        self.firmware = self.new_firmware
        self.listen()
        if self.on_back:
            self.on_back()
