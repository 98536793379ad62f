#!/usr/bin/env python3
"""kelpo-clamav per call on clamd, side by side with the least a program can do to have the
same clamd scan the same folder: bench-clamd-client (a minimal static client) sending the
same request. One clamd of the runner's own (own clamd.conf, a local socket in DATA, the
build's test database), a work directory of 20 small files, sides alternating in every
round; wall time and CPU time (user + system, of the call and its children) per call, as
medians. Run it under `taskset -c 0,1` for two cores: clamd inherits the mask.

  bench_clamav_call.py --kelpo-build BUILD --bench-build BENCH_BUILD --data DIR
                       [--before KELPO_CLAMAV] [--rounds N]

--before names an older kelpo-clamav binary to measure beside the current one.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tarfile
import time

import bench  # noqa: E402  (the runner's clamd)

DEVNULL = "/dev/null"


def spawn(argv):
    """Runs argv without a shell; wall time, exit code, CPU time of the child."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, DEVNULL, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, DEVNULL, os.O_WRONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, DEVNULL, os.O_WRONLY, 0)]
    t0 = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status, ru = os.wait4(pid, 0)
    wall = time.perf_counter() - t0
    return wall, os.waitstatus_to_exitcode(status), ru.ru_utime + ru.ru_stime


class Clamd(bench.Clamd):
    """The runner's clamd (bench.py's), with AlertExceedsMax, and a second configuration of
    the same clamd without it."""

    def __init__(self, folder, db):
        super().__init__(folder, db, settings=["AlertExceedsMax yes"])
        # The same clamd as kelpo-clamav sees it when the configuration lacks
        # AlertExceedsMax: it then scans file by file (MULTISCAN), never one stream.
        self.conf_no_alerts = os.path.join(folder, "clamd-no-alerts.conf")
        with open(self.conf_no_alerts, "w") as f:
            f.write(f"LocalSocket {self.sock}\nDatabaseDirectory {db}\nDisableCache yes\n")


def make_work(folder, infected_text=None):
    """20 small files in two folders, seeded: the size of a small archive's contents."""
    shutil.rmtree(folder, ignore_errors=True)
    rnd = random.Random(20)
    for i in range(20):
        sub = os.path.join(folder, "sub" if i % 3 == 0 else "")
        os.makedirs(sub, exist_ok=True)
        words = " ".join(rnd.choice(["alpha", "beta", "gamma", "delta", "file", "data"])
                         for _ in range(rnd.randint(50, 600)))
        with open(os.path.join(sub, f"file{i:02}.txt"), "w") as f:
            f.write(words + "\n")
    if infected_text is not None:
        with open(os.path.join(folder, "sub", "test.com"), "wb") as f:
            f.write(infected_text)


def write_tar(work, path):
    """The folder's files as kelpo-clamav streams them: ustar members named 1, 2, ... in
    bytewise order of their paths."""
    files = sorted(os.path.relpath(os.path.join(r, f), work)
                   for r, _, fs in os.walk(work) for f in fs)
    with tarfile.open(path, "w", format=tarfile.USTAR_FORMAT) as t:
        for i, rel in enumerate(files, 1):
            t.add(os.path.join(work, rel), arcname=str(i))


def install(folder, binary, conf):
    os.makedirs(folder, exist_ok=True)
    shutil.copy2(binary, os.path.join(folder, "kelpo-clamav"))
    with open(os.path.join(folder, "kelpo-clamav.ini"), "w") as f:
        f.write(f"[CLAMAV]\nengine=clamd\nclamdscan={os.path.join(folder, 'none')}\n"
                f"clamd_config={conf}\n\n")
    return os.path.join(folder, "kelpo-clamav")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--kelpo-build", required=True)
    p.add_argument("--bench-build", required=True)
    p.add_argument("--data", required=True)
    p.add_argument("--before")
    p.add_argument("--rounds", type=int, default=200)
    a = p.parse_args()
    kb, bb, data = (os.path.abspath(x) for x in (a.kelpo_build, a.bench_build, a.data))
    db = os.path.join(kb, "tools", "kelpo-clamav-db")
    client = os.path.join(bb, "bench-clamd-client")
    clamd = Clamd(os.path.join(data, "clamd"), db)
    work = os.path.realpath(os.path.join(data, "work"))
    memory = ["*.*", "/noboot", "/nofile", "/silent"]

    after = os.path.join(kb, "tools", "kelpo-clamav")
    progs = {"after": install(os.path.join(data, "after"), after, clamd.conf_no_alerts),
             "after, one stream": install(os.path.join(data, "stream"), after, clamd.conf)}
    if a.before:
        progs["before"] = install(os.path.join(data, "before"), a.before, clamd.conf)
    sides = {}
    for k, prog in progs.items():
        sides[f"kelpo-clamav {k}"] = [prog, work, "/command", "/nomem"]
    sides["client CONTSCAN"] = [client, clamd.sock, "CONTSCAN", work]
    sides["client MULTISCAN"] = [client, clamd.sock, "MULTISCAN", work]
    tar = os.path.join(data, "work.tar")
    sides["client INSTREAM (the tar ready)"] = [client, clamd.sock, "INSTREAM", tar]
    for k in ("after", "before"):
        if k in progs:
            sides[f"memory scan, kelpo-clamav {k}"] = [progs[k]] + memory

    clamd.start()
    try:
        # Same verdicts first: the test file in the folder, then the clean folder.
        maker = os.path.join(kb, "tools", "kelpo-clamav.build", "kelpo-clamav-test-string")
        test_text = subprocess.run([maker], capture_output=True, check=True).stdout
        make_work(work, test_text)
        write_tar(work, tar)
        verdicts = {name: spawn(argv)[1] for name, argv in sides.items()
                    if not name.startswith("memory")}
        make_work(work)
        write_tar(work, tar)
        for argv in sides.values():  # warm: page cache, clamd's threads
            spawn(argv)
        times = {name: [] for name in sides}
        cpu = {name: [] for name in sides}
        codes = {name: set() for name in sides}
        names = list(sides)
        for r in range(a.rounds):
            order = names if r % 2 == 0 else names[::-1]
            for name in order:
                wall, code, c = spawn(sides[name])
                times[name].append(wall)
                cpu[name].append(c)
                codes[name].add(code)
    finally:
        clamd.stop()

    cores = len(os.sched_getaffinity(0))
    print(f"{cores} cores, {a.rounds} rounds, 20 files; clean folder; medians")
    print("| side | wall per call | CPU per call | exit codes | verdict on the test file |")
    print("|---|---|---|---|---|")
    for name in names:
        med = statistics.median(times[name]) * 1000
        c = statistics.median(cpu[name]) * 1000
        v = verdicts.get(name, "-")
        print(f"| {name} | {med:.2f} ms | {c:.2f} ms | {sorted(codes[name])} | {v} |")
    pairs = [("kelpo-clamav after", "client MULTISCAN"),
             ("kelpo-clamav after, one stream", "client INSTREAM (the tar ready)"),
             ("kelpo-clamav after, one stream", "client MULTISCAN"),
             ("kelpo-clamav after", "client CONTSCAN")]
    if "kelpo-clamav before" in times:
        pairs.append(("kelpo-clamav before", "client CONTSCAN"))
    pairs.append(("client MULTISCAN", "client CONTSCAN"))
    if "kelpo-clamav before" in times:
        pairs.append(("kelpo-clamav after", "kelpo-clamav before"))
        pairs.append(("memory scan, kelpo-clamav after", "memory scan, kelpo-clamav before"))
    print("ratios: median of the per-round ratios [10th-90th percentile]")
    for n, f in pairs:
        r = sorted(x / y for x, y in zip(times[n], times[f]))
        lo, hi = r[len(r) // 10], r[len(r) * 9 // 10]
        print(f"{n} / {f}: {statistics.median(r):.2f}x [{lo:.2f}-{hi:.2f}]")

if __name__ == "__main__":
    sys.exit(main())
