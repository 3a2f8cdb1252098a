#!/usr/bin/env python3
"""SNMP responders of the tests' own that answer wrongly on purpose, one mode per address,
each on UDP port 161 of its address (started by tests/env.d/60-snmp-agents.sh).

    hostile_responder.py DIR ADDRESS=MODE...

Each reads a request (v1 or v2c, GetRequest or GetNextRequest, any community) far enough to
know its version, community, request id and objects, and answers it as a printer would from
a small table (sysDescr, sysUpTime, hrDeviceDescr, hrDeviceStatus 2, hrPrinterStatus 3, HP's
fw-rom-revision; GETNEXT gives the next object of the table), then spoils the answer as its
mode says. fw-rom-revision names the datagram that carried it, so a test sees which one the
tool took:

    overlong     three datagrams whose lengths run past the datagram, none other: the outer
                 SEQUENCE's length 40 bytes too long ("OVERLONG-OUTER"); the last object's
                 value length 100 bytes too long, the lengths around it right
                 ("OVERLONG-VALUE"); the outer length in four octets, 0xFFFFFFFF
                 ("OVERLONG-OCTETS")
    wrong-id     one answer whose request id is the request's plus one ("WRONG-ID"), nothing else
    other-port   one answer from port 1161 of the same address ("OTHER-PORT"), nothing else
    eight-bit    one valid answer whose strings hold bytes past ASCII and control bytes:
                 sysDescr, hrDeviceDescr and fw-rom-revision b"FW\\xe9\\xfc 2.0\\x00\\r\\n\\t\\x1b\\xff\\x80"
    huge         one valid answer of 65,507 bytes, the largest UDP datagram on loopback: the
                 first string object asked for (fw-rom-revision when it is asked) holds "HUGE"
                 and then the digits 0-9 over and over
    late-valid   four datagrams that a tool must pass over, then the valid answer: the answer
                 with its last value's length past the end ("MALFORMED"), the valid answer cut
                 in half, the answer with the wrong request id ("WRONG-ID"), the answer from
                 port 1161 ("OTHER-PORT"), and last the valid answer ("LATE-VALID 2.0")
    silent       reads every request and never answers

Every request that arrives is recorded, one line each, in DIR/ADDRESS.log:
    TIME VERSION COMMUNITY get|getnext ID OID,OID,...   (TIME in Unix seconds)
or "TIME unreadable LENGTH" for a datagram that is no request ("TIME send failed: ERROR" when
an answer could not be sent). DIR/listening is made once every address is bound.
"""
import os
import select
import socket
import sys
import time

PORT = 161
OTHER_PORT = 1161
LARGEST_DATAGRAM = 65507  # 65,535 less the IPv4 and UDP headers

GET, GETNEXT, RESPONSE = 0xA0, 0xA1, 0xA2
INTEGER, OCTETS, NULL, OID, TIMETICKS = 0x02, 0x04, 0x05, 0x06, 0x43
NO_SUCH_OBJECT, END_OF_MIB_VIEW = 0x80, 0x82
NO_SUCH_NAME = 2

SYS_DESCR = (1, 3, 6, 1, 2, 1, 1, 1, 0)
SYS_UPTIME = (1, 3, 6, 1, 2, 1, 1, 3, 0)
HR_DEVICE_DESCR = (1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 3, 1)
HR_DEVICE_STATUS = (1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 5, 1)
HR_PRINTER_STATUS = (1, 3, 6, 1, 2, 1, 25, 3, 5, 1, 1, 1)
HP_REVISION = (1, 3, 6, 1, 4, 1, 11, 2, 3, 9, 4, 2, 1, 1, 3, 6, 0)
EIGHT_BIT = b"FW\xe9\xfc 2.0\x00\r\n\t\x1b\xff\x80"
STARTED = time.time()


# ---- BER: encoding ----

def encode_length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def tlv(tag, body):
    return bytes([tag]) + encode_length(len(body)) + body


def encode_string(value):
    return tlv(OCTETS, value)


def encode_integer(n):
    return tlv(INTEGER, n.to_bytes(max(1, (n.bit_length() + 8) // 8), "big", signed=True))


def encode_unsigned(tag, n):
    return tlv(tag, n.to_bytes((n.bit_length() + 8) // 8 or 1, "big"))


def encode_oid(oid):
    body = bytearray([40 * oid[0] + oid[1]])
    for n in oid[2:]:
        chunk = [n & 0x7F]
        n >>= 7
        while n:
            chunk.append(0x80 | (n & 0x7F))
            n >>= 7
        body += bytes(reversed(chunk))
    return tlv(OID, bytes(body))


# ---- BER: reading a request, every length checked against what is left ----

class Unreadable(Exception):
    pass


def read_tlv(data, pos, end):
    """(tag, start of the value, end of the value) of the TLV at pos, inside data[:end]."""
    if pos + 2 > end:
        raise Unreadable()
    tag, first = data[pos], data[pos + 1]
    pos += 2
    if first & 0x80:
        count = first & 0x7F
        if count == 0 or count > 3 or pos + count > end:
            raise Unreadable()
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    else:
        length = first
    if pos + length > end:
        raise Unreadable()
    return tag, pos, pos + length


def expect(data, pos, end, tag):
    got, start, stop = read_tlv(data, pos, end)
    if got != tag:
        raise Unreadable()
    return start, stop


def read_integer(data, pos, end):
    start, stop = expect(data, pos, end, INTEGER)
    if start == stop or stop - start > 8:
        raise Unreadable()
    return int.from_bytes(data[start:stop], "big", signed=True), stop


def decode_oid(body):
    if not body:
        raise Unreadable()
    top = min(body[0] // 40, 2)
    oid, n = [top, body[0] - 40 * top], 0
    for i, byte in enumerate(body[1:]):
        n = (n << 7) | (byte & 0x7F)
        if not byte & 0x80:
            oid.append(n)
            n = 0
        elif i == len(body) - 2:
            raise Unreadable()
    return tuple(oid)


def read_request(data):
    """(version, community, pdu type, request id, [oid...]) of a v1 or v2c request."""
    start, end = expect(data, 0, len(data), 0x30)
    version, pos = read_integer(data, start, end)
    c_start, pos = expect(data, pos, end, OCTETS)
    community = data[c_start:pos]
    pdu, p_start, p_end = read_tlv(data, pos, end)
    if version not in (0, 1) or pdu not in (GET, GETNEXT):
        raise Unreadable()
    request_id, pos = read_integer(data, p_start, p_end)
    _, pos = read_integer(data, pos, p_end)
    _, pos = read_integer(data, pos, p_end)
    pos, list_end = expect(data, pos, p_end, 0x30)
    oids = []
    while pos < list_end:
        vb_start, vb_end = expect(data, pos, list_end, 0x30)
        o_start, o_end = expect(data, vb_start, vb_end, OID)
        oids.append(decode_oid(data[o_start:o_end]))
        pos = vb_end
    return version, community, pdu, request_id, oids


# ---- The printer's table and the answer ----

def table(mode, firmware):
    # Up an hour when the responders start, counting on from there.
    ticks = int((time.time() - STARTED + 3600) * 100) % (1 << 32)
    text = EIGHT_BIT if mode == "eight-bit" else None
    return {
        SYS_DESCR: encode_string(text or ("Hostile responder, %s" % mode).encode()),
        SYS_UPTIME: encode_unsigned(TIMETICKS, ticks),
        HR_DEVICE_DESCR: encode_string(text or ("Hostile %s" % mode).encode()),
        HR_DEVICE_STATUS: encode_integer(2),
        HR_PRINTER_STATUS: encode_integer(3),
        HP_REVISION: encode_string(text or firmware.encode()),
    }


def varbinds(request, mode, firmware):
    """[(oid, encoded value)] answering the request, and the v1 error (status, index)."""
    version, _, pdu, _, oids = request
    served = table(mode, firmware)
    answer, error = [], (0, 0)
    for i, oid in enumerate(oids):
        if pdu == GETNEXT:
            later = sorted(o for o in served if o > oid)
            name, value = (later[0], served[later[0]]) if later else (oid, None)
            empty = END_OF_MIB_VIEW
        else:
            name, value, empty = oid, served.get(oid), NO_SUCH_OBJECT
        if value is None:
            if version == 0:
                error = error if error[0] else (NO_SUCH_NAME, i + 1)
                value = tlv(NULL, b"")
            else:
                value = tlv(empty, b"")
        answer.append((name, value))
    if error[0]:
        answer = [(oid, tlv(NULL, b"")) for oid in oids]
    return answer, error


def message(request, binds, error, request_id=None, value_overrun=0, outer_length=encode_length):
    """The encoded GetResponse; value_overrun adds to the last value's length alone, and
    outer_length writes the length of the whole message from its true length."""
    version, community, _, rid, _ = request
    encoded = []
    for i, (name, value) in enumerate(binds):
        if value_overrun and i == len(binds) - 1:
            _, start, stop = read_tlv(value, 0, len(value))
            value = value[:1] + encode_length(stop - start + value_overrun) + value[start:stop]
        encoded.append(tlv(0x30, encode_oid(name) + value))
    pdu = tlv(RESPONSE, encode_integer(rid if request_id is None else request_id) + encode_integer(error[0])
              + encode_integer(error[1]) + tlv(0x30, b"".join(encoded)))
    body = encode_integer(version) + encode_string(community) + pdu
    return b"\x30" + outer_length(len(body)) + body


def huge_message(request, binds, error):
    """The answer grown to LARGEST_DATAGRAM bytes in its first string value."""
    strings = [i for i, (_, value) in enumerate(binds) if value[0] == OCTETS]
    if not strings:
        return message(request, binds, error)
    names = [name for name, _ in binds]
    target = names.index(HP_REVISION) if HP_REVISION in names else strings[0]
    pad = LARGEST_DATAGRAM
    while True:
        text = (b"HUGE" + b"0123456789" * (pad // 10 + 1))[:max(4, pad)]
        grown = [(name, encode_string(text) if i == target else value) for i, (name, value) in enumerate(binds)]
        data = message(request, grown, error)
        if len(data) == LARGEST_DATAGRAM:
            return data
        pad += LARGEST_DATAGRAM - len(data)


def datagrams(request, mode):
    """[(bytes, from the other port)] to send for the request, in order."""
    def valid(firmware):
        binds, error = varbinds(request, mode, firmware)
        return message(request, binds, error)

    def spoiled(firmware, **how):
        binds, error = varbinds(request, mode, firmware)
        return message(request, binds, error, **how)

    other_id = request[3] + 1 if request[3] < 0x7FFFFFFF else request[3] - 1
    if mode == "overlong":
        return [(spoiled("OVERLONG-OUTER", outer_length=lambda n: encode_length(n + 40)), False),
                (spoiled("OVERLONG-VALUE", value_overrun=100), False),
                (spoiled("OVERLONG-OCTETS", outer_length=lambda n: b"\x84\xff\xff\xff\xff"), False)]
    if mode == "wrong-id":
        return [(spoiled("WRONG-ID", request_id=other_id), False)]
    if mode == "other-port":
        return [(valid("OTHER-PORT"), True)]
    if mode == "eight-bit":
        return [(valid("EIGHT-BIT"), False)]
    if mode == "huge":
        binds, error = varbinds(request, mode, "HUGE")
        return [(huge_message(request, binds, error), False)]
    if mode == "late-valid":
        good = valid("LATE-VALID 2.0")
        return [(spoiled("MALFORMED", value_overrun=100), False),
                (good[:len(good) // 2], False),
                (spoiled("WRONG-ID", request_id=other_id), False),
                (valid("OTHER-PORT"), True),
                (good, False)]
    return []


MODES = ("overlong", "wrong-id", "other-port", "eight-bit", "huge", "late-valid", "silent")


def record(log, data):
    try:
        version, community, pdu, rid, oids = read_request(data)
    except Unreadable:
        log.write("%.3f unreadable %d\n" % (time.time(), len(data)))
        return None
    log.write("%.3f %s %s %s %d %s\n" % (
        time.time(), "v1" if version == 0 else "v2c", community.decode("latin-1"),
        "get" if pdu == GET else "getnext", rid, ",".join(".".join(map(str, o)) for o in oids)))
    return version, community, pdu, rid, oids


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    responders = {}
    for arg in sys.argv[2:]:
        address, mode = arg.split("=")
        if mode not in MODES:
            sys.exit("hostile responder: unknown mode %s (modes: %s)" % (mode, ", ".join(MODES)))
        main_socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        main_socket.bind((address, PORT))
        other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        other.bind((address, OTHER_PORT))
        log = open(os.path.join(folder, address + ".log"), "a", buffering=1)
        responders[main_socket] = (mode, other, log)
    open(os.path.join(folder, "listening"), "w").close()
    while True:
        ready, _, _ = select.select(list(responders), [], [])
        for sock in ready:
            mode, other, log = responders[sock]
            data, peer = sock.recvfrom(65535)
            request = record(log, data)
            if request is None:
                continue
            for datagram, from_other in datagrams(request, mode):
                try:
                    (other if from_other else sock).sendto(datagram, peer)
                except OSError as error:  # the asker gone or the buffer full: the next request counts
                    log.write("%.3f send failed: %s\n" % (time.time(), error))


if __name__ == "__main__":
    main()
