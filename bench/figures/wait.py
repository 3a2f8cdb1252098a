"""6. The wait: the click to the face shown, and what the bar did."""
from common import WAIT_RUNS, checked, summary

GOAL_WAIT_SECONDS = (60.0, 61.5)


def wait_run(bench):
    bench.prepare(network=True)
    bench.tool_printer.drain()
    answer = bench.helper.ask("wait", "WAIT", timeout=180)
    checked(bench.tool_printer.next(), bench.firmware, "the tool")
    bench.helper.ask("kill", "KILLED")
    return (float(answer[0]),) + tuple(map(int, answer[1:4]))


def measure(bench):
    if WAIT_RUNS <= 0:
        return ["6: skipped (BENCH_WAIT_RUNS=0)."]
    bench.log("the wait: %d timed runs of about 61 s" % WAIT_RUNS)
    runs = []
    for i in range(WAIT_RUNS):
        runs.append(wait_run(bench))
        bench.log("  run %d: %.3f s, range %d..%d, position %d" % ((i + 1,) + runs[-1]))
    s = summary([r[0] for r in runs])
    bars = sorted(set("range %d..%d, position %d" % r[1:4] for r in runs))
    all_good = all(r[1:4] == (0, 600, 600) for r in runs)
    low, high = GOAL_WAIT_SECONDS
    met = low <= s["min"] and s["max"] <= high and all_good
    over = (s["median"] - 60.0) / 600 * 1000
    bench.results.add(6, "The wait, under Wine's default theme: the click to the smiling face",
                      "%.3f s" % s["median"], "; ".join(bars), "%.3f s" % s["median"],
                      "%.3f to %.3f s; %.3f to %.3f s" % (s["min"], s["max"], s["q1"], s["q3"]),
                      "%.1f to %.1f s, every run; 0..600 reaching 600" % (low, high), met,
                      "%.2f ms over 100 ms a step (of 600)" % over if all_good else "the bar: " + "; ".join(bars))
    return [
        "6: under the prefix's own theme (Wine's default, \"Light\"; nothing is changed for the "
        "bench), timed inside bench_helper from the posted click on \"&Send Firmware\" (network "
        "mode, a loopback peer) to the moment \"E&xit\" is enabled again, which the tool does "
        "right after setting the face (then checked: IDC_FACE holds the bitmap), polled every "
        "millisecond through the window manager; nothing is sent to the tool during the wait, "
        "since it answers messages only between two ticks. The bar's range and position are "
        "read with PBM_GETRANGE / PBM_GETPOS at the end."]
