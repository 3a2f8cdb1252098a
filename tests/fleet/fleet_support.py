"""What the fleet tests share: the fleet's Wine prefix, its printers, the inventory, one run of
ansible-playbook on examples/fleet/update.yml, and what the play and the printers leave behind.

The play's runs go through timed_run.py (as flash_launcher) and so does its lpstat (first on
PATH): each run and each question to CUPS is a line of JSON in WORK_DIR/runs.jsonl, with its
arguments, when it started and ended (time.monotonic(), the same clock in every process) and its
exit code.
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "reliability"))
from rig import Peer  # noqa: E402,F401  (the queues' printers and the printers without PJL)
from pjl_printer import PjlPrinter  # noqa: E402,F401

PLAY = os.path.join(SOURCE_DIR, "examples", "fleet", "update.yml")
TIMED_RUN = os.path.join(HERE, "timed_run.py")
PREFIX_TIMEOUT_S = 300      # the prefix is made in the background while other tests run
DELIVERY_TIMEOUT_S = 60     # the spooler's socket backend delivers after the run has ended
SUMMARY_HEADER = ["printer", "transport", "target", "result", "code", "state", "firmware before", "firmware after",
                  "source", "restarted", "message"]

# The query flash.exe sends, in one connection: each command after an echo of the run's own
# token, numbered, and an echo after the last.
QUERY = re.compile(rb"\x1b%-12345X@PJL\r\n@PJL ECHO (?P<token>FLASH[0-9]+-[0-9]+)-0\r\n"
                   rb"@PJL INFO ID\r\n@PJL ECHO (?P=token)-1\r\n@PJL INFO CONFIG\r\n@PJL ECHO (?P=token)-2\r\n"
                   rb"@PJL INFO PRODINFO\r\n@PJL ECHO (?P=token)-3\r\n@PJL INFO STATUS\r\n@PJL ECHO (?P=token)-4\r\n"
                   rb"\x1b%-12345X")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def is_query(data):
    return QUERY.fullmatch(data) is not None


def wait_for_prefix():
    """The fleet prefix's path once it is made; None (and the reason printed) when it is not."""
    prefix = os.environ.get("FLASH_FLEET_PREFIX")
    if not prefix:
        print("FAIL: FLASH_FLEET_PREFIX is not set: not in the test environment (scripts/testenv.sh)")
        return None
    deadline = time.monotonic() + PREFIX_TIMEOUT_S
    while not os.path.exists(prefix + ".ready"):
        if os.path.exists(prefix + ".failed"):
            print("FAIL: the fleet prefix %s was not made: %s" % (prefix, read(prefix + ".failed").decode()))
            return None
        if time.monotonic() > deadline:
            print("FAIL: the fleet prefix %s was not made within %d s" % (prefix, PREFIX_TIMEOUT_S))
            return None
        time.sleep(0.1)
    return prefix


def start(work_dir):
    """The fleet prefix, once ansible-playbook is there and the prefix is made, with WORK_DIR
    made anew; None (and the reason printed) otherwise."""
    if not shutil.which("ansible-playbook"):
        print("FAIL: ansible-playbook missing: install the Debian package ansible-core (make setup)")
        return None
    prefix = wait_for_prefix()
    if prefix:
        shutil.rmtree(work_dir, ignore_errors=True)
        os.makedirs(work_dir)
    return prefix


def verdict(failures, passed):
    """The test's exit code, its failures or what passed printed last."""
    if failures:
        print("\nFAIL:\n  " + "\n  ".join(failures))
        return 1
    print("\nPASS: " + passed)
    return 0


def write_inventory(path, printers):
    """printers: (name, {variable: value}) each, in order."""
    with open(path, "w") as out:
        out.write("[printers]\n")
        for name, variables in printers:
            out.write(name + "".join(" %s=%s" % item for item in variables.items()) + "\n")


class Play:
    """ansible-playbook on the fleet play, in WORK_DIR, its runs and lpstat recorded."""

    def __init__(self, work_dir, flash_exe, prefix, forks=40):
        self.work_dir, self.flash_exe, self.prefix, self.forks = work_dir, flash_exe, prefix, forks
        self.record = os.path.join(work_dir, "runs.jsonl")
        self.started = None     # when the last run of the play began (time.monotonic())
        bin_dir = os.path.join(work_dir, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        lpstat = shutil.which("lpstat")
        with open(os.path.join(bin_dir, "lpstat"), "w") as out:
            out.write('#!/bin/sh\nexec python3 "%s" "%s" "%s" "$@"\n' % (TIMED_RUN, self.record, lpstat))
        os.chmod(os.path.join(bin_dir, "lpstat"), 0o755)
        self.env = dict(os.environ, WINEPREFIX=prefix, ANSIBLE_NOCOLOR="1",
                        ANSIBLE_CONFIG=os.path.join(SOURCE_DIR, "examples", "fleet", "ansible.cfg"),
                        PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))

    def run(self, inventory, extra, args=(), timeout=300, env=None):
        """(exit code or None on a time-out, output, wall time in s, the runs it made). extra:
        the play's variables, given as JSON; args: more of ansible-playbook's arguments; env:
        more of its environment."""
        if os.path.exists(self.record):
            os.remove(self.record)
        variables = dict({"flash_exe": self.flash_exe, "flash_launcher": ["python3", TIMED_RUN, self.record, "wine"]},
                         **extra)
        command = ["ansible-playbook", "-i", inventory, PLAY, "-f", str(self.forks), "-e", json.dumps(variables)] + list(args)
        print("$ " + " ".join(command), flush=True)
        started = self.started = time.monotonic()
        try:
            done = subprocess.run(command, env=dict(self.env, **(env or {})), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=timeout, text=True, cwd=self.work_dir)
            code, output = done.returncode, done.stdout
        except subprocess.TimeoutExpired as expired:
            code, output = None, (expired.output or b"").decode(errors="replace")
        wall = time.monotonic() - started
        print(output)
        print("ansible-playbook ended with %s after %.1f s" % (code, wall), flush=True)
        return code, output, wall, self.runs()

    def runs(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return [json.loads(line) for line in f]


def read_summary(path):
    """(header, {printer: {column: value}}, the printers in the rows' order), or None."""
    if not os.path.exists(path):
        return None
    lines = read(path).decode().splitlines()
    header = lines[0].split("\t")
    rows = [dict(zip(header, line.split("\t"))) for line in lines[1:]]
    return header, {row["printer"]: row for row in rows}, [row["printer"] for row in rows]


def recap(output):
    """Per printer, from PLAY RECAP: (failed, unreachable) as counted by ansible-playbook."""
    found = {}
    for match in re.finditer(r"^(\S+)\s+:\s+ok=\d+\s+changed=\d+\s+unreachable=(\d+)\s+failed=(\d+)", output, re.M):
        found[match.group(1)] = (int(match.group(3)), int(match.group(2)))
    return found


def peer_connections(peer):
    """A rig peer's finished connections so far: (ended, bytes) each."""
    found, n = [], 1
    while os.path.exists(os.path.join(peer.folder, "connection-%d.txt" % n)):
        ended = read(os.path.join(peer.folder, "connection-%d.txt" % n)).decode().split("\n", 1)[0].split(" ", 1)[1]
        found.append((ended, read(os.path.join(peer.folder, "connection-%d.bin" % n))))
        n += 1
    return found


def peer_connection_ends(peer):
    """When each of a rig peer's finished connections ended, by time.monotonic(): its record
    is written as it ends, and holds the wall clock's time of that."""
    found, n, offset = [], 1, time.time() - time.monotonic()
    while os.path.exists(os.path.join(peer.folder, "connection-%d.txt" % n)):
        found.append(os.stat(os.path.join(peer.folder, "connection-%d.bin" % n)).st_mtime - offset)
        n += 1
    return found


def settle_peers(peers, deadline):
    """Waits until no rig peer has an open connection (or DEADLINE)."""
    while time.monotonic() < deadline and any(
            name.endswith(".open") for peer in peers for name in os.listdir(peer.folder)):
        time.sleep(0.1)


def stop_wine(prefix):
    """Ends every Wine process of PREFIX and its wineserver, and waits until they have ended:
    the prefix as a user finds it before the first run of the day."""
    env = dict(os.environ, WINEPREFIX=prefix)
    for command in (["wineserver", "-k"], ["wineserver", "-w"]):
        subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)


def start_wine(prefix):
    """Starts PREFIX's wineserver and Wine's own processes again, for good, as the test
    environment keeps them: with no descriptor of the test's, which they would hold open."""
    subprocess.run("wineserver -p && wine wineboot", shell=True, env=dict(os.environ, WINEPREFIX=prefix),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   start_new_session=True, timeout=120)


def cups(*command):
    return subprocess.run(command, capture_output=True, text=True)



def snmp_agents(*variables):
    """The addresses of the test environment's SNMP agents (tests/env.d/60-snmp-agents.sh) by
    their variables, and FLASH_SNMP_DIR last; None (and the reason printed) when one is missing."""
    found = [os.environ.get(variable) for variable in variables + ("FLASH_SNMP_DIR",)]
    missing = [variable for variable, value in zip(variables + ("FLASH_SNMP_DIR",), found) if not value]
    if missing:
        print("FAIL: %s not set: the test environment has no SNMP agents (tests/env.d/60-snmp-agents.sh)"
              % ", ".join(missing))
        return None
    return found


class RestartAgent:
    """A restart agent's state file (tests/snmp/restart_agent.py): boot() makes the agent restart
    now with the given firmware; restore() puts back the file as it was found."""

    def __init__(self, snmp_dir, name):
        self.path = os.path.join(snmp_dir, name + ".state")
        self.kept = read(self.path)

    def boot(self, revision, datecode):
        line = "%.2f %s %s\n" % (time.time(), revision, datecode)
        fd = os.open(self.path, os.O_WRONLY | os.O_APPEND)
        os.write(fd, line.encode())     # one write: the agent never reads half a line
        os.close(fd)

    def restore(self):
        with open(self.path, "wb") as f:
            f.write(self.kept)


class CommandLines:
    """Watches every process's command line while it runs (/proc/PID/cmdline, every 20 ms):
    those that hold SECRET, and how many of flash.exe's it saw, to show that it saw the runs."""

    def __init__(self, secret):
        self.secret = secret.encode()
        self.holding, self.runs_seen = set(), set()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while not self.done.wait(0.02):
            for pid in os.listdir("/proc"):
                try:
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        line = f.read()
                except OSError:
                    continue
                if self.secret in line:
                    self.holding.add(line.replace(b"\0", b" ").decode(errors="replace"))
                if b"flash.exe" in line:
                    self.runs_seen.add(pid)

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.holding, len(self.runs_seen)
