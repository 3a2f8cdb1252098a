"""3. Start-up: process start to the dialog shown (with its printer list), against minimal dialogs."""
from common import RUNS, ratio_row, ratios

GOAL_STARTUP_RATIO = 1.2
BUILT = ("minimal_dialog.exe", "minimal_dialog_imports.exe")


def startup(bench, exe, with_list):
    return float(bench.helper.ask("startup %s %d" % (exe, with_list), "STARTUP")[0]) / 1000


def measure(bench):
    minimal, minimal_imports = bench.path("minimal_dialog.exe"), bench.path("minimal_dialog_imports.exe")
    runs = bench.series("start-up", RUNS, {"tool": lambda: startup(bench, bench.exe, 1),
                                           "imports": lambda: startup(bench, minimal_imports, 0),
                                           "plain": lambda: startup(bench, minimal, 0)})
    ratio_row(bench.results, "3a", "Start-up: process start to the dialog shown with its printer list, "
              "against the minimal dialog importing the tool's DLLs", runs["tool"], runs["imports"],
              GOAL_STARTUP_RATIO)
    loading = ratios(runs["imports"], runs["plain"])
    ratio_row(bench.results, "3b", "Start-up, as 3a, against the minimal dialog importing only USER32 and "
              "KERNEL32", runs["tool"], runs["plain"], GOAL_STARTUP_RATIO,
              lambda s: "loading Wine's COMCTL32, GDI32, UxTheme, WINSPOOL and WSOCK32: the minimal dialog "
              "importing them takes %.2f times the plain one's time (median); the rest is 3a" % loading["median"])
    return [
        "3: timed inside bench_helper (QueryPerformanceCounter) from CreateProcess to a visible dialog of "
        "the new process, polled every millisecond; for the tool the printer list must also hold its items "
        "(it is filled before the dialog is shown). The minimal dialog (bench/minimal_dialog.cpp) has the "
        "same template size, style and font and one button; `minimal_dialog_imports` is the same dialog "
        "built to import (without calling) the DLLs the tool imports (COMCTL32, GDI32, UxTheme, WINSPOOL, "
        "WSOCK32), so against it what is left is the tool's own start-up work."]
