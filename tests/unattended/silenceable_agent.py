#!/usr/bin/env python3
"""An SNMP printer that a test silences for a while: it answers as the hostile responders'
table does (tests/snmp/hostile_responder.py, valid answers only, fw-rom-revision FIRMWARE),
except while DIR/silent-until holds a Unix time still to come. tests/unattended/snmp_e2e_test.cpp
starts it on the Linux side: under Wine, a UDP socket bound to port 161 of a loopback address
other than 127.0.0.1 conflicts with every agent on port 161 of the others.

    silenceable_agent.py DIR ADDRESS FIRMWARE

It listens on ADDRESS:161 and makes DIR/listening, records each request in DIR/requests.log
("TIME answered|silent VERSION get|getnext ID", TIME in Unix seconds), and ends, removing
DIR/listening, once DIR/run is gone or after ten minutes.
"""
import os
import select
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "snmp"))
import hostile_responder as responder  # noqa: E402

LIFETIME_S = 600


def silent(folder, now):
    try:
        with open(os.path.join(folder, "silent-until")) as f:
            return now < float(f.read().strip() or 0)
    except (OSError, ValueError):
        return False


def main():
    folder, address, firmware = sys.argv[1:4]
    agent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    agent.bind((address, 161))
    log = open(os.path.join(folder, "requests.log"), "a", buffering=1)
    open(os.path.join(folder, "listening"), "w").close()
    started = time.time()
    try:
        while os.path.exists(os.path.join(folder, "run")) and time.time() - started < LIFETIME_S:
            if not select.select([agent], [], [], 0.2)[0]:
                continue
            data, peer = agent.recvfrom(65535)
            now = time.time()
            try:
                request = responder.read_request(data)
            except responder.Unreadable:
                log.write("%.3f unreadable %d\n" % (now, len(data)))
                continue
            quiet = silent(folder, now)
            version, _, pdu, request_id, _ = request
            log.write("%.3f %s %s %s %d\n" % (now, "silent" if quiet else "answered", "v1" if version == 0 else "v2c",
                                              "get" if pdu == responder.GET else "getnext", request_id))
            if not quiet:
                binds, error = responder.varbinds(request, "silenceable", firmware)
                agent.sendto(responder.message(request, binds, error), peer)
    finally:
        os.remove(os.path.join(folder, "listening"))


if __name__ == "__main__":
    main()
