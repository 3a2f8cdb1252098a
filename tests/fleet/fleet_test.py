#!/usr/bin/env python3
"""The fleet play (examples/fleet/update.yml) run by ansible-playbook against a mixed fleet of
loopback printers, all at once, first with --check and then for real, with flash_expect, a
short flash_verifytime and flash_log.

The fleet: PJL printers of the test's own (pjl_printer.py) that restart after the job and come
back with the new firmware, one of them late, each model with a comma and parentheses; one
already at the new firmware, one that comes back with other firmware, one that never comes
back, one that is not ready (its door open, in panel words with a comma and parentheses), one
whose firmware holds parentheses; two beside SNMP agents of the test environment: restart-3,
which the test makes restart as the printer comes back, and restart-2, asked with the
community that the inventory gives its printer, which it does not answer; two printers
without PJL that reset the connection after 8 KB of the job (with /nowait of their own, as a
string in the inventory); two with nothing listening; a name that does not resolve; six spooler queues into loopback
printers (rig.py's Peer), a queue whose device nothing listens to (CUPS keeps its job), and a
queue that does not exist (tests/env.d/50-fleet.sh makes the queues).

--check passes when every network printer got the query and nothing else, no queue got a job,
and each row has the state, firmware and source the printer reported. The update starts as a
user's first run does, with no Wine process of the prefix running, and passes when every good
printer got exactly the job, byte for byte, between a query before and a query after, and the
not-ready one the query alone; every row has the code, result, state, firmware
before and after, source, restart and message expected of it; the dead queue's row
says that CUPS still holds its job; each run had its switches and its log line; the queues
spooled one at a time, each queue's job reached its printer within 5 s of its turn and 30 s of
the play's start, CUPS was asked about each at least 60 s after its job, and the whole play
took at most 1.15 times its slowest printer plus the queues' spooling; and ansible-playbook
failed exactly the printers that were not updated, each alone, and ended with 2. In both
phases the SNMP community shows in no process's command line, in no file the play wrote, in no
run's arguments and not in ansible-playbook's output.

The runs have a Wine prefix of their own (FLASH_FLEET_PREFIX, made by that file), and no display.
The test stops the prefix's wineserver before the update and starts it again at the end, as the
test environment keeps it.

Usage: fleet_test.py SOURCE_DIR FLASH_EXE FIRMWARE_FILE WORK_DIR
"""
import os
import re
import sys
import time

SOURCE_DIR, FLASH_EXE, FIRMWARE_FILE, WORK_DIR = sys.argv[1:5]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fleet"))
from fleet_support import (DELIVERY_TIMEOUT_S, SUMMARY_HEADER, CommandLines, Peer, PjlPrinter, Play,  # noqa: E402
                           RestartAgent, cups, is_query, peer_connection_ends, peer_connections, read,
                           read_summary, recap, settle_peers, sha256, snmp_agents, start, start_wine, stop_wine,
                           verdict, write_inventory)

FORKS = 40
PLAY_TIMEOUT_S = 400        # the update takes about 90 s; a loaded 2-core machine, more
EXPECT = "V2.0"
VERIFY_S = 20               # flash_verifytime: how long after the wait a printer may take to answer
WAIT_S = 60                 # the tool's wait after a job, which the play takes for the queues
WALL_RATIO = 1.15           # the play against its slowest printer plus the queues' spooling
QUEUE_BY_S = 30             # each queue's job at its printer, at most this long after the play's start
AFTER_TURN_S = 5            # and at most this long after its run had spooled it
DEAD_QUEUE = "fleet-dead-1"
ALONE = "127.0.0.242"       # the printer of the play for one printer

JOB = read(FIRMWARE_FILE)
DIGEST = sha256(JOB)


def delivered(kind, target):
    return re.escape("Delivered %d of %d bytes to %s printer %s, SHA-256 %s" % (len(JOB), len(JOB), kind, target, DIGEST))


class Printer:
    """One printer of the fleet: its inventory line, what plays it, and what each phase expects:
    check = CHECK_COLUMNS and the message, update = UPDATE_COLUMNS and the message; a column
    as its text or as a compiled pattern, the message as a regular expression."""

    def __init__(self, name, variable, target, check, update, play=None, host_vars=None):
        self.name, self.variable, self.target = name, variable, target
        self.check, self.update, self.play = check, update, play
        self.host_vars = dict({variable: target}, **(host_vars or {}))
        self.peer = None

    @property
    def queue(self):
        return self.variable == "printer_queue"


CHECK_COLUMNS = ("result", "code", "state", "firmware before", "source")
UPDATE_COLUMNS = ("result", "code", "state", "firmware before", "firmware after", "source", "restarted")
CONFIG = "INFO CONFIG FIRMWARE"     # the source of every PJL printer's firmware
# Each printer's model holds a comma and parentheses, and so do the not-ready printer's panel
# words: the play must read the tool's lines without splitting at them.
MODEL = "FleetJet %d (A4, duplex)"
NOT_READY = (b"CODE=40021", b'DISPLAY="CLOSE DOOR, TRAY 2 (LEFT)"', b"ONLINE=FALSE")
NOT_READY_WORDS = "not ready: 40021 CLOSE DOOR, TRAY 2 (LEFT)"
# A community that the restart agents (which answer "public" alone) do not answer: the printer
# beside restart-2 gets it in the inventory (flash_community), and the agent's silence shows
# that it reached the run. It must show nowhere.
COMMUNITY = "fleet-private"
RESTARTED_SOON = re.compile(r"yes ([1-9]|1[0-9]) s")     # the restart agent's boot, some 3 s after the job
RESTART_WORDS = {"": "", "no": ", did not restart", RESTARTED_SOON: ", restarted \\d+ s after the job"}


def fleet(snmp_restart, snmp_other, restart_agent):
    printers = []

    def pjl(name, n, before="V1.0", after=EXPECT, up=0.0, down=3.0, update=None, address=None, status=None,
            state="ready", snmp=False, restarted="", on_back=None, host_vars=None):
        address = address or "127.0.0.%d" % n
        state += ", printer idle" if snmp else ""
        result = "current" if before == EXPECT else ("not ready" if state.startswith("not ready") else "would update")
        check = (result, "0" if before == EXPECT else "9", state, before, CONFIG)
        check += ("Printer %s runs firmware %s \\(%s\\), model %s, %s" % (address, re.escape(before), CONFIG,
                                                                         re.escape(MODEL % n), re.escape(state))
                  + ("" if before == EXPECT else ", not " + EXPECT),)
        update = update or ("updated", "0", "", before, after, CONFIG, restarted,
                            delivered("network", address) + "; it answered \\d+ s after the job, firmware %s -> %s%s"
                            % (re.escape(before), re.escape(after), RESTART_WORDS[restarted]))
        printers.append(Printer(name, "printer_host", address, check, update,
                                lambda: PjlPrinter(address, MODEL % n, before, after, up, down,
                                                   **({"status": status} if status else {}), on_back=on_back),
                                host_vars))

    for n in list(range(200, 216)) + list(range(243, 247)):
        pjl("net-%d" % n, n)
    # Back about 70 s after its job: the tool's polls after the wait find it at 70 or 75 s.
    pjl("net-late", 216, up=1.0, down=69.0)
    pjl("net-current", 217, before=EXPECT,
        update=("current", "0", "", EXPECT, EXPECT, CONFIG, "",
                "Printer 127.0.0.217 is already at firmware V2.0: nothing sent"))
    pjl("net-wrong", 218, after="V1.5",
        update=("failed", "9", "", "V1.0", "V1.5", CONFIG, "",
                "Printer 127.0.0.218 answered with firmware V1.5, not V2.0; " + delivered("network", "127.0.0.218") + ".*"))
    pjl("net-gone", 219, down=None,
        update=("failed", "8", "", "V1.0", "", CONFIG, "", delivered("network", "127.0.0.219")
                + "; it did not answer again within %d s after the wait" % VERIFY_S))
    # Its door open: /verify sends it nothing (10); --check says why it would not be updated.
    pjl("net-not-ready", 248, status=NOT_READY, state=NOT_READY_WORDS,
        update=("not ready", "10", NOT_READY_WORDS, "V1.0", "", CONFIG, "",
                re.escape("Printer 127.0.0.248 is %s; nothing sent" % NOT_READY_WORDS)))
    pjl("net-parens", 236, before="V1.0 (build 7, beta)", after="V2.0 (build 9)")
    # Beside SNMP agents: one that restarts when the printer comes back (its sysUpTime starts
    # again); one that is asked with the printer's own community, which it does not answer.
    pjl("snmp-restart", 237, address=snmp_restart, snmp=True, restarted=RESTARTED_SOON,
        on_back=lambda: restart_agent.boot("2509515_000481", "20250915"))
    pjl("snmp-community", 238, address=snmp_other, host_vars={"flash_community": COMMUNITY})
    no_answer = ("would update", "8", "", "unknown", "")
    for n in (240, 241):
        address = "127.0.0.%d" % n
        printers.append(Printer("reset-%d" % n, "printer_host", address,
                                no_answer + ("Printer %s gave no PJL answer within 10 s, and no SNMP answer" % address,),
                                # Wine 8's send can miss the reset; the send limit ends it
                                ("failed", "5", "", "", "", "", "", "WSAError: send: 100(54|60)"),
                                lambda address=address: Peer(os.path.join(WORK_DIR, "peers", address), address,
                                                             "reset-stalled:8192"),
                                {"flash_switches": "/nowait"}))
    nothing = ("", "", "", "")      # state, firmware before and after, source: none known

    def failed(code, message):
        return ("failed", code) + nothing[:3] + (message,), ("failed", code) + nothing + ("", message)

    for n in (250, 251):
        printers.append(Printer("refused-%d" % n, "printer_host", "127.0.0.%d" % n,
                                *failed("4", "Unable to connect to port 9100 on device")))
    printers.append(Printer("unresolvable", "printer_host", "no-such-printer.invalid",
                            *failed("3", "Couldn't find printer:  no-such-printer.invalid")))
    not_queried = ("not queried", "-") + nothing[:3] + ("a spooler printer cannot be asked what it runs: nothing sent",)
    for n in range(1, 7):
        queue, address = "fleet-spool-%d" % n, "127.0.0.%d" % (229 + n)
        printers.append(Printer(queue, "printer_queue", queue, not_queried,
                                ("delivered", "0") + nothing
                                + ("", delivered("spooler", queue) + "; its job left the queue"),
                                lambda address=address: Peer(os.path.join(WORK_DIR, "peers", address), address, "accept")))
    printers.append(Printer(DEAD_QUEUE, "printer_queue", DEAD_QUEUE, not_queried,
                            ("failed", "8") + nothing + ("", delivered("spooler", DEAD_QUEUE)
                             + "; its job is still in the queue %d s after the wait: %s-\\d+ .*Status: .+" % (VERIFY_S, DEAD_QUEUE))))
    printers.append(Printer("unknown-queue", "printer_queue", "fleet-no-such-queue", not_queried,
                            ("failed", "3") + nothing + ("", "Please select printer in drop-down box")))
    return printers


def received(printer, since):
    """What the printer got since a phase began: a list of 'query', 'job' or, for a rig peer,
    (ended, bytes); None for a printer that nothing plays."""
    if printer.peer is None:
        return None
    if isinstance(printer.peer, PjlPrinter):
        return [("job" if data == JOB else ("query" if is_query(data) else "other %d bytes" % len(data)))
                for kind, data, _, _ in sorted(printer.peer.received(), key=lambda c: c[2])[since[printer.name]:]]
    return peer_connections(printer.peer)[since[printer.name]:]


def counts(printers):
    return {p.name: (len(p.peer.received()) if isinstance(p.peer, PjlPrinter) else len(peer_connections(p.peer)))
            for p in printers if p.peer}


def check_rows(phase, printers, summary, code, output, failures):
    if code != 2:
        failures.append("%s: ansible-playbook ended with %s, not 2 (failed hosts)" % (phase, code))
    if summary is None:
        failures.append("%s: no summary" % phase)
        return {}
    header, rows, order = summary
    if header != SUMMARY_HEADER:
        failures.append("%s: summary header %r" % (phase, header))
    if order != [p.name for p in printers]:
        failures.append("%s: summary rows %r, not one per printer in the inventory's order" % (phase, order))
    counted = recap(output)
    for p in printers:
        row = rows.get(p.name, {})
        want = p.check if phase == "check" else p.update
        columns = CHECK_COLUMNS if phase == "check" else UPDATE_COLUMNS
        problems = []
        if [row.get("transport"), row.get("target")] != [("spooler" if p.queue else "network"), p.target]:
            problems.append("row names %s %s" % (row.get("transport"), row.get("target")))
        for column, expected in zip(columns + ("message",), want):
            got = row.get(column, "(no row)")
            if not (re.fullmatch(expected, got) if column == "message"
                    else expected.fullmatch(got) if isinstance(expected, re.Pattern) else got == expected):
                problems.append("%s %r, expected %r" % (column, got, getattr(expected, "pattern", expected)))
        failing = 1 if want[0] in ("failed", "not ready") else 0
        if counted.get(p.name) != (failing, 0):
            problems.append("ansible-playbook counted failed=%s unreachable=%s, expected failed=%d"
                            % (*(counted.get(p.name) or ("?", "?")), failing))
        for problem in problems:
            failures.append("%s: %s: %s (row: %s)" % (phase, p.name, problem, "; ".join(
                "%s=%s" % (c, row.get(c, "")) for c in SUMMARY_HEADER[3:])))
    return rows


def check_phase(printers, runs, since, log_path, failures):
    """--check: only the query reached any printer, one run each with /query."""
    for p in printers:
        got = received(p, since)
        mine = [r["argv"] for r in runs if p.target in r["argv"]]
        if p.queue:
            if mine:
                failures.append("check: %s: a queue was run: %s" % (p.name, mine))
            if got:
                failures.append("check: %s: the queue's printer got %d connections" % (p.name, len(got)))
            continue
        if len(mine) != 1 or "/query" not in mine[0] or "/quiet" in mine[0] or mine[0][-4:] != ["/expect", EXPECT, "/log", log_path]:
            failures.append("check: %s: expected one run /query ... /expect %s /log LOG, got %s" % (p.name, EXPECT, mine))
        if isinstance(p.peer, PjlPrinter) and got != ["query"]:
            failures.append("check: %s: expected the query alone, got %s" % (p.name, got))
        if isinstance(p.peer, Peer) and (len(got) != 1 or not is_query(got[0][1])):
            failures.append("check: %s: expected one connection with the query alone, got %s"
                            % (p.name, [(ended, len(data)) for ended, data in got]))
    jobs = cups("lpstat", "-o", DEAD_QUEUE).stdout.strip()
    if jobs:
        failures.append("check: CUPS holds a job of %s: %s" % (DEAD_QUEUE, jobs))


def update_bytes(printers, since, failures):
    """What each printer got in the update: a job only where expected, whole, between queries."""
    for p in printers:
        got = received(p, since)
        result = p.update[0]
        if isinstance(p.peer, PjlPrinter):
            kinds = " ".join(got)
            if p.name in ("net-current", "net-not-ready"):
                ok = kinds == "query"
            elif p.name == "net-gone":
                ok = kinds == "query job"
            else:
                ok = re.fullmatch(r"query job( query)+", kinds) is not None
            if not ok:
                failures.append("update: %s: got %s" % (p.name, kinds or "nothing"))
        elif p.peer and result == "delivered":
            if got != [("fin", JOB)]:
                failures.append("update: %s: expected the job, %d bytes, in one connection; got %s"
                                % (p.name, len(JOB), [(ended, len(data)) for ended, data in got]))
        elif p.peer:
            if len(got) != 1 or not JOB.startswith(got[0][1]) or len(got[0][1]) > 8192:
                failures.append("update: %s: expected one connection with at most the job's first 8192 bytes; got %s"
                                % (p.name, [(ended, len(data)) for ended, data in got]))


def update_runs(printers, runs, log_path, failures):
    """Each printer's one run with its switches; the queues' turns, their wait and CUPS."""
    spooled = {}
    for p in printers:
        mine = [r for r in runs if not r["argv"][0].endswith("lpstat") and p.target in r["argv"]]
        if p.queue:
            want = ["/quiet", "/printer", p.target, "/nowait", "/log", log_path]
        elif p.name.startswith("reset-"):
            want = ["/quiet", "/host", p.target, "/nowait", "/log", log_path]
        else:
            want = ["/quiet", "/host", p.target, "/verify", "/verifytime", str(VERIFY_S), "/expect", EXPECT, "/log", log_path]
        if len(mine) != 1 or mine[0]["argv"][-len(want):] != want:
            failures.append("update: %s: expected one run ... %s, got %s" % (p.name, " ".join(want), [r["argv"] for r in mine]))
            continue
        if p.queue:
            spooled[p.name] = mine[0]
    turns = sorted(spooled.values(), key=lambda r: r["start"])
    for first, second in zip(turns, turns[1:]):
        if second["start"] < first["end"]:
            failures.append("update: two queues spooled at once: %s and %s" % (first["argv"][-5], second["argv"][-5]))
    asked = {}
    for r in runs:
        if r["argv"][0].endswith("lpstat"):
            asked.setdefault(r["argv"][-1], []).append(r)
    for p in printers:
        if p.queue and p.update[1] != "3":
            calls = asked.get(p.target, [])
            if not calls or calls[0]["argv"][1:] != ["-l", "-o", p.target]:
                failures.append("update: %s: CUPS was not asked about its job (lpstat -l -o %s): %s"
                                % (p.name, p.target, [c["argv"] for c in calls]))
            elif p.name in spooled and calls[0]["start"] < spooled[p.name]["end"] + WAIT_S - 0.5:
                failures.append("update: %s: CUPS was asked %.1f s after its job, before the %d-second wait had passed"
                                % (p.name, calls[0]["start"] - spooled[p.name]["end"], WAIT_S))
        elif p.queue and asked.get(p.target):
            failures.append("update: %s: CUPS was asked about a queue whose run failed" % p.name)
    if not os.path.exists(log_path):
        failures.append("update: no log at %s" % log_path)
        return spooled, asked
    lines = [line.split("\t") for line in read(log_path).decode().splitlines()]
    flash_runs = [r for r in runs if not r["argv"][0].endswith("lpstat")]
    targets = sorted(fields[3] for fields in lines if len(fields) == 11)
    if targets != sorted(p.target for p in printers) or len(lines) != len(flash_runs):
        failures.append("update: the log has %d lines (fields: %s) for %d runs; its targets: %s"
                        % (len(lines), sorted(set(len(f) for f in lines)), len(flash_runs), targets))
    return spooled, asked


def community_hidden(phase, watch, output, files, failures):
    """The SNMP community reached the run (its row says what SNMP told) but no command line,
    no file the play wrote and no word of ansible-playbook's."""
    holding, runs_seen = watch.stop()
    if not runs_seen:
        failures.append("%s: the watch of the command lines saw no run of flash.exe" % phase)
    for line in sorted(holding):
        failures.append("%s: a command line holds the SNMP community: %s" % (phase, line))
    for path in files:
        if os.path.exists(path) and COMMUNITY.encode() in read(path):
            failures.append("%s: %s holds the SNMP community" % (phase, path))
    if COMMUNITY in output:
        failures.append("%s: ansible-playbook's output holds the SNMP community" % phase)


def alone(play, failures):
    """The play's own cost for one printer: a play for one printer with /nowait, less its run."""
    peer = Peer(os.path.join(WORK_DIR, "peers", ALONE), ALONE, "accept")
    inventory = os.path.join(WORK_DIR, "alone.ini")
    write_inventory(inventory, [("alone", {"printer_host": ALONE})])
    try:
        code, _, wall, runs = play.run(inventory, {"flash_switches": ["/nowait"],
                                                   "fleet_summary": os.path.join(WORK_DIR, "alone-summary.tsv")},
                                       (), PLAY_TIMEOUT_S)
    finally:
        peer.close()
    if code != 0 or len(runs) != 1:
        failures.append("alone: the play for one printer ended with %s after %d runs" % (code, len(runs)))
        return None
    own = wall - (runs[0]["end"] - runs[0]["start"])
    print("the play's own cost for one printer: %.1f s (the play %.1f s, its run %.1f s)"
          % (own, wall, runs[0]["end"] - runs[0]["start"]), flush=True)
    return own


def wall_time(printers, runs, spooled, asked, wall, own_cost, failures):
    """The play against the play for its slowest printer alone (that printer's time and the
    play's own cost for one printer) plus the queues' spooling one after another. A network
    printer's time is its run; a queue's its spooling, the wait and CUPS's answers."""
    own = {}
    for p in printers:
        if p.queue and p.name in spooled:
            spool = spooled[p.name]["end"] - spooled[p.name]["start"]
            calls = asked.get(p.target, [])
            own[p.name] = spool + WAIT_S + ((calls[-1]["end"] - calls[0]["start"]) if calls else 0)
        elif not p.queue:
            mine = [r for r in runs if p.target in r["argv"]]
            if mine:
                own[p.name] = mine[0]["end"] - mine[0]["start"]
    spooling = sum(r["end"] - r["start"] for r in spooled.values())
    slowest = max(own, key=own.get)
    reference = own[slowest] + own_cost + spooling
    print("wall time: the play %.1f s; its slowest printer %s %.1f s, the play's own cost for one printer %.1f s, "
          "the queues' spooling %.1f s (%s); %.2f times their sum, at most %.2f allowed"
          % (wall, slowest, own[slowest], own_cost, spooling,
             ", ".join("%.1f" % (r["end"] - r["start"]) for r in spooled.values()), wall / reference, WALL_RATIO))
    if wall > WALL_RATIO * reference:
        failures.append("update: the play took %.1f s, more than %.2f times the play for its slowest printer alone "
                        "(%s, %.1f s and %.1f s) plus the queues' spooling (%.1f s)"
                        % (wall, WALL_RATIO, slowest, own[slowest], own_cost, spooling))


def queue_jobs(printers, since, spooled, started, failures):
    """Each queue's job reached its printer (CUPS's device) within seconds of its turn at
    spooling, and so within QUEUE_BY_S of the play's start: the turns follow one another."""
    for p in printers:
        if not (p.queue and p.peer and p.name in spooled):
            continue
        ends = peer_connection_ends(p.peer)[since[p.name]:]
        run = spooled[p.name]
        if not ends:
            failures.append("update: %s: no job reached its printer (its turn %.1f to %.1f s after the play's start)"
                            % (p.name, run["start"] - started, run["end"] - started))
            continue
        at, after_turn = ends[0] - started, ends[0] - run["end"]
        print("%s: its turn %.1f to %.1f s after the play's start; its job at its printer at %.1f s, %.1f s after its turn"
              % (p.name, run["start"] - started, run["end"] - started, at, after_turn), flush=True)
        late = ((["%.1f s after the play's start, later than %d s" % (at, QUEUE_BY_S)] if at > QUEUE_BY_S else [])
                + (["%.1f s after its turn, later than %d s" % (after_turn, AFTER_TURN_S)]
                   if after_turn > AFTER_TURN_S else []))
        if late:
            failures.append("update: %s: its job reached its printer %s (its turn %.1f to %.1f s after the play's start)"
                            % (p.name, " and ".join(late), run["start"] - started, run["end"] - started))


def print_table(printers, rows):
    print("%-16s %-13s %-4s %-8s %-8s %s" % ("printer", "result", "code", "before", "after", "message"))
    for p in printers:
        row = rows.get(p.name, {})
        print("%-16s %-13s %-4s %-8s %-8s %s" % (p.name, row.get("result", "(no row)"), row.get("code", ""),
                                                 row.get("firmware before", ""), row.get("firmware after", ""),
                                                 row.get("message", "")[:110]))


def main():
    prefix = start(WORK_DIR)
    agents = snmp_agents("FLASH_SNMP_RESTART_3", "FLASH_SNMP_RESTART_2")
    if not prefix or not agents:
        return 1
    cups("cancel", "-a", DEAD_QUEUE)
    restart_agent = RestartAgent(agents[2], "restart-3")
    printers = fleet(agents[0], agents[1], restart_agent)
    for p in printers:
        if p.play:
            p.peer = p.play()
    inventory = os.path.join(WORK_DIR, "inventory.ini")
    write_inventory(inventory, [(p.name, p.host_vars) for p in printers])
    play = Play(WORK_DIR, FLASH_EXE, prefix, FORKS)
    failures = []
    try:
        extra = {"flash_expect": EXPECT, "flash_verifytime": VERIFY_S}

        print("==== one printer alone", flush=True)
        own_cost = alone(play, failures)

        print("==== --check", flush=True)
        since = counts(printers)
        summary, log = os.path.join(WORK_DIR, "check-summary.tsv"), os.path.join(WORK_DIR, "check-log.tsv")
        watch = CommandLines(COMMUNITY)
        code, output, _, runs = play.run(inventory, dict(extra, fleet_summary=summary, flash_log=log), ["--check"],
                                         PLAY_TIMEOUT_S)
        community_hidden("check", watch, output, [summary, log, play.record], failures)
        settle_peers([p.peer for p in printers if isinstance(p.peer, Peer)], time.monotonic() + DELIVERY_TIMEOUT_S)
        rows = check_rows("check", printers, read_summary(summary), code, output, failures)
        print_table(printers, rows)
        check_phase(printers, runs, since, log, failures)

        # The update starts as a user's first run does: with nothing of the prefix running. Its
        # first run starts the wineserver and Wine's own processes, which live on until the
        # prefix's last run has ended.
        print("==== the update, with no Wine process of the prefix running", flush=True)
        stop_wine(prefix)
        since = counts(printers)
        summary, log = os.path.join(WORK_DIR, "fleet-summary.tsv"), os.path.join(WORK_DIR, "fleet-log.tsv")
        watch = CommandLines(COMMUNITY)
        code, output, wall, runs = play.run(inventory, dict(extra, fleet_summary=summary, flash_log=log), (),
                                            PLAY_TIMEOUT_S)
        community_hidden("update", watch, output, [summary, log, play.record], failures)
        deadline = time.monotonic() + DELIVERY_TIMEOUT_S
        for p in printers:
            if p.queue and p.peer:
                while time.monotonic() < deadline and len(peer_connections(p.peer)) <= since[p.name]:
                    time.sleep(0.1)
        settle_peers([p.peer for p in printers if isinstance(p.peer, Peer)], deadline)
        rows = check_rows("update", printers, read_summary(summary), code, output, failures)
        print_table(printers, rows)
        update_bytes(printers, since, failures)
        spooled, asked = update_runs(printers, runs, log, failures)
        queue_jobs(printers, since, spooled, play.started, failures)
        if code is not None and spooled and own_cost is not None:
            wall_time(printers, runs, spooled, asked, wall, own_cost, failures)
    finally:
        for p in printers:
            if p.peer:
                p.peer.close()
        cups("cancel", "-a", DEAD_QUEUE)
        restart_agent.restore()
        stop_wine(prefix)
        start_wine(prefix)

    return verdict(failures, "%d printers: --check sent only the query; the update gave every printer its row and "
                   "failed exactly the %d that were not updated"
                   % (len(printers), sum(1 for p in printers if p.update[0] in ("failed", "not ready"))))


if __name__ == "__main__":
    sys.exit(main())
