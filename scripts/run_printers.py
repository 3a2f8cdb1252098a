#!/usr/bin/env python3
"""The printers of `make run`: loopback listeners that keep every byte they receive.

Each printer writes each connection to RECEIVED/<printer>-<n>.bin as the bytes arrive (so a
run cut short still leaves what came), and when the connection closes prints the job's byte
count and SHA-256 beside those of the embedded firmware job and appends a line
"<printer> <n> <bytes> <sha256>" to RECEIVED/jobs.tsv, which scripts/run.sh reads.

  --device NAME        a printer on 127.0.0.1 at a port the system picks (a CUPS queue's device)
  --network NAME       a printer on port 9100 of the first free address of 127.0.0.2-127.0.0.254
  --ready FILE         written once every printer listens: "NAME ADDRESS PORT" per printer
  --clear-line         start each report with "\\r" and erase-line: the terminal may be showing
                       a line that "\\r" rewrites (the wait's progress) when a job ends
"""
import argparse
import hashlib
import os
import socket
import sys
import threading

NETWORK_PORT = 9100
NETWORK_HOSTS = [f"127.0.0.{n}" for n in range(2, 255)]

print_lock = threading.Lock()


def listen(address, port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # Lets a new run take the port while an earlier run's connections sit in TIME_WAIT; a port
    # that something else listens on is still refused.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        sock.bind((address, port))
    except OSError:
        sock.close()
        raise
    sock.listen(8)
    return sock


def listen_on_free_network_address():
    errors = []
    for host in NETWORK_HOSTS:
        try:
            return listen(host, NETWORK_PORT)
        except OSError as error:
            errors.append(f"{host}: {error.strerror}")
    sys.exit(f"network printer: no loopback address with port {NETWORK_PORT} free ({'; '.join(errors[:3])}, ...)")


def describe(name, number, path, data_len, digest, job, lead):
    same = data_len == job["size"] and digest == job["sha256"]
    verdict = "the same bytes as the embedded job" if same else "NOT the embedded job"
    return (f"{lead}{name} got job {number} ({path}): {verdict}\n"
            f"  received: {data_len:>9} bytes  SHA-256 {digest}\n"
            f"  embedded: {job['size']:>9} bytes  SHA-256 {job['sha256']}\n")


def receive(name, number, conn, received, job, lead):
    path = os.path.join(received, f"{name}-{number}.bin")
    digest = hashlib.sha256()
    size = 0
    with conn, open(path, "wb") as out:
        while True:
            try:
                chunk = conn.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            out.write(chunk)
            out.flush()
            digest.update(chunk)
            size += len(chunk)
    with print_lock:
        with open(os.path.join(received, "jobs.tsv"), "a") as log:
            log.write(f"{name}\t{number}\t{size}\t{digest.hexdigest()}\n")
        sys.stdout.write(describe(name, number, os.path.relpath(path), size, digest.hexdigest(), job, lead))
        sys.stdout.flush()


def serve(name, sock, received, job, lead):
    number = 0
    while True:
        conn, _ = sock.accept()
        number += 1
        threading.Thread(target=receive, args=(name, number, conn, received, job, lead), daemon=True).start()


def read_job(path):
    with open(path, "rb") as f:
        data = f.read()
    return {"size": len(data), "sha256": hashlib.sha256(data).hexdigest()}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--received", required=True)
    parser.add_argument("--job", required=True, help="the firmware job as embedded in the exe")
    parser.add_argument("--ready", required=True)
    parser.add_argument("--device", action="append", default=[])
    parser.add_argument("--network", action="append", default=[])
    parser.add_argument("--clear-line", action="store_true")
    args = parser.parse_args()

    job = read_job(args.job)
    lead = "\r\033[K" if args.clear_line else ""
    os.makedirs(args.received, exist_ok=True)
    printers = [(name, listen("127.0.0.1", 0)) for name in args.device]
    printers += [(name, listen_on_free_network_address()) for name in args.network]

    with open(args.ready + ".part", "w") as ready:
        for name, sock in printers:
            address, port = sock.getsockname()
            ready.write(f"{name} {address} {port}\n")
    os.replace(args.ready + ".part", args.ready)

    for name, sock in printers:
        threading.Thread(target=serve, args=(name, sock, args.received, job, lead), daemon=True).start()
    threading.Event().wait()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
