#!/usr/bin/env python3
"""The fleet play (examples/fleet/update.yml) run by ansible-playbook against a mixed fleet of
loopback printers, all at once: good network printers and spooler queues, and printers that
fail in each way a fleet meets (nothing listening, a reset in the middle of the job, a name
that does not resolve, an unknown queue).

Passes when every good printer got exactly the job, byte for byte, in one connection; every
printer has its one row in the play's summary with the exit code and message expected of it;
ansible-playbook failed exactly the faulty printers, each alone, and ended with 2 (failed
hosts). The runs use /nowait: the 60-second wait of each run would only add a minute that
tests nothing here, and the wait has its own tests.

The printers are played here: rig.py's Peer (tests/reliability) on 127.0.0.200-253, port 9100;
the spooler queues fleet-spool-1 and -2 (tests/env.d/50-fleet.sh) print to two of them.

Usage: fleet_test.py SOURCE_DIR FLASH_EXE FIRMWARE_FILE WORK_DIR
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time

SOURCE_DIR, FLASH_EXE, FIRMWARE_FILE, WORK_DIR = sys.argv[1:5]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "reliability"))
from rig import Peer  # noqa: E402

PLAY = os.path.join(SOURCE_DIR, "examples", "fleet", "update.yml")
FORKS = 40
PLAY_TIMEOUT_S = 240        # one faulty run may take the tool's 60-second send limit
DELIVERY_TIMEOUT_S = 60     # the spooler's socket backend delivers after the run has ended

# Each faulty kind of printer: its peer mode (None: nothing listens), its code, its messages.
RESET = ("reset-stalled:8192", 5, {"WSAError: send: 10054",
                                   # Wine 8's send can miss the reset; the send limit ends it
                                   "WSAError: send: 10060"})
REFUSED = (None, 4, {"Unable to connect to port 9100 on device"})


def fleet():
    """(name, inventory variable, target, peer mode or None, expected code, expected messages)."""
    job_hash = sha256(read(FIRMWARE_FILE))
    size = os.path.getsize(FIRMWARE_FILE)

    def delivered(kind, target):
        return 0, {"Delivered %d of %d bytes to %s printer %s, SHA-256 %s" % (size, size, kind, target, job_hash)}

    printers = []
    for n in range(200, 224):
        address = "127.0.0.%d" % n
        printers.append(("net-%d" % n, "printer_host", address, "accept") + delivered("network", address))
    for n, queue in ((230, "fleet-spool-1"), (231, "fleet-spool-2")):
        printers.append((queue, "printer_queue", queue, "accept@127.0.0.%d" % n) + delivered("spooler", queue))
    for n in (240, 241):
        printers.append(("reset-%d" % n, "printer_host", "127.0.0.%d" % n) + RESET)
    for n in (250, 251):
        printers.append(("refused-%d" % n, "printer_host", "127.0.0.%d" % n) + REFUSED)
    printers.append(("unresolvable", "printer_host", "no-such-printer.invalid", None, 3,
                     {"Couldn't find printer:  no-such-printer.invalid"}))
    printers.append(("unknown-queue", "printer_queue", "fleet-no-such-queue", None, 3,
                     {"Please select printer in drop-down box"}))
    return printers


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def start_peers(printers):
    """A network printer's peer listens on its target; a queue's on the address after '@'."""
    peers = {}
    for name, _, target, mode, *_ in printers:
        if mode:
            mode, _, address = mode.partition("@")
            address = address or target
            peers[name] = Peer(os.path.join(WORK_DIR, "peers", address), address, mode)
    return peers


def write_inventory(printers, path):
    with open(path, "w") as out:
        out.write("[printers]\n")
        for name, variable, target, *_ in printers:
            out.write("%s %s=%s\n" % (name, variable, target))


def run_play(inventory, summary):
    env = dict(os.environ)
    env["ANSIBLE_CONFIG"] = os.path.join(SOURCE_DIR, "examples", "fleet", "ansible.cfg")
    env["ANSIBLE_NOCOLOR"] = "1"
    command = ["ansible-playbook", "-i", inventory, PLAY, "-f", str(FORKS),
               "-e", "flash_exe=" + FLASH_EXE, "-e", "flash_switches=/nowait", "-e", "fleet_summary=" + summary]
    print("$ " + " ".join(command), flush=True)
    started = time.monotonic()
    try:
        result = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                timeout=PLAY_TIMEOUT_S, text=True)
    except subprocess.TimeoutExpired as timeout:
        print(timeout.output or "")
        print("FAIL: ansible-playbook did not end within %d s" % PLAY_TIMEOUT_S)
        return None, ""
    print(result.stdout)
    print("ansible-playbook ended with %d after %.1f s" % (result.returncode, time.monotonic() - started))
    return result.returncode, result.stdout


def connections(folder, deadline):
    """The peer's finished connections: (ended, bytes) each; waits for open ones until DEADLINE."""
    while True:
        names = os.listdir(folder)
        if not any(n.endswith(".open") for n in names) or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    found = []
    for n in range(1, len(names) + 1):
        txt = os.path.join(folder, "connection-%d.txt" % n)
        if os.path.exists(txt):
            ended = read(txt).decode().split("\n", 1)[0].split(" ", 1)[1]
            found.append((ended, read(os.path.join(folder, "connection-%d.bin" % n))))
    if any(n.endswith(".open") for n in os.listdir(folder)):
        found.append(("still open", b""))
    return found


def wait_for_spooler(peer, deadline):
    """A queue's printer gets the job after the run has ended: waits for its first connection."""
    while time.monotonic() < deadline and not any(n.endswith(".txt") for n in os.listdir(peer.folder)):
        time.sleep(0.1)


def read_summary(path):
    if not os.path.exists(path):
        return None
    lines = read(path).decode().splitlines()
    header, rows = lines[0].split("\t"), [line.split("\t") for line in lines[1:]]
    return header, rows


def recap(output):
    """Per printer, from PLAY RECAP: (failed, unreachable) as counted by ansible-playbook."""
    found = {}
    for match in re.finditer(r"^(\S+)\s+:\s+ok=\d+\s+changed=\d+\s+unreachable=(\d+)\s+failed=(\d+)", output, re.M):
        found[match.group(1)] = (int(match.group(3)), int(match.group(2)))
    return found


def main():
    if not shutil.which("ansible-playbook"):
        print("FAIL: ansible-playbook missing: install the Debian package ansible-core (make setup)")
        return 1
    shutil.rmtree(WORK_DIR, ignore_errors=True)
    os.makedirs(WORK_DIR)
    job = read(FIRMWARE_FILE)
    printers = fleet()
    peers = start_peers(printers)
    inventory = os.path.join(WORK_DIR, "inventory.ini")
    summary = os.path.join(WORK_DIR, "fleet-summary.tsv")
    write_inventory(printers, inventory)
    try:
        code, output = run_play(inventory, summary)
        deadline = time.monotonic() + DELIVERY_TIMEOUT_S
        for name, _, _, mode, *_ in printers:
            if mode and "@" in mode:
                wait_for_spooler(peers[name], deadline)
        received = {name: connections(peer.folder, deadline) for name, peer in peers.items()}
    finally:
        for peer in peers.values():
            peer.close()

    failures = []
    if code != 2:
        failures.append("ansible-playbook ended with %s, not 2 (failed hosts)" % code)
    table = read_summary(summary)
    if table is None:
        failures.append("no summary at %s" % summary)
        table = ([], [])
    header, rows = table
    if header != ["printer", "transport", "target", "code", "message"]:
        failures.append("summary header: %r" % header)
    if [row[0] for row in rows] != [p[0] for p in printers]:
        failures.append("summary rows are %r, not one per printer in the inventory's order" % [row[0] for row in rows])
    by_name = {row[0]: row for row in rows}
    counted = recap(output)

    print("%-14s %-8s %-4s %-50s %s" % ("printer", "expected", "code", "message (summary)", "reached the printer"))
    for name, variable, target, mode, want_code, want_messages in printers:
        row = by_name.get(name, [name, "", "", "-", "(no row)"])
        transport = "network" if variable == "printer_host" else "spooler"
        got = received.get(name)
        problems = []
        if row[1:3] != [transport, target]:
            problems.append("row names %s %s, not %s %s" % (row[1], row[2], transport, target))
        if row[3] != str(want_code) or row[4] not in want_messages:
            problems.append("expected %d %s" % (want_code, " or ".join(sorted(want_messages))))
        if want_code == 0:
            if got != [("fin", job)]:
                problems.append("expected the job, %d bytes, in one connection" % len(job))
        elif got is not None:
            if len(got) != 1 or not job.startswith(got[0][1]) or len(got[0][1]) > 8192:
                problems.append("expected one connection with at most the job's first 8192 bytes")
        if counted.get(name) != ((1 if want_code else 0), 0):
            problems.append("ansible-playbook counted failed=%s unreachable=%s, expected failed=%d"
                            % (*(counted.get(name) or ("?", "?")), 1 if want_code else 0))
        if got is None:
            seen = "(nothing listens)" if target.startswith("127.") else "(no printer)"
        else:
            seen = "; ".join("%d bytes%s, %s" % (len(data), ", exact" if data == job else
                                                 (", the job's first" if job.startswith(data) else ", different"), ended)
                             for ended, data in got) or "no connection"
        print("%-14s %-8s %-4s %-50s %s" % (name, want_code, row[3], row[4][:50], seen))
        for problem in problems:
            failures.append("%s: %s" % (name, problem))

    if failures:
        print("\nFAIL:\n  " + "\n  ".join(failures))
        return 1
    print("\nPASS: %d printers, %d updated, %d failed alone with their codes"
          % (len(printers), sum(1 for p in printers if p[4] == 0), sum(1 for p in printers if p[4])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
