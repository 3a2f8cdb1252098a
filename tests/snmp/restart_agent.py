#!/usr/bin/env python3
"""The part of a restart agent (tests/env.d/60-snmp-agents.sh) that changes: snmpd hands it
the system group and HP's firmware objects through pass_persist, and it answers them from a
state file that the tests write, so that a printer can restart when a test says and come
back with other firmware.

    restart_agent.py STATE_FILE NAME      (NAME: the printer's sysName)

STATE_FILE holds one line per boot of the printer, in time order ('#' lines are comments):

    AT REVISION DATECODE

AT is the boot's moment in Unix seconds (a fraction allowed), REVISION the fw-rom-revision
string and DATECODE the digits of fw-rom-datecode; '-' for an object the printer lacks. The
boot in force is the last one whose AT has come; sysUpTime counts from it in hundredths of
a second, and before the first AT it stays 0. A test makes the printer restart by appending
a line (one write: a half-written last line, without its newline, is not read yet). The
file is read again at every request, so a change counts from the next request on.
"""
import sys
import time

SYSTEM = "1.3.6.1.2.1.1"
HP_FIRMWARE = "1.3.6.1.4.1.11.2.3.9.4.2.1.1.3"
SYS_DESCR = "HP LaserJet Pro M404dn, restarting kind"
SYS_OBJECT_ID = ".1.3.6.1.4.1.11.2.3.9.1"
# fw-rom-datecode comes as HP sends it: two bytes that are not text, then the digits.
DATECODE_PREFIX = "01 15"


def read_boots(path):
    """The boots of STATE_FILE as (at, revision, datecode), the unreadable lines left out."""
    boots = []
    try:
        with open(path, encoding="ascii", errors="replace") as f:
            text = f.read()
    except OSError:
        return boots
    for line in text.split("\n")[:-1]:
        fields = line.split()
        if len(fields) != 3 or line.startswith("#"):
            continue
        try:
            at = float(fields[0])
        except ValueError:
            continue
        boots.append((at, None if fields[1] == "-" else fields[1], None if fields[2] == "-" else fields[2]))
    return boots


def objects(path, name, now):
    """The objects served now: {oid as a tuple of ints: (pass_persist type, value text)}."""
    boots = read_boots(path)
    current = boots[0] if boots else (now, None, None)
    for boot in boots:
        if boot[0] <= now:
            current = boot
    at, revision, datecode = current
    ticks = max(0, int((now - at) * 100)) % (1 << 32)
    served = {
        SYSTEM + ".1.0": ("string", SYS_DESCR),
        SYSTEM + ".2.0": ("objectid", SYS_OBJECT_ID),
        SYSTEM + ".3.0": ("timeticks", str(ticks)),
        SYSTEM + ".5.0": ("string", name),
    }
    if datecode is not None:
        served[HP_FIRMWARE + ".5.0"] = ("octet", " ".join([DATECODE_PREFIX] + ["%02x" % ord(c) for c in datecode]))
    if revision is not None:
        served[HP_FIRMWARE + ".6.0"] = ("string", revision)
    return {tuple(int(n) for n in oid.split(".")): value for oid, value in served.items()}


def parse_oid(text):
    try:
        return tuple(int(n) for n in text.strip().strip(".").split("."))
    except ValueError:
        return None


def answer(command, oid, path, name):
    """pass_persist's answer lines to get or getnext of OID."""
    served = objects(path, name, time.time())
    if oid is None:
        return ["NONE"]
    if command == "get":
        found = oid if oid in served else None
    else:
        later = sorted(o for o in served if o > oid)
        found = later[0] if later else None
    if found is None:
        return ["NONE"]
    kind, value = served[found]
    return ["." + ".".join(str(n) for n in found), kind, value]


def main():
    path, name = sys.argv[1], sys.argv[2]
    out = sys.stdout
    while True:
        line = sys.stdin.readline()
        if not line:
            return  # snmpd has gone
        command = line.strip()
        if command == "PING":
            out.write("PONG\n")
        elif command in ("get", "getnext"):
            oid = parse_oid(sys.stdin.readline())
            out.write("\n".join(answer(command, oid, path, name)) + "\n")
        elif command == "set":
            sys.stdin.readline()
            sys.stdin.readline()
            out.write("not-writable\n")
        else:
            out.write("NONE\n")
        out.flush()


if __name__ == "__main__":
    main()
