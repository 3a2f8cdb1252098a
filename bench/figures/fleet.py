"""7 and 8. A fleet: 100 printers at once, as 100 direct runs of `wine flash.exe /quiet /host
127.0.0.N` started together and through the Ansible play of examples/fleet/, each against one
printer's run in the same way; with /nowait (7) and with the 60-second wait (8)."""
import json
import os
import resource
import shutil
import subprocess

from common import (PRINTER_PORT, RUNS, WAIT_RUNS, WARMUP, BenchError, Peer, Poller, checked, fmt_kib, now,
                    ratio_row, ratios, spawn, status_kb, summary, usable_cores)

FLEET_SIZE = 100
FLEET_FIRST_ADDR = 101           # the fleet's printers: 127.0.0.101 to 127.0.0.200
GOAL_FLEET_RATIO = 1.15          # 100 printers at once against one
SAMPLE_SECONDS = 0.005           # how often the memory of the runs is read
# The wineserver keeps about 8.5 files open for each Wine process of its prefix, and never raises
# its own limit: at 1024, a normal user's usual soft limit, some of 100 runs at once fail to start.
SERVER_FILES_PER_RUN = 10
# The wait's rounds take four to five minutes each (one printer and 100, direct and through the
# play): fewer of them than the dialog's wait, and no warm-up (the /nowait rounds warm the caches).
FLEET_WAIT_RUNS = int(os.environ.get("BENCH_FLEET_WAIT_RUNS", str(min(WAIT_RUNS, 3))))
MODES = (("7", "/nowait", ["/nowait"]), ("8", "with the wait", []))


def fmt_s(seconds):
    return "%.3f s" % seconds


def fmt_mib(nbytes):
    return "%.1f MiB" % (nbytes / 1048576)


def address(i, block=0):
    """The fleet's printer i: 127.0.BLOCK.101 and on; another block holds another fleet's printers."""
    return "127.0.%d.%d" % (block, FLEET_FIRST_ADDR + i)


def cpu_seconds(pid):
    """User and system time of a running process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wineserver_pid():
    """The wineserver of this environment's Wine prefix."""
    prefix = ("WINEPREFIX=" + os.environ["WINEPREFIX"]).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if not os.path.basename(os.readlink("/proc/%s/exe" % entry)).startswith("wineserver"):
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if prefix in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    if len(found) != 1:
        raise BenchError("expected one wineserver for %s, found %s" % (os.environ["WINEPREFIX"], found))
    return found[0]


class Sampler(Poller):
    """Reads, every SAMPLE_SECONDS in a thread, the private resident memory (RssAnon) of the runs
    started so far, summed, and the wineserver's open files and private memory: their peaks; and
    each run's peak resident set (VmHWM) as last seen. (wait4's ru_maxrss is no use here: a child
    started by posix_spawn shares the bench's memory until its exec, and reports the bench's peak.)"""

    def __init__(self, wineserver):
        self.pids = []
        self.wineserver = wineserver
        self.peak_kb = 0
        self.hwm_kb = {}
        self.server_files = 0
        self.server_kb = 0
        super().__init__(SAMPLE_SECONDS)

    def sample(self):
        total = 0
        for pid in list(self.pids):
            try:
                total += status_kb(pid, "RssAnon")
                self.hwm_kb[pid] = status_kb(pid, "VmHWM")
            except (OSError, BenchError):
                pass    # ended: a process that has exited has no memory left to count
        self.peak_kb = max(self.peak_kb, total)
        self.server_files = max(self.server_files, len(os.listdir("/proc/%d/fd" % self.wineserver)))
        self.server_kb = max(self.server_kb, status_kb(self.wineserver, "RssAnon"))


class CpuWatch(Poller):
    """The CPU time a process has used itself (not its children), read every 50 ms until it ends."""

    def __init__(self, pid):
        self.pid = pid
        self.seconds = 0.0
        super().__init__(0.05)

    def sample(self):
        try:
            self.seconds = cpu_seconds(self.pid)
        except OSError:
            pass    # reaped


class Fleet:
    """The sides of the fleet's rounds: n printers, directly or through the play. printer(address)
    makes each printer (a plain listener by default), on block's addresses; with_play False leaves
    the play out."""

    def __init__(self, bench, printer=lambda a: Peer(a, PRINTER_PORT), block=0, with_play=True):
        self.bench = bench
        self.dir = os.path.join(os.environ["FLASH_TESTENV_DIR"], "bench-fleet")
        os.makedirs(self.dir, exist_ok=True)
        self.addresses = [address(i, block) for i in range(FLEET_SIZE)]
        self.peers = [printer(a) for a in self.addresses]
        self.wineserver = wineserver_pid()
        self.server_limit = self.raise_server_limit()
        # /quiet runs with no display at all.
        self.env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        self.play = os.path.join(os.environ["FLASH_SOURCE_DIR"], "examples", "fleet", "update.yml")
        if not with_play or not os.path.exists(self.play):
            self.play = None
            return
        # Ansible's own needs, given here rather than on the machine: a UTF-8 locale, its
        # temporary and home folders inside the environment, and the play's own configuration.
        self.ansible_env = dict(self.env, LC_ALL="C.UTF-8", ANSIBLE_NOCOLOR="1",
                                ANSIBLE_CONFIG=os.path.join(os.path.dirname(self.play), "ansible.cfg"),
                                ANSIBLE_HOME=os.path.join(self.dir, "ansible-home"),
                                ANSIBLE_LOCAL_TEMP=os.path.join(self.dir, "ansible-tmp"),
                                ANSIBLE_REMOTE_TEMP=os.path.join(self.dir, "ansible-remote-tmp"))
        if not shutil.which("ansible-playbook"):
            raise BenchError("ansible-playbook missing: install the Debian package ansible-core (make setup)")
        if not (os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK)):
            raise BenchError("the fleet's play needs a writable /dev/shm (Ansible's worker processes)")
        self.inventory = {}
        for n in (1, FLEET_SIZE):
            self.inventory[n] = os.path.join(self.dir, "inventory-%d.ini" % n)
            with open(self.inventory[n], "w") as f:
                f.write("[printers]\n")
                for i in range(n):
                    f.write("bench-printer-%d printer_host=%s\n" % (FLEET_FIRST_ADDR + i, self.addresses[i]))

    def raise_server_limit(self):
        """Gives the wineserver room for the fleet's runs: its soft limit of open files up to its
        hard limit when it has less than it needs. (the limit before, the limit now)"""
        soft, hard = resource.prlimit(self.wineserver, resource.RLIMIT_NOFILE)
        self.server_idle_files = len(os.listdir("/proc/%d/fd" % self.wineserver))
        need = self.server_idle_files + SERVER_FILES_PER_RUN * FLEET_SIZE
        if soft >= need:
            return soft, soft
        if hard != resource.RLIM_INFINITY and hard < need:
            raise BenchError("the wineserver may open %d files (hard limit), and %d runs at once need about %d: "
                             "raise the hard limit of open files (ulimit -Hn)" % (hard, FLEET_SIZE, need))
        resource.prlimit(self.wineserver, resource.RLIMIT_NOFILE, (hard, hard))
        return soft, hard

    def check_peers(self, n, what):
        for i in range(n):
            checked(self.peers[i].next(), self.bench.firmware, "%s to %s" % (what, self.addresses[i]))

    def direct(self, n, switches, ending=""):
        """n runs of the tool started together, one printer each, every last line ending with
        ending: (wall time, peak of their private memory summed, their peak resident sets summed,
        their CPU time (wait4), the wineserver's CPU time, its peak of open files, its private
        memory's growth, the moment of the first start)."""
        for peer in self.peers[:n]:
            peer.drain()
        outputs = self.outputs(n)
        server_cpu, server_kb = cpu_seconds(self.wineserver), status_kb(self.wineserver, "RssAnon")
        sampler = Sampler(self.wineserver)
        started = None
        for i in range(n):
            pid, t0 = spawn(["wine", self.bench.exe, "/quiet", "/host", self.addresses[i]] + switches,
                            stdout=outputs[i], env=self.env)
            sampler.pids.append(pid)
            started = started or t0
        codes, cpu = [], 0.0
        for pid in list(sampler.pids):
            _, status, usage = os.wait4(pid, 0)
            codes.append(os.waitstatus_to_exitcode(status))
            cpu += usage.ru_utime + usage.ru_stime
        wall = now() - started
        sampler.stop()
        server_cpu = cpu_seconds(self.wineserver) - server_cpu
        for i, code in enumerate(codes):
            with open(outputs[i], errors="replace") as f:
                said = f.read().strip().splitlines()
            expected = "Delivered %d of %d bytes to network printer %s, SHA-256 " % (
                len(self.bench.firmware), len(self.bench.firmware), self.addresses[i])
            if code != 0 or not said or not said[-1].startswith(expected) or not said[-1].endswith(ending):
                raise BenchError("flash.exe /quiet /host %s %s: exit %d: %s"
                                 % (self.addresses[i], " ".join(switches), code, " / ".join(said)[-300:]))
        self.check_peers(n, "the tool")
        return (wall, sampler.peak_kb * 1024, sum(sampler.hwm_kb.values()) * 1024, cpu, server_cpu, sampler.server_files,
                (sampler.server_kb - server_kb) * 1024, started)

    def outputs(self, n):
        """The files that the direct runs' stdout goes into, one for each printer."""
        return [os.path.join(self.dir, "run-%d.out" % i) for i in range(n)]

    def through_play(self, n, switches):
        """The play for n printers at once (forks n): (wall time, CPU time of the play and all
        its processes, the runs included, CPU time of ansible-playbook's own process)."""
        for peer in self.peers[:n]:
            peer.drain()
        table = os.path.join(self.dir, "summary-%d.tsv" % n)
        if os.path.exists(table):
            os.remove(table)
        # The direct runs' switches, without the play's own /verify: the same runs, through the play.
        extra = {"flash_exe": self.bench.exe, "flash_switches": switches, "flash_verify": False,
                 "fleet_summary": table}
        log = os.path.join(self.dir, "play-%d.log" % n)
        with open(log, "w") as out:
            t0 = now()
            process = subprocess.Popen(["ansible-playbook", "-i", self.inventory[n], "-f", str(n),
                                        "-e", json.dumps(extra), self.play],
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                       env=self.ansible_env, cwd=self.dir)
            watch = CpuWatch(process.pid)
            _, status, usage = os.wait4(process.pid, 0)
            wall = now() - t0
            watch.stop()
            process.returncode = os.waitstatus_to_exitcode(status)
        with open(log, errors="replace") as f:
            tail = f.read()[-600:]
        if process.returncode != 0:
            raise BenchError("the play for %d printers ended with %d: %s" % (n, process.returncode, tail))
        with open(table) as f:
            header, *rows = [line.rstrip("\n").split("\t") for line in f]
        codes = sorted(set(dict(zip(header, row)).get("code") for row in rows))
        if len(rows) != n or codes != ["0"]:
            raise BenchError("the play's summary for %d printers has %d rows, codes %s: %s"
                             % (n, len(rows), codes, rows[:3]))
        self.check_peers(n, "the play's run")
        return wall, usage.ru_utime + usage.ru_stime, watch.seconds


def mode_rows(bench, fleet, number, label, switches, runs, warmup):
    sides = {"one": lambda: fleet.direct(1, switches),
             "%d" % FLEET_SIZE: lambda: fleet.direct(FLEET_SIZE, switches)}
    if fleet.play:
        sides["play, one"] = lambda: fleet.through_play(1, switches)
        sides["play, %d" % FLEET_SIZE] = lambda: fleet.through_play(FLEET_SIZE, switches)
    out = bench.series("fleet (%s)" % label, runs, sides, warmup)
    one, many = out["one"], out["%d" % FLEET_SIZE]
    cpu_many, cpu_one = summary([r[3] for r in many]), summary([r[3] for r in one])
    server = summary([r[4] for r in many])
    cores = usable_cores()
    ratio_row(bench.results, number + "a", "Fleet, %s: %d direct runs of `wine flash.exe /quiet /host "
              "127.0.0.N` started together, the first start to the last exit, against one printer's run"
              % (label, FLEET_SIZE), [r[0] for r in many], [r[0] for r in one], GOAL_FLEET_RATIO,
              lambda s: "Wine's one server: the prefix's wineserver, a single thread serving every "
              "Wine process of the prefix, spends %.2f s of CPU on the %d runs, which no number of cores "
              "shortens; the runs themselves take %.1f s of CPU (%.0f ms each; one alone %.0f ms), %.2f s "
              "on %d cores (medians)"
              % (server["median"], FLEET_SIZE, cpu_many["median"], cpu_many["median"] / FLEET_SIZE * 1000,
                 cpu_one["median"] * 1000, cpu_many["median"] / cores, cores),
              fmt=fmt_s)
    if fleet.play:
        play_one, play_many = out["play, one"], out["play, %d" % FLEET_SIZE]
        own_many = summary([p[1] - d[3] for p, d in zip(play_many, many)])
        own_one = summary([p[1] - d[3] for p, d in zip(play_one, one)])
        main_many, main_one = summary([p[2] for p in play_many]), summary([p[2] for p in play_one])
        ratio_row(bench.results, number + "b", "Fleet, %s: the Ansible play (examples/fleet/update.yml, "
                  "forks %d) for %d printers, ansible-playbook's start to its end, against the play for one "
                  "printer" % (label, FLEET_SIZE, FLEET_SIZE), [r[0] for r in play_many],
                  [r[0] for r in play_one], GOAL_FLEET_RATIO,
                  lambda s: "Ansible's own work: ansible-playbook's main process, which starts the workers "
                  "and takes their results in turn, uses %.2f s of CPU for %d printers (%.2f s for one); "
                  "beyond the runs' CPU time the play's processes take %.1f s (%.1f s for one), %.2f s on "
                  "%d cores (medians)"
                  % (main_many["median"], FLEET_SIZE, main_one["median"], own_many["median"], own_one["median"],
                     own_many["median"] / cores, cores),
                  fmt=fmt_s)
        overhead_many = summary([p[0] - d[0] for p, d in zip(play_many, many)])
        overhead_one = summary([p[0] - d[0] for p, d in zip(play_one, one)])
        wall = {side: fmt_s(summary([r[0] for r in out[side]])["median"]) for side in out}
        bench.results.add(number + "c", "Fleet, %s: the play's own overhead, its wall time less the direct "
                          "runs' (run by run)" % label,
                          "%d printers: %s (play %s, direct %s)" % (FLEET_SIZE, fmt_s(overhead_many["median"]),
                                                                    wall["play, %d" % FLEET_SIZE],
                                                                    wall["%d" % FLEET_SIZE]),
                          "one printer: %s (play %s, direct %s)" % (fmt_s(overhead_one["median"]),
                                                                    wall["play, one"], wall["one"]),
                          fmt_s(overhead_many["median"]),
                          "%s to %s; %s to %s" % (fmt_s(overhead_many["min"]), fmt_s(overhead_many["max"]),
                                                  fmt_s(overhead_many["q1"]), fmt_s(overhead_many["q3"])),
                          "-", None)
    peak, hwm = summary([r[1] for r in many]), summary([r[2] for r in many])
    peak_one, hwm_one = summary([r[1] for r in one]), summary([r[2] for r in one])
    per_run = ratios([r[1] / FLEET_SIZE for r in many], [r[1] for r in one])
    bench.results.add(number + "d", "Fleet, %s: peak memory of the %d direct runs together, the sum of "
                      "their private resident memory (RssAnon), against one run's peak; the ratio is per run"
                      % (label, FLEET_SIZE),
                      "%s (peak RSS summed: %s)" % (fmt_mib(peak["median"]), fmt_mib(hwm["median"])),
                      "one: %s (peak RSS %s)" % (fmt_mib(peak_one["median"]), fmt_mib(hwm_one["median"])),
                      "%.2f" % per_run["median"],
                      "%s to %s; %s to %s" % (fmt_mib(peak["min"]), fmt_mib(peak["max"]),
                                              fmt_mib(peak["q1"]), fmt_mib(peak["q3"])),
                      "-", None)
    return {"files": max(r[5] for r in many), "server growth": max(r[6] for r in many),
            "runs": runs}


def measure(bench):
    fleet = Fleet(bench)
    seen = {}
    for number, label, switches in MODES:
        runs, warmup = (RUNS, WARMUP) if switches else (FLEET_WAIT_RUNS, 0)
        if runs > 0:
            seen[number] = mode_rows(bench, fleet, number, label, switches, runs, warmup)
    return [note(fleet, seen)]


def note(fleet, seen):
    files = max(m["files"] for m in seen.values())
    text = (
        "7, 8: the fleet's printers are %d Python listeners on 127.0.0.%d to 127.0.0.%d:9100, one for "
        "each printer; every job is checked byte for byte, and every run's exit code and its last line "
        "(\"Delivered 327730 of 327730 bytes to network printer 127.0.0.N, SHA-256 ...\"). The direct "
        "runs are `wine flash.exe /quiet /host 127.0.0.N` (7: with `/nowait`), started one after another "
        "with posix_spawn as fast as it goes, with no `DISPLAY`, stdout into a file each, all in the "
        "environment's one Wine prefix; the time runs from the first start to the last exit, the one "
        "printer's run is timed the same way. Memory: the sum of `RssAnon` of the runs' Unix processes, "
        "read from /proc every %d ms by a thread of the bench, at its peak; in brackets the sum of each "
        "run's peak resident set (`VmHWM`, as last read before the run ended), which also counts the "
        "shared pages of Wine's DLLs and the exe once per run. The "
        "prefix's wineserver held %d open files before the runs and at most %d with them; its soft limit, "
        "%d, %s. Its private memory grew by %s at the most with %d runs at once."
        % (FLEET_SIZE, FLEET_FIRST_ADDR, FLEET_FIRST_ADDR + FLEET_SIZE - 1, SAMPLE_SECONDS * 1000,
           fleet.server_idle_files, files,
           fleet.server_limit[0], "was enough" if fleet.server_limit[0] == fleet.server_limit[1]
           else "was raised by the bench to its hard limit, %d" % fleet.server_limit[1],
           fmt_kib(max(m["server growth"] for m in seen.values())), FLEET_SIZE))
    if fleet.play:
        text += (" The play is examples/fleet/update.yml as it stands, run by Debian's `ansible-core` "
                 "(`ansible-playbook -i INVENTORY -f N -e flash_switches=...` with `flash_verify` false, the "
                 "direct runs' switches, its ansible.cfg) with "
                 "`LC_ALL=C.UTF-8` and its home and temporary folders inside the environment; its time "
                 "runs from ansible-playbook's start to its end and includes its summary, which is "
                 "checked (every printer's row with code 0).")
    else:
        text += " The play (examples/fleet/update.yml) is not in this tree: only the direct runs are measured."
    if "8" in seen:
        text += (" 8 has %d rounds (BENCH_FLEET_WAIT_RUNS, at most 3 by default, as each round takes four "
                 "to five minutes) and no warm-up." % seen["8"]["runs"])
    else:
        text += " 8: skipped (no rounds with the wait)."
    return text
