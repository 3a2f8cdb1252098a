"""3. Start-up: process start to the dialog shown (with its printer list and the job's check),
against minimal dialogs; and the check alone."""
import hashlib
import subprocess
import tempfile

from common import RUNS, BenchError, fmt_ms, ratio_row, ratios, summary

GOAL_STARTUP_RATIO = 1.15
BUILT = ("minimal_dialog.exe", "minimal_dialog_imports.exe")


def startup(bench, exe, with_list):
    return float(bench.helper.ask("startup %s %d" % (exe, with_list), "STARTUP")[0]) / 1000


def job_check(bench):
    ms, size, digest = bench.helper.ask("jobcheck " + bench.exe, "JOBCHECK")
    expected = hashlib.sha256(bench.firmware).hexdigest()
    if int(size) != len(bench.firmware) or digest != expected:
        raise BenchError("the tool's SHA-256 of its job: %s bytes, %s; res/firmware.bin: %d bytes, %s"
                         % (size, digest, len(bench.firmware), expected))
    return float(ms) / 1000


def checks_its_job(bench):
    """The exe timed is one that checks its job at start-up: its /info names the recorded SHA-256
    and says that the job matches it (an exe from before the check prints neither)."""
    # Its output goes to a file: Wine's helper processes may keep a pipe open after the run.
    with tempfile.TemporaryFile("w+") as out:
        code = subprocess.run(["wine", bench.exe, "/info"], stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.DEVNULL, timeout=60).returncode
        out.seek(0)
        text = out.read()
    lines = text.splitlines()
    if code != 0 or "Matches: yes" not in lines or not any(l.startswith("Recorded at build:") for l in lines):
        raise BenchError("%s /info ended with %d: %r; the start-up figure times an exe that checks its job"
                         % (bench.exe, code, text))


def measure(bench):
    checks_its_job(bench)
    minimal, minimal_imports = bench.path("minimal_dialog.exe"), bench.path("minimal_dialog_imports.exe")
    runs = bench.series("start-up", RUNS, {"tool": lambda: startup(bench, bench.exe, 1),
                                           "imports": lambda: startup(bench, minimal_imports, 0),
                                           "plain": lambda: startup(bench, minimal, 0)})
    checks = bench.series("job check", RUNS, {"check": lambda: job_check(bench)})["check"]
    s, tool = summary(checks), summary(runs["tool"])
    ratio_row(bench.results, "3a", "Start-up: process start to the dialog shown with its printer list, the job "
              "checked against its recorded SHA-256, against the minimal dialog importing the tool's DLLs",
              runs["tool"], runs["imports"], GOAL_STARTUP_RATIO,
              lambda r: "the job's check is %s of the tool's %s (3c); the rest is the tool's own start-up, and "
              "run by run the ratio spreads from %.2f to %.2f" % (fmt_ms(s["median"]), fmt_ms(tool["median"]),
                                                                  r["min"], r["max"]))
    loading = ratios(runs["imports"], runs["plain"])
    ratio_row(bench.results, "3b", "Start-up, as 3a, against the minimal dialog importing only USER32 and "
              "KERNEL32", runs["tool"], runs["plain"], GOAL_STARTUP_RATIO,
              lambda s: "loading Wine's COMCTL32, GDI32, UxTheme, WINSPOOL and WSOCK32: the minimal dialog "
              "importing them takes %.2f times the plain one's time (median); the rest is 3a" % loading["median"])
    bench.results.add("3c", "Start-up, the job's check alone: the SHA-256 of the %d-byte job by the tool's own "
                      "code, part of 3a's tool time" % len(bench.firmware), fmt_ms(s["median"]), "-",
                      "%.1f%% of 3a's tool time" % (100 * s["median"] / tool["median"]),
                      "%.2f to %.2f ms; %.2f to %.2f ms" % (s["min"] * 1000, s["max"] * 1000, s["q1"] * 1000,
                                                            s["q3"] * 1000), "-", None)
    return [
        "3: timed inside bench_helper (QueryPerformanceCounter) from CreateProcess to a visible dialog of "
        "the new process, polled every millisecond; for the tool the printer list must also hold its items "
        "(it is filled before the dialog is shown). The tool's start-up includes the check of its job: its "
        "SHA-256 computed from the bytes in the exe and compared with the one recorded at build (before the "
        "series, the exe's `/info` is checked to say `Matches: yes`). The minimal dialog "
        "(bench/minimal_dialog.cpp) has the same template size, style and font and one button; "
        "`minimal_dialog_imports` is the same dialog built to import (without calling) the DLLs the tool "
        "imports (COMCTL32, GDI32, UxTheme, WINSPOOL, WSOCK32), so against it what is left is the tool's own "
        "start-up work. 3c times the check's computation alone in bench_helper: the tool's src/sha256.cpp, "
        "optimised as the tool is, over the job read from the exe's resource, checked against the SHA-256 "
        "of res/firmware.bin."]
