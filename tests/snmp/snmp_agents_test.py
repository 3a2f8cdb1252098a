#!/usr/bin/env python3
# Checks the test environment's SNMP printers (tests/env.d/60-snmp-agents.sh) from the Linux side:
# each snmpd profile answers the tool's GET of every object with exactly its profile's values
# (asked with net-snmp's snmpget, a client apart from the agents), the ENTITY-MIB walks, the
# versions and communities it refuses, the closed port, a restart agent's restart, and each
# hostile responder's datagrams as they arrive on a plain socket, with what snmpget makes of them.
# Usage: snmp_agents_test.py   (inside the test environment; it uses restart-4, lock snmp-restart-4)
import os
import socket
import subprocess
import sys
import time

HP = "1.3.6.1.4.1.11.2.3.9.4.2.1.1.3"
HP_REVISION, HP_DATECODE = HP + ".6.0", HP + ".5.0"
BROTHER = "1.3.6.1.4.1.2435.2.4.3.1240.6.5.0"
KYOCERA = "1.3.6.1.4.1.1347.43.5.4.1.5.1.1"
CANON = "1.3.6.1.4.1.1602.1.1.1.4.0"
HR_DEVICE_DESCR = "1.3.6.1.2.1.25.3.2.1.3.1"
SYS_DESCR = "1.3.6.1.2.1.1.1.0"
HR_DEVICE_STATUS = "1.3.6.1.2.1.25.3.2.1.5.1"
HR_PRINTER_STATUS = "1.3.6.1.2.1.25.3.5.1.1.1"
SYS_UPTIME = "1.3.6.1.2.1.1.3.0"
# What the tool asks in one GET, in its order.
ASKED = [HP_REVISION, HP_DATECODE, BROTHER, KYOCERA, CANON, HR_DEVICE_DESCR, SYS_DESCR,
         HR_DEVICE_STATUS, HR_PRINTER_STATUS, SYS_UPTIME]
ENTITY_FIRMWARE, ENTITY_SOFTWARE = "1.3.6.1.2.1.47.1.1.1.1.9", "1.3.6.1.2.1.47.1.1.1.1.10"
UPTIME = "uptime"  # a TimeTicks value, checked apart
DAY = 86400 * 100


def datecode(digits):
    return b"\x01\x15" + digits.encode()


def printer(model, sys_descr, status=2, printer_status=3, **objects):
    served = {HR_DEVICE_DESCR: model.encode(), SYS_DESCR: sys_descr.encode(),
              HR_DEVICE_STATUS: status, HR_PRINTER_STATUS: printer_status, SYS_UPTIME: UPTIME}
    served.update(objects)
    return served


M404 = ("HP LaserJet Pro M404dn", "HP LaserJet M404dn, JETDIRECT, EEPROM JSI24090012")
# name, variable, community, version, the objects it serves of ASKED (any other: noSuchObject)
PROFILES = [
    ("hp-datecode", "FLASH_SNMP_HP_DATECODE", "public", "2c", printer(*M404, **{HP_DATECODE: datecode("20201022")})),
    ("hp-revision", "FLASH_SNMP_HP_REVISION", "public", "2c", printer(
        "HP Color LaserJet Pro M454dw", "HP Color LaserJet Pro M454dw, JETDIRECT, EEPROM JSI25090015",
        **{HP_REVISION: b"2509515_000481", HP_DATECODE: datecode("20250915")})),
    ("brother", "FLASH_SNMP_BROTHER", "public", "2c", printer(
        "Brother HL-L8360CDW series", "Brother NC-8800w, Firmware Ver.1.15  (20.11.17),MID 8CE-G09,FID 2",
        **{BROTHER: b"1.15"})),
    ("kyocera", "FLASH_SNMP_KYOCERA", "public", "2c", printer(
        "ECOSYS P3145dn", "KYOCERA Document Solutions Printing System", **{KYOCERA: b"2T8_2000.004.201"})),
    ("canon", "FLASH_SNMP_CANON", "public", "2c", printer(
        "Canon iR-ADV C5535 /P", "Canon iR-ADV C5535 /P", **{CANON: b"V03.07"})),
    ("entity-only", "FLASH_SNMP_ENTITY_ONLY", "public", "2c", printer("NetPrint NP-100", "NetPrint NP-100 v0.9")),
    ("entity-software", "FLASH_SNMP_ENTITY_SOFTWARE", "public", "2c", printer("NetPrint NP-200", "NetPrint NP-200 v0.8")),
    ("sysdescr-only", "FLASH_SNMP_SYSDESCR_ONLY", "public", "2c",
     {SYS_DESCR: b"Xerox VersaLink B400 Printer; System 72.26.11, Controller 1.64.6"}),
    ("wrong-community", "FLASH_SNMP_WRONG_COMMUNITY", "fleet-private", "2c",
     printer(*M404, **{HP_DATECODE: datecode("20201022")})),
    ("secret", "FLASH_SNMP_SECRET", "s3cret-fleet", "2c", printer(
        "HP LaserJet Enterprise M611dn", "HP LaserJet Enterprise M611dn, JETDIRECT, EEPROM 2411111_000777",
        **{HP_REVISION: b"2411111_000777"})),
    ("state-down", "FLASH_SNMP_STATE_DOWN", "public", "2c", printer(*M404, 5, 1, **{HP_DATECODE: datecode("20201022")})),
    ("state-warning", "FLASH_SNMP_STATE_WARNING", "public", "2c", printer(*M404, 3, 4, **{HP_DATECODE: datecode("20201022")})),
    # As set up. The other restart agents are the tests' to restart: only that they answer counts.
    ("restart-4", "FLASH_SNMP_RESTART_4", "public", "2c", printer(
        "HP LaserJet Pro M404dn", "HP LaserJet Pro M404dn, restarting kind",
        **{HP_REVISION: b"2409048_052604", HP_DATECODE: datecode("20240904")})),
]
RESTARTED_BY_TESTS = ["FLASH_SNMP_RESTART_%d" % n for n in (1, 2, 3)]
# The v1 agent: a GET holding an object it lacks is refused whole (noSuchName), so it is
# asked for the objects it serves.
V1_ONLY = printer("HP LaserJet 4250", "HP ETHERNET MULTI-ENVIRONMENT,ROM R.22.01,JETDIRECT,JD95,EEPROM R.25.09",
                  **{HP_DATECODE: datecode("20190613")})
# GETNEXT from each ENTITY-MIB column: (variable, column, the answer's oid and value; None: an
# object outside the column, or the end of the view).
WALKS = [
    ("FLASH_SNMP_ENTITY_ONLY", ENTITY_FIRMWARE, [(ENTITY_FIRMWARE + ".1", b""), (ENTITY_FIRMWARE + ".2", b"V4.10 2021-03-04"), None]),
    ("FLASH_SNMP_ENTITY_ONLY", ENTITY_SOFTWARE, [(ENTITY_SOFTWARE + ".1", b"S1.0"), None]),
    ("FLASH_SNMP_ENTITY_SOFTWARE", ENTITY_FIRMWARE, [(ENTITY_FIRMWARE + ".1", b""), (ENTITY_FIRMWARE + ".2", b""), None]),
    ("FLASH_SNMP_ENTITY_SOFTWARE", ENTITY_SOFTWARE, [(ENTITY_SOFTWARE + ".1", b""), (ENTITY_SOFTWARE + ".2", b"3.4.1"), None]),
    ("FLASH_SNMP_HP_DATECODE", ENTITY_FIRMWARE, [None]),
]

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


# ---- snmpget's answers as values: bytes, int, ("ticks", n), "none" (noSuch...), "end" ----

def snmp(command, address, community, version, oids, tries=3):
    """[(oid, value)] of snmpget/snmpgetnext's answer in order, {"error": text} for an error
    answer, or None when none came: TRIES requests 1 s apart (one for an answer that must not
    come; three against a slow machine otherwise)."""
    run = subprocess.run([command, "-v" + version, "-c", community, "-t", "1", "-r", str(tries - 1),
                          "-On", "-Ox", "-Oe", address] + list(oids),
                         capture_output=True, text=True, env=dict(os.environ, MIBS="", MIBDIRS=""))
    if "Timeout: No Response" in run.stderr:
        return None
    if run.returncode != 0 and "Error in packet" not in run.stdout + run.stderr:
        raise RuntimeError("%s %s: %s" % (command, address, run.stderr.strip()))
    error = " ".join(line for line in run.stderr.split("\n") if line.startswith(("Reason:", "Failed object:")))
    if error:
        return {"error": error}
    answer = []
    for line in run.stdout.split("\n"):
        if line.startswith(".") and " = " in line:
            oid, value = line.split(" = ", 1)
            answer.append([oid[1:], value])
        elif line.strip() and answer:
            answer[-1][1] += " " + line.strip()
    return [(oid, value_of(text)) for oid, text in answer]


def value_of(text):
    text = text.strip()
    if text.startswith("Hex-STRING:"):
        return bytes.fromhex(text[len("Hex-STRING:"):].replace(" ", ""))
    if text.startswith("STRING:"):
        return text[len("STRING:"):].strip().strip('"').encode()
    if text == '""':
        return b""
    if text.startswith("INTEGER:"):
        return int(text.split(":")[1])
    if text.startswith("Timeticks: ("):
        return ("ticks", int(text[len("Timeticks: ("):].split(")")[0]))
    if text.startswith("No Such"):
        return "none"
    if text.startswith("No more variables"):
        return "end"
    return text


def profile_answers():
    for name, variable, community, version, served in PROFILES:
        answer = snmp("snmpget", os.environ[variable], community, version, ASKED)
        if answer is None or isinstance(answer, dict):
            check(False, "%s: the tool's GET answered (%s)" % (name, answer))
            continue
        check([oid for oid, _ in answer] == ASKED, "%s: the answer names the objects asked, in order" % name)
        for oid, value in answer:
            want = served.get(oid, "none")
            if want == UPTIME:
                ok = isinstance(value, tuple)
                if ok and name.startswith("restart"):
                    ok = DAY <= value[1] < DAY + 3600 * 100  # a boot a day before set-up
                check(ok, "%s: %s is a TimeTicks value (%r)" % (name, oid, value))
            else:
                check(value == want, "%s: %s = %r (want %r)" % (name, oid, value, want))
    for variable in RESTARTED_BY_TESTS:
        answer = dict(snmp("snmpget", os.environ[variable], "public", "2c", [SYS_UPTIME, HR_DEVICE_DESCR]) or [])
        check(isinstance(answer.get(SYS_UPTIME), tuple) and answer.get(HR_DEVICE_DESCR) == b"HP LaserJet Pro M404dn",
              "%s: answers with its uptime and model (%r)" % (variable, answer))


def walks():
    for variable, column, expected in WALKS:
        oid = column
        for step in expected:
            answer = snmp("snmpgetnext", os.environ[variable], "public", "2c", [oid])
            got = answer[0] if answer else None
            if step is None:
                outside = got is not None and (got[1] == "end" or not got[0].startswith(column + "."))
                check(outside, "%s GETNEXT %s leaves the column (%r)" % (variable, oid, got))
            else:
                check(got == step, "%s GETNEXT %s = %r (want %r)" % (variable, oid, got, step))
                oid = step[0]


def versions_and_communities():
    v1 = os.environ["FLASH_SNMP_V1_ONLY"]
    asked = [oid for oid in ASKED if oid in V1_ONLY]
    answer = snmp("snmpget", v1, "public", "1", asked)
    want = [(oid, ("uptime" if V1_ONLY[oid] == UPTIME else V1_ONLY[oid])) for oid in asked]
    got = [(oid, "uptime" if isinstance(v, tuple) else v) for oid, v in answer] if isinstance(answer, list) else answer
    check(got == want, "v1-only: v1 GET of its objects answered (%r)" % (got,))
    answer = snmp("snmpget", v1, "public", "1", [SYS_DESCR, BROTHER])
    check(isinstance(answer, dict) and "noSuchName" in answer["error"] and BROTHER in answer["error"],
          "v1-only: v1 GET of an object it lacks: noSuchName naming it (%r)" % (answer,))
    check(snmp("snmpget", v1, "public", "2c", [SYS_DESCR], tries=1) is None, "v1-only: v2c gets no answer")
    for variable, community in (("FLASH_SNMP_WRONG_COMMUNITY", "public"), ("FLASH_SNMP_SECRET", "public"),
                                ("FLASH_SNMP_HP_DATECODE", "s3cret-fleet")):
        for version in ("1", "2c"):
            check(snmp("snmpget", os.environ[variable], community, version, [SYS_DESCR], tries=1) is None,
                  "%s: v%s with community %s gets no answer" % (variable, version, community))
    check(os.environ.get("FLASH_SNMP_SECRET_COMMUNITY") == "s3cret-fleet", "FLASH_SNMP_SECRET_COMMUNITY names the secret")
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(2)
    sock.connect((os.environ["FLASH_SNMP_NO_AGENT"], 161))
    sock.send(request(1, [SYS_DESCR]))
    try:
        sock.recv(100)
        refused = False
    except ConnectionRefusedError:
        refused = True
    except socket.timeout:
        refused = False
    check(refused, "no agent: the port is closed (ICMP port unreachable)")


def restart():
    state = os.path.join(os.environ["FLASH_SNMP_DIR"], "restart-4.state")
    address = os.environ["FLASH_SNMP_RESTART_4"]
    with open(state) as f:
        kept = f.read()
    try:
        at = time.time() + 4
        with open(state, "a") as f:
            f.write("%.2f 2509515_000481 -\n" % at)
        before = dict(snmp("snmpget", address, "public", "2c", [SYS_UPTIME, HP_REVISION, HP_DATECODE]))
        check(before[HP_REVISION] == b"2409048_052604" and before[SYS_UPTIME][1] >= DAY,
              "restart: before the boot's moment, the old firmware and a day up (%r)" % before)
        time.sleep(max(0, at - time.time()) + 0.5)
        after = dict(snmp("snmpget", address, "public", "2c", [SYS_UPTIME, HP_REVISION, HP_DATECODE]))
        check(after[HP_REVISION] == b"2509515_000481" and after[HP_DATECODE] == "none"
              and 30 <= after[SYS_UPTIME][1] <= 300,
              "restart: after it, the new firmware, no datecode, up since the boot (%r)" % after)
        time.sleep(1)
        later = dict(snmp("snmpget", address, "public", "2c", [SYS_UPTIME]))
        check(later[SYS_UPTIME][1] >= after[SYS_UPTIME][1] + 90, "restart: the uptime goes on counting (%r)" % later)
    finally:
        with open(state, "w") as f:
            f.write(kept)


# ---- Raw datagrams: the hostile responders, as they arrive ----
# Written apart from hostile_responder.py's own encoder and reader, so that a fault in those is
# not agreed with here.

def tlv(tag, body):
    n = len(body)
    length = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag]) + length + body


def oid_bytes(text):
    parts = [int(p) for p in text.split(".")]
    body = bytearray([40 * parts[0] + parts[1]])
    for n in parts[2:]:
        chunk = [n & 0x7F]
        while n > 0x7F:
            n >>= 7
            chunk.append(0x80 | (n & 0x7F))
        body += bytes(reversed(chunk))
    return tlv(0x06, bytes(body))


def request(request_id, oids):
    binds = b"".join(tlv(0x30, oid_bytes(o) + b"\x05\x00") for o in oids)
    pdu = tlv(0xA0, tlv(0x02, request_id.to_bytes(4, "big")) + b"\x02\x01\x00\x02\x01\x00" + tlv(0x30, binds))
    return tlv(0x30, b"\x02\x01\x01" + tlv(0x04, b"public") + pdu)


def read(data, pos, end):
    """(tag, value start, value end) of a TLV, strictly inside data[pos:end]."""
    if pos + 2 > end:
        raise ValueError("short")
    tag, first, pos = data[pos], data[pos + 1], pos + 2
    if first & 0x80:
        count = first & 0x7F
        if not 0 < count <= 2 or pos + count > end:
            raise ValueError("length octets")
        length, pos = int.from_bytes(data[pos:pos + count], "big"), pos + count
    else:
        length = first
    if pos + length > end:
        raise ValueError("past the end")
    return tag, pos, pos + length


def response(data):
    """(request id, [value bytes]) of a strictly well-formed GetResponse; ValueError otherwise."""
    tag, start, end = read(data, 0, len(data))
    if tag != 0x30 or end != len(data):
        raise ValueError("outer")
    pos = start
    for _ in range(2):  # version, community
        _, _, pos = read(data, pos, end)
    tag, start, end = read(data, pos, end)
    _, rid_start, rid_end = read(data, start, end)
    _, _, pos = read(data, rid_end, end)
    _, _, pos = read(data, pos, end)
    _, pos, list_end = read(data, pos, end)
    values = []
    while pos < list_end:
        _, vb, vb_end = read(data, pos, list_end)
        _, _, value_pos = read(data, vb, vb_end)
        _, v_start, v_end = read(data, value_pos, vb_end)
        values.append(data[v_start:v_end])
        pos = vb_end
    return int.from_bytes(data[rid_start:rid_end], "big", signed=True), values


def exchange(address, request_id, oids, wait=2.0):
    """[(datagram, source port)] that came back within WAIT seconds of one request."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.sendto(request(request_id, oids), (address, 161))
    got, end = [], time.time() + wait
    while True:
        sock.settimeout(max(0.01, end - time.time()))
        try:
            data, peer = sock.recvfrom(65535)
        except socket.timeout:
            return got
        if peer[0] == address:
            got.append((data, peer[1]))


def well_formed(data):
    try:
        return response(data)
    except ValueError:
        return None


def hostile():
    oids = [HP_REVISION, SYS_DESCR, HR_DEVICE_STATUS]
    env = os.environ
    rid = 0x1234567

    got = exchange(env["FLASH_SNMP_HOSTILE_OVERLONG"], rid, oids)
    marks = [b"OVERLONG-OUTER", b"OVERLONG-VALUE", b"OVERLONG-OCTETS"]
    check(len(got) == 3 and all(port == 161 and mark in data and well_formed(data) is None
                                for (data, port), mark in zip(got, marks)),
          "overlong: three datagrams, each with a length past its end (%r)" % [d[:8] for d, _ in got])
    check(snmp("snmpget", env["FLASH_SNMP_HOSTILE_OVERLONG"], "public", "2c", oids, tries=1) is None,
          "overlong: snmpget takes none of them")

    got = exchange(env["FLASH_SNMP_HOSTILE_WRONG_ID"], rid, oids)
    check(len(got) == 1 and got[0][1] == 161 and well_formed(got[0][0]) and well_formed(got[0][0])[0] == rid + 1,
          "wrong-id: one well-formed answer carrying the request id plus one")

    got = exchange(env["FLASH_SNMP_HOSTILE_OTHER_PORT"], rid, oids)
    check(len(got) == 1 and got[0][1] == 1161 and well_formed(got[0][0]) == (rid, [b"OTHER-PORT", b"Hostile responder, other-port", b"\x02"]),
          "other-port: one well-formed answer with the right id, from port 1161")
    answer = snmp("snmpget", env["FLASH_SNMP_HOSTILE_OTHER_PORT"], "public", "2c", oids)
    check(answer is not None and answer[0] == (HP_REVISION, b"OTHER-PORT"), "other-port: snmpget, which takes any port, reads it")

    eight = b"FW\xe9\xfc 2.0\x00\r\n\t\x1b\xff\x80"
    answer = snmp("snmpget", env["FLASH_SNMP_HOSTILE_EIGHT_BIT"], "public", "2c", oids)
    check(answer == [(HP_REVISION, eight), (SYS_DESCR, eight), (HR_DEVICE_STATUS, 2)],
          "eight-bit: snmpget reads bytes past ASCII and control bytes (%r)" % (answer,))

    got = exchange(env["FLASH_SNMP_HOSTILE_HUGE"], rid, oids)
    parsed = well_formed(got[0][0]) if len(got) == 1 else None
    check(parsed is not None and len(got[0][0]) == 65507 and parsed[0] == rid, "huge: one well-formed datagram of 65,507 bytes")
    answer = snmp("snmpget", env["FLASH_SNMP_HOSTILE_HUGE"], "public", "2c", oids)
    huge = answer[0][1] if answer else b""
    check(len(huge) > 65000 and huge.startswith(b"HUGE0123456789") and answer[1] == (SYS_DESCR, b"Hostile responder, huge"),
          "huge: snmpget reads fw-rom-revision of %d bytes" % len(huge))

    got = exchange(env["FLASH_SNMP_HOSTILE_LATE_VALID"], rid, oids)
    shapes = [(port, well_formed(data)) for data, port in got]
    check(len(got) == 5 and shapes[0] == (161, None) and b"MALFORMED" in got[0][0] and shapes[1] == (161, None)
          and shapes[2][1] is not None and shapes[2][1][0] == rid + 1 and shapes[3][0] == 1161
          and shapes[4] == (161, (rid, [b"LATE-VALID 2.0", b"Hostile responder, late-valid", b"\x02"])),
          "late-valid: malformed, cut short, wrong id, other port, then the valid answer (%r)" % shapes)
    # net-snmp's client takes an answer from any port of the agent's address: past the three
    # that it cannot take, it stops at the one from port 1161.
    answer = snmp("snmpget", env["FLASH_SNMP_HOSTILE_LATE_VALID"], "public", "2c", oids)
    check(answer is not None and answer[0] == (HP_REVISION, b"OTHER-PORT"),
          "late-valid: snmpget passes over the first three (%r)" % (answer,))

    check(exchange(env["FLASH_SNMP_HOSTILE_SILENT"], rid, oids) == [], "silent: no answer")
    with open(os.path.join(env["FLASH_SNMP_DIR"], "hostile", env["FLASH_SNMP_HOSTILE_SILENT"] + ".log")) as f:
        lines = f.read().split("\n")
    check(any(line.endswith("v2c public get %d %s" % (rid, ",".join(oids))) for line in lines),
          "silent: the request is recorded with its id and objects")


def main():
    if not os.environ.get("FLASH_SNMP_DIR"):
        print("FAIL the test environment's SNMP agents are missing (run inside scripts/testenv.sh)")
        return 1
    profile_answers()
    walks()
    versions_and_communities()
    restart()
    hostile()
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
