#!/usr/bin/env python3
"""A network printer that resets every connection part-way through the job.

Listens on ADDRESS:9100 with a small receive buffer and a small segment size, so that a sender
of a large job is still blocked in its send when the reset comes (loopback send buffers would
otherwise take the whole job at once). Reads AFTER bytes of each connection, waits until the
sender is settled in its blocked send, resets it
(SO_LINGER 0, close) and stores what it got as DIR/connection-N.bin, N counting from 1.
Creates DIR/listening once it listens; runs until killed.

Usage: reset_peer.py ADDRESS AFTER DIR
"""
import fcntl
import os
import socket
import struct
import sys
import termios
import time


def queued(client):
    """Bytes that arrived but were not read yet."""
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


def main():
    address, after, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    os.makedirs(folder, exist_ok=True)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
    listener.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)
    listener.bind((address, 9100))
    listener.listen(4)
    open(os.path.join(folder, "listening"), "w").close()
    count = 0
    while True:
        client, _ = listener.accept()
        received = b""
        try:
            while len(received) < after:
                chunk = client.recv(min(4096, after - len(received)))
                if not chunk:
                    break
                received += chunk
            wait_stalled(client)
            client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError as error:
            print("connection %d: %s" % (count + 1, error), file=sys.stderr, flush=True)
        client.close()
        count += 1
        path = os.path.join(folder, "connection-%d.bin" % count)
        with open(path + ".tmp", "wb") as out:
            out.write(received)
        os.rename(path + ".tmp", path)


if __name__ == "__main__":
    main()
