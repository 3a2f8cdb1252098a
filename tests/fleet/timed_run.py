#!/usr/bin/env python3
"""Runs COMMAND and appends one line of JSON to RECORD: the command, when it started and ended
(time.monotonic(): one clock for every process of the machine) and its exit code; then ends
with that code. The fleet tests run the play's runs and its lpstat through it.

Usage: timed_run.py RECORD COMMAND...
"""
import json
import os
import subprocess
import sys
import time

record, command = sys.argv[1], sys.argv[2:]
started = time.monotonic()
# The command inherits every descriptor this run was given, as it would without the wrapper:
# a lock held on one reaches the tool and the Wine processes it starts.
code = subprocess.call(command, close_fds=False)
ended = time.monotonic()
line = json.dumps({"argv": command, "start": started, "end": ended, "code": code}) + "\n"
# One write of a whole line to a file opened for appending: the runs at once never mix lines.
fd = os.open(record, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
os.write(fd, line.encode())
os.close(fd)
sys.exit(code if code >= 0 else 128 - code)
