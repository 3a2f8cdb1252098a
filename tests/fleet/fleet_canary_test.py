#!/usr/bin/env python3
"""The fleet play's canary batches and its variables, each against a small fleet of loopback
printers (pjl_printer.py's, and a spooler queue into rig.py's Peer).

Canary batches (flash_batches): a first batch in which one printer fails stops the rollout:
no printer of a later batch gets a byte, the summary is written all the same with every
printer that was not tried, the play's last words name them, and ansible-playbook ends with 2.
A first batch of two, one good and one failing, so that the stop is the play's rule and not
Ansible's own (a batch whose every printer failed ends a play by itself). Batches that all pass
run one after another: the canary's run has ended before any other starts.

Variables: switches that -e NAME=VALUE splits at a blank, or several switches in one string
(given by -e or in the inventory), are refused before anything is sent, with words that say
to use a list; a list (JSON, or YAML through -e NAME=VALUE) and flash_log give every run its
switches and its log line, and so does a list in the inventory.

Usage: fleet_canary_test.py SOURCE_DIR FLASH_EXE FIRMWARE_FILE WORK_DIR
"""
import json
import os
import re
import sys
import time

SOURCE_DIR, FLASH_EXE, FIRMWARE_FILE, WORK_DIR = sys.argv[1:5]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fleet"))
from fleet_support import (Peer, PjlPrinter, Play, cups, peer_connections, read,  # noqa: E402
                           read_summary, recap, start, verdict, write_inventory)

PLAY_TIMEOUT_S = 240
QUEUE, QUEUE_DEVICE = "fleet-canary", "127.0.0.228"
SPOOLER_GRACE_S = 5         # how long a queue's printer is watched for a job that should not come
NOT_TRIED = "not tried: the rollout stopped at a batch with a printer that was not updated"

JOB = read(FIRMWARE_FILE)


def pjl(address):
    return PjlPrinter(address, "FleetJet", "V1.0", "V2.0", up_s=0.0, down_s=0.5)


def jobs_at(peer):
    """The jobs a printer got: its connections that carried the whole job."""
    if isinstance(peer, PjlPrinter):
        return [data for _, data, _, _ in peer.received() if data == JOB]
    return [data for _, data in peer_connections(peer) if data == JOB]


def bytes_at(peer):
    if isinstance(peer, PjlPrinter):
        return sum(len(data) for _, data, _, _ in peer.received())
    return sum(len(data) for _, data in peer_connections(peer))


def canary_stops(play, peers, failures):
    """[canary-ok, canary-refused] then the rest: the refused printer stops the rollout."""
    printers = [("canary-ok", {"printer_host": "127.0.0.222", "flash_switches": "/nowait"}),
                ("canary-refused", {"printer_host": "127.0.0.252"})]
    rest = [("rest-%d" % n, {"printer_host": "127.0.0.%d" % n}) for n in range(223, 227)]
    rest.append(("rest-queue", {"printer_queue": QUEUE}))
    inventory = os.path.join(WORK_DIR, "canary.ini")
    write_inventory(inventory, printers + rest)
    summary = os.path.join(WORK_DIR, "canary-summary.tsv")
    code, output, _, runs = play.run(inventory, {"flash_batches": [2, "100%"], "fleet_summary": summary},
                                     timeout=PLAY_TIMEOUT_S)
    time.sleep(SPOOLER_GRACE_S)
    if code != 2:
        failures.append("canary: ansible-playbook ended with %s, not 2 (failed hosts)" % code)
    table = read_summary(summary)
    rows = table[1] if table else {}
    if table is None or table[2] != [name for name, _ in printers + rest]:
        failures.append("canary: the summary does not hold one row per printer: %s" % (table and table[2]))
    expected = {"canary-ok": ("delivered", "0"), "canary-refused": ("failed", "4")}
    for name, _ in rest:
        expected[name] = ("not tried", "-")
    for name, (result, want_code) in expected.items():
        row = rows.get(name, {})
        if (row.get("result"), row.get("code")) != (result, want_code):
            failures.append("canary: %s: row %s, expected %s %s" % (name, row, result, want_code))
        if result == "not tried" and row.get("message") != NOT_TRIED:
            failures.append("canary: %s: message %r" % (name, row.get("message")))
        if result == "not tried" and not re.search(r"^\s*\"%s: not tried" % re.escape(name), output, re.M):
            failures.append("canary: the play's last words do not name %s as not tried" % name)
    if len(jobs_at(peers["127.0.0.222"])) != 1:
        failures.append("canary: canary-ok did not get the job once")
    for name, variables in rest:
        address = variables.get("printer_host", QUEUE_DEVICE)
        if bytes_at(peers[address]):
            failures.append("canary: %s (%s) got %d bytes after the canary failed" % (name, address, bytes_at(peers[address])))
        if any(variables.get("printer_host", variables.get("printer_queue")) in r["argv"] for r in runs):
            failures.append("canary: %s was run after the canary failed" % name)
    held = cups("lpstat", "-o", QUEUE).stdout.strip()
    if held:
        failures.append("canary: CUPS holds a job for %s: %s" % (QUEUE, held))
    counted = recap(output)
    if counted.get("canary-refused") != (1, 0) or counted.get("canary-ok") != (0, 0):
        failures.append("canary: ansible-playbook counted %s" % counted)


def canary_passes(play, peers, failures):
    """[rest-223] then the rest, all good: every printer updated, the canary first and alone."""
    printers = [("rest-%d" % n, {"printer_host": "127.0.0.%d" % n}) for n in range(223, 227)]
    printers.append(("rest-queue", {"printer_queue": QUEUE}))
    inventory = os.path.join(WORK_DIR, "canary-pass.ini")
    write_inventory(inventory, printers)
    summary = os.path.join(WORK_DIR, "canary-pass-summary.tsv")
    code, output, _, runs = play.run(inventory, {"flash_batches": [1, "100%"], "flash_switches": ["/nowait"],
                                                 "fleet_summary": summary}, timeout=PLAY_TIMEOUT_S)
    if code != 0:
        failures.append("canary, passing: ansible-playbook ended with %s, not 0" % code)
    table = read_summary(summary)
    results = {name: (row["result"], row["code"]) for name, row in (table[1] if table else {}).items()}
    if results != {name: ("delivered", "0") for name, _ in printers}:
        failures.append("canary, passing: rows %s" % results)
    canary = [r for r in runs if "127.0.0.223" in r["argv"]]
    others = [r for r in runs if "127.0.0.223" not in r["argv"]]
    if len(canary) != 1 or len(others) != len(printers) - 1:
        failures.append("canary, passing: runs %s" % [r["argv"][-4:] for r in runs])
    elif min(r["start"] for r in others) < canary[0]["end"]:
        failures.append("canary, passing: a printer of the second batch started before the canary's run ended")
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not jobs_at(peers[QUEUE_DEVICE]):
        time.sleep(0.1)
    for address in ["127.0.0.%d" % n for n in range(223, 227)] + [QUEUE_DEVICE]:
        if len(jobs_at(peers[address])) != 1:
            failures.append("canary, passing: %s did not get the job once" % address)


# (case, the printer's address, its inventory variables, -e arguments, refused: the words
# expected in the output; accepted: None). Each accepted case's log is LOG.
def variable_cases(log):
    return [
        ("-e NAME=VALUE split at a blank", "127.0.0.220", {}, ["-e", "flash_switches=/nowait /log " + log],
         ['-e got the words "/log ' + log + '" without a NAME=', '"flash_switches": ["/nowait", "/log", "FILE"]']),
        ("a string of switches by -e", "127.0.0.220", {}, ["-e", "flash_switches='/nowait /log %s'" % log],
         ['is the string "/nowait /log ' + log + '": a string holds one switch', '"flash_switches": [']),
        ("a string of switches in the inventory", "127.0.0.220", {"flash_switches": '"/nowait /log %s"' % log}, [],
         ['flash_switches of var-printer is the string "/nowait /log ' + log + '"']),
        ("a list in JSON", "127.0.0.221", {}, ["-e", json.dumps({"flash_switches": ["/nowait", "/log", log]})], None),
        ("a YAML list by -e NAME=VALUE", "127.0.0.227", {}, ["-e", 'flash_switches=["/nowait","/log","%s"]' % log], None),
        ("flash_log", "127.0.0.220", {}, ["-e", "flash_switches=/nowait", "-e", "flash_log=" + log], None),
        ("a list in the inventory", "127.0.0.221", {"flash_switches": "'[\"/nowait\", \"/log\", \"%s\"]'" % log}, [], None),
    ]


def variables(play, peers, failures):
    for n in range(len(variable_cases(""))):
        log = os.path.join(WORK_DIR, "log-%d.tsv" % n)
        case, address, host_vars, args, refused = variable_cases(log)[n]
        inventory = os.path.join(WORK_DIR, "variables-%d.ini" % n)
        write_inventory(inventory, [("var-printer", dict({"printer_host": address}, **host_vars))])
        before = bytes_at(peers[address])
        code, output, _, runs = play.run(inventory, {"fleet_summary": os.path.join(WORK_DIR, "variables-summary.tsv")},
                                         args, PLAY_TIMEOUT_S)
        got = bytes_at(peers[address]) - before
        lines = read(log).decode().splitlines() if os.path.exists(log) else []
        flat = " ".join(output.replace("\\\"", "\"").split())
        if refused:
            missing = [words for words in refused if words not in flat]
            if code in (0, None) or missing or runs or got or lines:
                failures.append("variables: %s: expected a refusal saying %s; ended with %s, %d runs, %d bytes sent, "
                                "%d log lines" % (case, missing or refused, code, len(runs), got, len(lines)))
        elif code != 0 or len(runs) != 1 or runs[0]["argv"][-3:] != ["/nowait", "/log", log] or got != len(JOB) \
                or len(lines) != 1:
            failures.append("variables: %s: expected one run ... /nowait /log LOG, the job and one log line; ended "
                            "with %s, runs %s, %d bytes sent, %d log lines" % (case, code, [r["argv"][3:] for r in runs],
                                                                               got, len(lines)))


def main():
    prefix = start(WORK_DIR)
    if not prefix:
        return 1
    cups("cancel", "-a", QUEUE)
    peers = {"127.0.0.%d" % n: pjl("127.0.0.%d" % n) for n in (220, 221, 222, 223, 224, 225, 226, 227)}
    peers[QUEUE_DEVICE] = Peer(os.path.join(WORK_DIR, "peers", QUEUE_DEVICE), QUEUE_DEVICE, "accept")
    play = Play(WORK_DIR, FLASH_EXE, prefix)
    failures = []
    try:
        canary_stops(play, peers, failures)
        canary_passes(play, peers, failures)
        variables(play, peers, failures)
    finally:
        for peer in peers.values():
            peer.close()
        cups("cancel", "-a", QUEUE)
    return verdict(failures, "a failed canary stopped the rollout, batches that passed ran in turn, and the variables "
                   "were refused or taken as expected")


if __name__ == "__main__":
    sys.exit(main())
