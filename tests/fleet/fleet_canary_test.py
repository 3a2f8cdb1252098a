#!/usr/bin/env python3
"""The fleet play's canary batches and its variables, each against a small fleet of loopback
printers (pjl_printer.py's, and a spooler queue into rig.py's Peer).

Canary batches (flash_batches): a first batch in which one printer fails stops the rollout:
no printer of a later batch gets a byte, the summary is written all the same with every
printer that was not tried, the play's last words name them, and ansible-playbook ends with 2.
A first batch of two, one good and one failing, so that the stop is the play's rule and not
Ansible's own (a batch whose every printer failed ends a play by itself); the failing one
refuses the connection, or is not ready (its door open: /verify sends it nothing, code 10) and
is "not ready" in its row. Batches that all pass run one after another: the canary's run has
ended before any other starts.

Variables: switches that -e NAME=VALUE splits at a blank, or several switches in one string
(given by -e or in the inventory), are refused before anything is sent, with words that say
to use a list; a list (JSON, or YAML through -e NAME=VALUE) and flash_log give every run its
switches and its log line, and so does a list in the inventory. flash_community reaches the
run: the SNMP agent (restart-2, which answers "public" alone) tells the printer's firmware
without it and is silent with it, when INFO ID tells it; and the community shows in no
process's command line, not in
ansible-playbook's output at -vvv nor its log, not in the summary, the tool's log or the runs'
arguments.

Usage: fleet_canary_test.py SOURCE_DIR FLASH_EXE FIRMWARE_FILE WORK_DIR
"""
import json
import os
import re
import sys
import time

SOURCE_DIR, FLASH_EXE, FIRMWARE_FILE, WORK_DIR = sys.argv[1:5]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fleet"))
from fleet_support import (CommandLines, Peer, PjlPrinter, Play, cups, peer_connections, read,  # noqa: E402
                           read_summary, recap, snmp_agents, start, verdict, write_inventory)

PLAY_TIMEOUT_S = 240
QUEUE, QUEUE_DEVICE = "fleet-canary", "127.0.0.228"
SPOOLER_GRACE_S = 5         # how long a queue's printer is watched for a job that should not come
NOT_TRIED = "not tried: the rollout stopped at a batch with a printer that was not updated"
NOT_READY_ADDRESS = "127.0.0.249"
NOT_READY = (b"CODE=40021", b'DISPLAY="CLOSE DOOR, TRAY 2 (LEFT)"', b"ONLINE=FALSE")
COMMUNITY = "fleet-private"     # a community that the restart agents, which answer "public" alone, do not answer
HP_REVISION = "SNMP 1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.6.0"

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


# The canaries that stop a rollout: (name, address, the code and result of its row, its
# message). One refuses the connection; one is not ready, and is sent nothing.
STOPPING_CANARIES = [
    ("canary-refused", "127.0.0.252", ("failed", "4"), "Unable to connect to port 9100 on device"),
    ("canary-not-ready", NOT_READY_ADDRESS, ("not ready", "10"),
     "Printer %s is not ready: 40021 CLOSE DOOR, TRAY 2 (LEFT); nothing sent" % NOT_READY_ADDRESS),
]


def canary_stops(play, peers, canary, failures):
    """[canary-ok, CANARY] then the rest: the canary that was not updated stops the rollout."""
    stopper, address, stopped, words = canary
    ok_jobs = len(jobs_at(peers["127.0.0.222"]))
    printers = [("canary-ok", {"printer_host": "127.0.0.222", "flash_switches": "/nowait"}),
                (stopper, {"printer_host": address})]
    rest = [("rest-%d" % n, {"printer_host": "127.0.0.%d" % n}) for n in range(223, 227)]
    rest.append(("rest-queue", {"printer_queue": QUEUE}))
    inventory = os.path.join(WORK_DIR, "canary.ini")
    write_inventory(inventory, printers + rest)
    summary = os.path.join(WORK_DIR, "canary-summary.tsv")
    code, output, _, runs = play.run(inventory, {"flash_batches": [2, "100%"], "fleet_summary": summary},
                                     timeout=PLAY_TIMEOUT_S)
    time.sleep(SPOOLER_GRACE_S)
    if code != 2:
        failures.append("canary %s: ansible-playbook ended with %s, not 2 (failed hosts)" % (stopper, code))
    table = read_summary(summary)
    rows = table[1] if table else {}
    if table is None or table[2] != [name for name, _ in printers + rest]:
        failures.append("canary %s: the summary does not hold one row per printer: %s" % (stopper, table and table[2]))
    expected = {"canary-ok": ("delivered", "0"), stopper: stopped}
    for name, _ in rest:
        expected[name] = ("not tried", "-")
    for name, (result, want_code) in expected.items():
        row = rows.get(name, {})
        if (row.get("result"), row.get("code")) != (result, want_code):
            failures.append("canary %s: %s: row %s, expected %s %s" % (stopper, name, row, result, want_code))
        if result == "not tried" and row.get("message") != NOT_TRIED:
            failures.append("canary %s: %s: message %r" % (stopper, name, row.get("message")))
        if result == "not tried" and not re.search(r"^\s*\"%s: not tried" % re.escape(name), output, re.M):
            failures.append("canary %s: the play's last words do not name %s as not tried" % (stopper, name))
    if rows.get(stopper, {}).get("message") != words:
        failures.append("canary %s: its message %r, expected %r" % (stopper, rows.get(stopper, {}).get("message"), words))
    if address in peers and jobs_at(peers[address]):
        failures.append("canary %s: it got the job" % stopper)
    if len(jobs_at(peers["127.0.0.222"])) != ok_jobs + 1:
        failures.append("canary %s: canary-ok did not get the job once" % stopper)
    for name, variables in rest:
        address = variables.get("printer_host", QUEUE_DEVICE)
        if bytes_at(peers[address]):
            failures.append("canary %s: %s (%s) got %d bytes after the canary failed"
                            % (stopper, name, address, bytes_at(peers[address])))
        if any(variables.get("printer_host", variables.get("printer_queue")) in r["argv"] for r in runs):
            failures.append("canary %s: %s was run after the canary failed" % (stopper, name))
    held = cups("lpstat", "-o", QUEUE).stdout.strip()
    if held:
        failures.append("canary %s: CUPS holds a job for %s: %s" % (stopper, QUEUE, held))
    counted = recap(output)
    if counted.get(stopper) != (1, 0) or counted.get("canary-ok") != (0, 0):
        failures.append("canary %s: ansible-playbook counted %s" % (stopper, counted))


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


def community(play, address, snmp_dir, failures):
    """--check of one printer beside an SNMP agent that answers "public" alone, with
    flash_community in the inventory and without: the agent tells the firmware only without it,
    and the community shows nowhere."""
    printer = PjlPrinter(address, "FleetJet (A4, duplex)", None)   # no firmware of its own over PJL
    ansible_log = os.path.join(WORK_DIR, "community-ansible.log")
    # The revision of the agent's last boot (restart_agent.py's state file)
    revision = read(os.path.join(snmp_dir, "restart-2.state")).decode().split()[-2]
    try:
        for given, want in ((True, ("would update", "0", "ready", "FleetJet (A4, duplex)", "INFO ID")),
                            (False, ("would update", "0", "ready, printer idle", revision, HP_REVISION))):
            case = "community %s" % ("given" if given else "not given")
            inventory = os.path.join(WORK_DIR, "community.ini")
            write_inventory(inventory, [("snmp-community", dict({"printer_host": address},
                                                              **({"flash_community": COMMUNITY} if given else {})))])
            summary, log = os.path.join(WORK_DIR, "community-summary.tsv"), os.path.join(WORK_DIR, "community-log.tsv")
            for path in (summary, log, ansible_log):
                if os.path.exists(path):
                    os.remove(path)
            watch = CommandLines(COMMUNITY)
            code, output, _, runs = play.run(inventory, {"fleet_summary": summary, "flash_log": log}, ["--check", "-vvv"],
                                             PLAY_TIMEOUT_S, {"ANSIBLE_LOG_PATH": ansible_log})
            holding, runs_seen = watch.stop()
            table = read_summary(summary)
            row = table[1].get("snmp-community", {}) if table else {}
            got = tuple(row.get(c, "(no row)") for c in ("result", "code", "state", "firmware before", "source"))
            if code != 0 or got != want or len(runs) != 1:
                failures.append("%s: ended with %s after %d runs, row %s, expected %s" % (case, code, len(runs), got, want))
            if not given:
                continue
            if not runs_seen:
                failures.append("%s: the watch of the command lines saw no run of flash.exe" % case)
            for line in sorted(holding):
                failures.append("%s: a command line holds the community: %s" % (case, line))
            if COMMUNITY in output:
                failures.append("%s: ansible-playbook -vvv said the community: %s" % (case, [
                    line.strip()[:300] for line in output.splitlines() if COMMUNITY in line]))
            for path in (ansible_log, summary, log, play.record):
                if not os.path.exists(path):
                    failures.append("%s: no %s" % (case, path))
                elif COMMUNITY.encode() in read(path):
                    failures.append("%s: %s holds the community" % (case, path))
            if not re.search(r"EXEC .*FLASH_SNMP_COMMUNITY=\$\(cat ", output):
                failures.append("%s: -vvv showed no run reading the community from its file" % case)
    finally:
        printer.close()


def main():
    prefix = start(WORK_DIR)
    agents = snmp_agents("FLASH_SNMP_RESTART_2")
    if not prefix or not agents:
        return 1
    cups("cancel", "-a", QUEUE)
    peers = {"127.0.0.%d" % n: pjl("127.0.0.%d" % n) for n in (220, 221, 222, 223, 224, 225, 226, 227)}
    peers[NOT_READY_ADDRESS] = PjlPrinter(NOT_READY_ADDRESS, "FleetJet", "V1.0", "V2.0", status=NOT_READY)
    peers[QUEUE_DEVICE] = Peer(os.path.join(WORK_DIR, "peers", QUEUE_DEVICE), QUEUE_DEVICE, "accept")
    play = Play(WORK_DIR, FLASH_EXE, prefix)
    failures = []
    try:
        for canary in STOPPING_CANARIES:
            canary_stops(play, peers, canary, failures)
        canary_passes(play, peers, failures)
        variables(play, peers, failures)
        community(play, agents[0], agents[1], failures)
    finally:
        for peer in peers.values():
            peer.close()
        cups("cancel", "-a", QUEUE)
    return verdict(failures, "a failed or not-ready canary stopped the rollout, batches that passed ran in turn, the "
                   "variables were refused or taken as expected, and the SNMP community reached the run and showed nowhere")


if __name__ == "__main__":
    sys.exit(main())
