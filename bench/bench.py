#!/usr/bin/env python3
"""KELPO's benchmarks: each of KELPO's jobs measured side by side with the program a user
would run instead, in one run, alternating, over several rounds. Every figure is a ratio
of times (or of memory) taken in the same run, since absolute times on a shared machine
vary from one hour to the next.

  bench.py --kelpo-build BUILD --bench-build BENCH_BUILD --data DIR --out DIR [--quick]
           [--only 1,2,...]

bench/run.sh builds what is needed and calls this. Results: OUT/results.json,
OUT/results.md (the closing table), OUT/scaling.png (benchmark 5), OUT/*.log.
"""

import argparse
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen_tree  # noqa: E402

DEVNULL = "/dev/null"


# ---------------------------------------------------------------------------------------
# Running and timing one child

class Sample:
    def __init__(self, wall, status, user, system):
        self.wall, self.status, self.user, self.system = wall, status, user, system

    @property
    def code(self):
        return os.waitstatus_to_exitcode(self.status)


def spawn(argv, stdout=DEVNULL, stderr=DEVNULL):
    """Starts argv (argv[0] a full path) without a shell, waits, and returns its wall time,
    exit status and the child's CPU times. (Its ru_maxrss would count this interpreter's
    memory too: peak_rss() measures memory.)"""
    actions = [(os.POSIX_SPAWN_OPEN, 0, DEVNULL, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
               (os.POSIX_SPAWN_OPEN, 2, stderr, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
    t0 = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status, ru = os.wait4(pid, 0)
    t1 = time.perf_counter()
    return Sample(t1 - t0, status, ru.ru_utime, ru.ru_stime)


def which(name):
    path = shutil.which(name)
    if not path:
        raise SystemExit(f"bench: {name} not found")
    return path


class Side:
    """One command of a comparison, with what must be true before each run (`before`)
    and after it (`check`, given the sample; returns an error text or None)."""

    def __init__(self, label, argv, before=None, check=None):
        self.label, self.argv, self.before, self.check = label, argv, before, check
        self.samples = []
        self.errors = []

    def run(self, keep=True, stdout=DEVNULL):
        if self.before:
            self.before()
        s = spawn(self.argv, stdout=stdout)
        err = self.check(s) if self.check else (None if s.code == 0 else f"exit {s.code}")
        if err:
            self.errors.append(err)
        if keep:
            self.samples.append(s)
        return s

    def walls(self):
        return [s.wall for s in self.samples]


def measure(sides, rounds, warmup):
    """Runs every side once per round, the order reversed every other round so that a
    drift of the machine weighs on all sides alike. Warm-up rounds are not kept."""
    for _ in range(warmup):
        for side in sides:
            side.run(keep=False)
    for r in range(rounds):
        for side in (sides if r % 2 == 0 else list(reversed(sides))):
            side.run()


def stats(values):
    values = sorted(values)
    q = statistics.quantiles(values, n=4) if len(values) >= 2 else [values[0]] * 3
    return {"median": statistics.median(values), "min": values[0], "max": values[-1],
            "q1": q[0], "q3": q[2], "n": len(values)}


def paired_ratio(a, b):
    """Per-round ratios a_i / b_i of two sides measured in the same rounds."""
    ratios = [x / y for x, y in zip(a.walls(), b.walls())]
    return stats(ratios)


def fmt_time(sec):
    if sec >= 1:
        return f"{sec:.3f} s"
    if sec >= 1e-3:
        return f"{sec * 1e3:.2f} ms"
    return f"{sec * 1e6:.1f} us"


def describe(side):
    st = stats(side.walls())
    return (f"{side.label}: median {fmt_time(st['median'])} "
            f"(min {fmt_time(st['min'])}, max {fmt_time(st['max'])}, n={st['n']})")


def fmt_ratio(st):
    return f"{st['median']:.2f}x [{st['min']:.2f}-{st['max']:.2f}]"


# ---------------------------------------------------------------------------------------
# KELPO folders

def dos(host_path):
    return "C:" + host_path.replace("/", "\\")


def kelpo_folder(folder, kelpo_build, scanner, packer, parms, tmpdir, extra_files=(),
                 extensions=".zip"):
    """A ready KELPO folder: the binary and kelpo.hlp copied in, with a kelpo.ini of one
    packer slot (.zip unless told), no memory scan and an overwritten log. Returns the
    binary's path."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name in ("kelpo", "kelpo.hlp"):
        shutil.copy2(os.path.join(kelpo_build, name), folder)
    for src in extra_files:
        dst = os.path.join(folder, os.path.basename(src))
        (shutil.copytree if os.path.isdir(src) else shutil.copy2)(src, dst)
    ini = (f"[KELPO]\nscanner={dos(scanner)}\ntmpdir={dos(tmpdir)}\nmemscan=0\nappend=0\n\n"
           f"[Packer1]\npacker={dos(packer)}\nparms={parms}\nextension={extensions}\n\n")
    with open(os.path.join(folder, "kelpo.ini"), "w") as f:
        f.write(ini)
    return os.path.join(folder, "kelpo")


def read_log(folder):
    """kelpo.log with LF line ends; empty when there is none."""
    try:
        with open(os.path.join(folder, "kelpo.log"), "rb") as f:
            return f.read().decode("utf-8", "replace").replace("\r\n", "\n")
    except OSError:
        return ""


def log_count(log, what):
    m = re.search(rf"Archives {what}:\s+(-?\d+)", log)
    return int(m.group(1)) if m else None


def fresh(path):
    def before():
        shutil.rmtree(path, ignore_errors=True)
    return before


def kelpo_check(folder, found=None):
    def check(sample):
        if sample.code != 0:
            return f"kelpo exit {sample.code}"
        if found is not None:
            n = log_count(read_log(folder), "found")
            if n != found:
                return f"kelpo found {n} archives, expected {found}"
        return None
    return check


# ---------------------------------------------------------------------------------------
# The benchmarks. Each returns a list of closing-table rows:
#   {"id", "work", "figure", "target", "pass": True/False/None, "detail"}

class Ctx:
    def __init__(self, args):
        self.args = args
        self.quick = args.quick
        self.data = args.data
        self.out = args.out
        self.kb = args.kelpo_build
        self.bb = args.bench_build
        self.unpack = os.path.join(self.bb, "bench-unpack")
        self.scan = os.path.join(self.bb, "bench-scan")
        self.loop = os.path.join(self.bb, "bench-loop")
        self.results = {}

    def gen(self, kind, name, *opts):
        path = os.path.join(self.data, name)
        subprocess.run([sys.executable, os.path.join(HERE, "gen_tree.py"), kind, path,
                        "--seed", str(self.args.seed), *map(str, opts)], check=True)
        return path

    def rounds(self, full, quick):
        return quick if self.quick else full


def row(id_, work, figure, target, ok, detail=""):
    return {"id": id_, "work": work, "figure": figure, "target": target, "pass": ok,
            "detail": detail}


def fake_kelpo(ctx, name):
    folder = os.path.join(ctx.data, name)
    # KELPO makes the missing work directory as tmpdir writes it.
    work = os.path.join(folder, "WORK")
    exe = kelpo_folder(os.path.join(folder, "kelpo"), ctx.kb, ctx.scan, ctx.unpack, "-x", work)
    return exe, os.path.join(folder, "kelpo"), work


def bench1(ctx):
    files, dirs = (10_000, 1_000) if ctx.quick else (100_000, 10_000)
    tree = ctx.gen("plain", f"tree-plain-{files}", "--files", files, "--dirs", dirs)
    exe, folder, work = fake_kelpo(ctx, "b1")
    k = Side("kelpo TREE", [exe, tree], before=fresh(work), check=kelpo_check(folder, 0))
    f = Side("find TREE -iname '*.zip'", [which("find"), tree, "-iname", "*.zip"])
    measure([k, f], ctx.rounds(10, 4), 2)
    r = paired_ratio(k, f)
    ctx.results["1"] = {"kelpo": stats(k.walls()), "find": stats(f.walls()), "ratio": r,
                        "files": files, "dirs": dirs, "errors": k.errors + f.errors}
    print("  " + describe(k) + "\n  " + describe(f))
    ok = r["median"] <= 1.2 and not k.errors
    return [row("1", f"walk {files:,} files / {dirs:,} dirs, no archive", fmt_ratio(r),
                "<= 1.2x", ok, "; ".join(sorted(set(k.errors)) + [
                    f"medians: KELPO {fmt_time(stats(k.walls())['median'])}, find "
                    f"{fmt_time(stats(f.walls())['median'])}"]))]


def bench2(ctx):
    n = 100 if ctx.quick else 1000
    tree = ctx.gen("dummies", f"tree-dummies-{n}", "--archives", n, "--dirs", max(1, n // 10))
    exe, folder, work = fake_kelpo(ctx, "b2")
    loop_work = os.path.join(ctx.data, "b2", "loop-work")
    k = Side("kelpo TREE", [exe, tree], before=fresh(work), check=kelpo_check(folder, n))

    def loop_check(s):
        return None if s.code == 0 else f"loop exit {s.code}"
    b = Side("bench-loop (posix_spawn x2 per archive)",
             [ctx.loop, ctx.unpack, "-x", ctx.scan, tree, loop_work],
             before=fresh(loop_work), check=loop_check)
    measure([k, b], ctx.rounds(16, 4), 2)
    r = paired_ratio(k, b)
    log = read_log(folder)
    scanned = log_count(log, "scanned")
    ctx.results["2"] = {"kelpo": stats(k.walls()), "loop": stats(b.walls()), "ratio": r,
                        "archives": n, "scanned": scanned, "errors": k.errors + b.errors}
    print("  " + describe(k) + "\n  " + describe(b))
    per = (stats(k.walls())["median"] - stats(b.walls())["median"]) / n
    ok = r["median"] <= 1.10 and not k.errors and scanned == n
    return [row("2", f"per-archive overhead, {n:,} archives, do-nothing children",
                fmt_ratio(r), "<= 1.10x", ok,
                f"KELPO's own cost {fmt_time(per)} per archive; scanned {scanned}/{n}"
                + ("; " + "; ".join(sorted(set(k.errors))) if k.errors else ""))]


# --- ClamAV -----------------------------------------------------------------------------

class Clamd:
    """clamd of our own: its own config, a local socket in a temp folder, the test
    database, `DisableCache yes`, and any further clamd.conf lines in `settings`; stopped by
    its process id. Without DisableCache clamd answers a file it found clean before from its
    cache, and every round after the first would measure the cache, not a scan."""

    def __init__(self, folder, db, settings=()):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.sock = os.path.join(folder, "clamd.sock")
        self.conf = os.path.join(folder, "clamd.conf")
        with open(self.conf, "w") as f:
            f.write(f"LocalSocket {self.sock}\nDatabaseDirectory {db}\nForeground yes\n"
                    "DisableCache yes\n"
                    f"LogFile {os.path.join(folder, 'clamd.log')}\nLogTime yes\n"
                    + "".join(line + "\n" for line in settings))
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen([which("clamd"), f"--config-file={self.conf}"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 120
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"clamd ended with {self.proc.returncode}")
            if self.ping():
                return
            time.sleep(0.1)
        raise RuntimeError("clamd did not answer within 120 s")

    def ping(self):
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(2)
                s.connect(self.sock)
                s.sendall(b"zPING\0")
                return s.recv(16).startswith(b"PONG")
        except OSError:
            return False

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def memory_folder(ctx, name):
    """A fresh folder of our own on a tmpfs (/dev/shm) for clamd's temporary files, or in
    the data folder when there is no tmpfs there. Returns (path, on_tmpfs)."""
    on_tmpfs = False
    try:
        with open("/proc/mounts") as f:
            on_tmpfs = any(line.split()[1:3] == ["/dev/shm", "tmpfs"] for line in f)
    except OSError:
        pass
    path = (os.path.join("/dev/shm", f"kelpo-bench-{os.getuid()}-{name}") if on_tmpfs
            else os.path.join(ctx.data, name))
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path, mode=0o700)
    return path, on_tmpfs


def clam_db(ctx):
    db = os.path.join(ctx.kb, "tools", "kelpo-clamav-db")
    return db if os.path.isdir(db) and os.listdir(db) else None


def real_tools(ctx):
    unpack = os.path.join(ctx.kb, "tools", "kelpo-unpack")
    clamav = os.path.join(ctx.kb, "tools", "kelpo-clamav")
    missing = [p for p in (unpack, clamav) if not os.access(p, os.X_OK)]
    if not clam_db(ctx):
        missing.append(os.path.join(ctx.kb, "tools", "kelpo-clamav-db"))
    return unpack, clamav, missing


def real_kelpo(ctx, name, engine, clamd=None, extensions=".zip"):
    """A KELPO folder on the real companions: kelpo-unpack for .zip (or `extensions`),
    kelpo-clamav on `engine` (clamd or clamscan) with the test database."""
    unpack, clamav, _ = real_tools(ctx)
    folder = os.path.join(ctx.data, name, "kelpo")
    work = os.path.join(ctx.data, name, "WORK")
    exe = kelpo_folder(folder, ctx.kb, os.path.join(folder, "kelpo-clamav"),
                       os.path.join(folder, "kelpo-unpack"), ctx.args.unpack_parms, work,
                       extra_files=[unpack, clamav], extensions=extensions)
    db = os.path.join(folder, "db")
    shutil.copytree(clam_db(ctx), db)
    ini = f"[CLAMAV]\nengine={engine}\ndatabase={dos(db)}\n"
    if clamd:
        ini += f"clamd_config={dos(clamd.conf)}\n"
    with open(os.path.join(folder, "kelpo-clamav.ini"), "w") as f:
        f.write(ini + "\n")
    return exe, folder, work


def alerts(log):
    return sorted(m.group(1).strip() for m in re.finditer(r"SKORVA VIRUSALERT: (.*)", log))


def clam_found(output):
    return sorted(m.group(1) for m in re.finditer(r"^(.*?): .* FOUND$", output, re.M))


def same_file(logged, host):
    """KELPO logs a path in DOS form, the searched argument as written; ClamAV logs the
    host path. Both name the same file when they agree without regard to case."""
    a = logged.strip().replace("\\", "/")
    if a[:2].upper() == "C:":
        a = a[2:]
    return a.lower() == host.lower()


def breakdown(ctx, tree, folder, clamd, default_folder, rounds=20):
    """What one archive of the real job costs, child by child: the unpacker on one
    archive, the scanner front end on what it wrote (on the benchmark's clamd and on the
    one of ClamAV's defaults), clamdscan alone on the same folder, and the start of a
    program that does nothing (the floor of any child)."""
    archive = sorted(os.path.join(r, f) for r, _, fs in os.walk(tree) for f in fs
                     if f.endswith(".zip"))[0]
    dest = os.path.join(ctx.data, "b3", "one")

    def unpacked():
        shutil.rmtree(dest, ignore_errors=True)
        os.makedirs(dest)
    sides = [
        Side("kelpo-unpack", [os.path.join(folder, "kelpo-unpack"), ctx.args.unpack_parms,
                              archive, dest], before=unpacked),
        Side("kelpo-clamav", [os.path.join(folder, "kelpo-clamav"), dest, "/command",
                              "/nomem"]),
        Side("kelpo-clamav on clamd's defaults",
             [os.path.join(default_folder, "kelpo-clamav"), dest, "/command", "/nomem"]),
        Side("clamdscan alone", [which("clamdscan"), f"--config-file={clamd.conf}",
                                 "--no-summary", "--fdpass", dest]),
        Side("do-nothing child", [ctx.scan]),
    ]
    unpacked()
    spawn(sides[0].argv)
    measure(sides[1:], rounds, 2)
    measure(sides[:1], rounds, 2)
    shutil.rmtree(dest, ignore_errors=True)
    for side in sides:
        print("    " + describe(side))
    return {side.label: stats(side.walls()) for side in sides}


def bench3(ctx):
    unpack, clamav, missing = real_tools(ctx)
    if missing:
        return [row("3", "real job", "not measured", "<= 4x of its floor", None,
                    "missing: " + ", ".join(missing))]
    n = 50 if ctx.quick else 500
    tree = ctx.gen("zips", f"tree-zips-{n}", "--archives", n, "--members", 20,
                   "--nested-every", 10)
    with open(os.path.join(tree, gen_tree.STAMP + ".infected")) as f:
        infected = f.read().strip()
    # The benchmark's clamd is set up as kelpo-clamav's README advises: AlertExceedsMax,
    # so that nothing past a limit passes as clean (and a small work directory goes to
    # clamd as one stream), and clamd's temporary files on a tmpfs (clamd makes a folder
    # for every file it scans). A second clamd keeps ClamAV's defaults for both, for the
    # figure a user gets without them.
    temp, temp_on_tmpfs = memory_folder(ctx, "b3-clamd-temp")
    clamd = Clamd(os.path.join(ctx.data, "b3", "clamd"), clam_db(ctx),
                  ["AlertExceedsMax yes", f"TemporaryDirectory {temp}"])
    plain = Clamd(os.path.join(ctx.data, "b3-default", "clamd"), clam_db(ctx))
    clamd.start()
    try:
        plain.start()
        exe, folder, work = real_kelpo(ctx, "b3", "clamd", clamd)
        dexe, dfolder, dwork = real_kelpo(ctx, "b3-default", "clamd", plain)
        db = os.path.join(folder, "db")
        k = Side("kelpo + kelpo-unpack + kelpo-clamav (clamd)", [exe, tree],
                 before=fresh(work), check=kelpo_check(folder, n))
        kd = Side("the same on clamd's defaults", [dexe, tree],
                  before=fresh(dwork), check=kelpo_check(dfolder, n))
        # The floor of the design: the same KELPO and tree with static do-nothing
        # children, so the two child starts per archive are all that is left.
        fexe, ffolder, fwork = fake_kelpo(ctx, "b3-floor")
        fl = Side("kelpo + static do-nothing children", [fexe, tree],
                  before=fresh(fwork), check=kelpo_check(ffolder, n))
        cd = Side("clamdscan TREE", [which("clamdscan"), f"--config-file={clamd.conf}",
                                     "--no-summary", tree],
                  check=lambda s: None if s.code == 1 else f"clamdscan exit {s.code}")
        cs = Side("clamscan -r TREE", [which("clamscan"), "-r", f"--database={db}",
                                       "--no-summary", tree],
                  check=lambda s: None if s.code == 1 else f"clamscan exit {s.code}")
        measure([k, kd, fl, cd, cs], ctx.rounds(5, 3), 1)
        parts = breakdown(ctx, tree, folder, clamd, dfolder)
        # Verdicts: one more run of each, its output kept.
        logs = {}
        for side, name, f in ((k, "kelpo", folder), (kd, "kelpo-default", dfolder)):
            side.run(keep=False, stdout=os.path.join(ctx.out, f"b3-{name}.out"))
            logs[name] = read_log(f)
            shutil.copy(os.path.join(f, "kelpo.log"), os.path.join(ctx.out, f"b3-{name}.log"))
        outs = {}
        for side, name in ((cd, "clamdscan"), (cs, "clamscan")):
            p = os.path.join(ctx.out, f"b3-{name}.out")
            side.run(keep=False, stdout=p)
            with open(p) as f:
                outs[name] = clam_found(f.read())
    finally:
        plain.stop()
        clamd.stop()
        shutil.rmtree(temp, ignore_errors=True)
    ka, kda = alerts(logs["kelpo"]), alerts(logs["kelpo-default"])
    verdicts = {"kelpo": ka, "kelpo_default_clamd": kda, **outs, "planted": infected}
    same = all(len(v) == 1 and same_file(v[0], infected) for v in (ka, kda, *outs.values()))
    r_cd, r_cs, r_fl = paired_ratio(k, cd), paired_ratio(k, cs), paired_ratio(k, fl)
    r_dfl = paired_ratio(kd, fl)
    ctx.results["3"] = {"kelpo": stats(k.walls()), "floor": stats(fl.walls()),
                        "kelpo_default_clamd": stats(kd.walls()), "ratio_floor": r_fl,
                        "ratio_floor_default_clamd": r_dfl, "clamdscan": stats(cd.walls()),
                        "clamscan": stats(cs.walls()), "ratio_clamdscan": r_cd,
                        "ratio_clamscan": r_cs, "verdicts": verdicts,
                        "clamd_temp_on_tmpfs": temp_on_tmpfs,
                        "scanned": log_count(logs["kelpo"], "scanned"),
                        "per_archive_parts": parts,
                        "errors": k.errors + kd.errors + fl.errors + cd.errors + cs.errors}
    for s in (k, kd, fl, cd, cs):
        print("  " + describe(s))
    errs = "; ".join(sorted(set(k.errors + fl.errors + cd.errors + cs.errors)))
    med = {s: stats(s.walls())["median"] for s in (k, kd, fl, cd, cs)}
    setting = ("AlertExceedsMax yes, TemporaryDirectory on tmpfs" if temp_on_tmpfs else
               "AlertExceedsMax yes, TemporaryDirectory on disk (no tmpfs at /dev/shm)")
    return [
        row("3a", f"real job, {n} zips: KELPO vs its floor (static do-nothing children)",
            fmt_ratio(r_fl), "<= 4x", r_fl["median"] <= 4 and not k.errors and not fl.errors,
            "; ".join(filter(None, [errs, f"clamd: {setting}; floor {fmt_time(med[fl])}, "
                                    f"{fmt_time(med[fl] / n)} per archive; "
                                    f"KELPO vs clamdscan {fmt_ratio(r_cd)}"]))),
        row("3b", f"real job, {n} zips: KELPO vs clamscan -r", fmt_ratio(r_cs), "report",
            None, f"medians: KELPO {fmt_time(med[k])} ({fmt_time(med[k] / n)} per archive), "
            f"clamdscan {fmt_time(med[cd])}, clamscan -r {fmt_time(med[cs])}; one archive's "
            "children: " + ", ".join(f"{name} {fmt_time(v['median'])}"
                                     for name, v in parts.items())),
        row("3c", "real job: verdicts", "same" if same else "differ", "same verdicts", same,
            f"KELPO alerts {len(ka)} (on clamd's defaults {len(kda)}), clamdscan "
            f"{len(outs['clamdscan'])}, clamscan {len(outs['clamscan'])}; planted in "
            f"{os.path.relpath(infected, tree)}"),
        row("3d", f"real job, {n} zips, on a clamd of ClamAV's defaults: KELPO vs its floor",
            fmt_ratio(r_dfl), "report", None,
            "; ".join(filter(None, ["; ".join(sorted(set(kd.errors))),
                                    f"KELPO {fmt_time(med[kd])} ({fmt_time(med[kd] / n)} "
                                    "per archive); temporary files on disk, no "
                                    "AlertExceedsMax (file by file, MULTISCAN)"]))),
    ]


def bench45(ctx):
    """Scaling (5) and memory (4): KELPO over trees of three sizes, alternating; peak RSS
    from the same runs; then a tree 1,000 levels deep."""
    sizes = (1_000, 3_000, 10_000) if ctx.quick else (1_000, 10_000, 100_000)
    empty_tree = os.path.join(ctx.data, "tree-empty")
    os.makedirs(empty_tree, exist_ok=True)
    exe, folder, work = fake_kelpo(ctx, "b5-empty")
    empty = Side("kelpo empty tree", [exe, empty_tree], before=fresh(work),
                 check=kelpo_check(folder, 0))
    sides, finds = [], []
    for n in sizes:
        tree = ctx.gen("plain", f"tree-plain-{n}", "--files", n, "--dirs", n // 10)
        exe, folder, work = fake_kelpo(ctx, f"b5-{n}")
        sides.append(Side(f"kelpo {n:,} files", [exe, tree], before=fresh(work),
                          check=kelpo_check(folder, 0)))
        finds.append(Side(f"find {n:,} files", [which("find"), tree, "-iname", "*.zip"]))
    # The start of any process: a static program that does nothing.
    nothing = Side("static do-nothing program", [ctx.scan])
    rounds = ctx.rounds(7, 3)
    # Rounds alternate over all seven commands; the small trees get extra rounds (cheap) so
    # that their medians are as steady as the large one's.
    measure([empty, nothing] + sides + finds, rounds, 1)
    small = [empty, nothing] + sides[:-1] + finds[:-1]
    measure(small, rounds * 2, 0)
    # Net of KELPO's fixed cost (start, kelpo.ini, log, work directory): the time over an
    # empty tree of the same rounds taken off. This is the row's figure: the scaling it
    # judges is a cost that grows faster than the tree. The raw time per file over 1,000
    # files is bound by the start of a process, which costs this machine about 1 ms for a
    # static program that does nothing (find's raw figure misses the same line), and is
    # printed beside it.
    base = stats(empty.walls())["median"]
    net = [stats([(w - base) / n for w in s.walls()])["median"] for s, n in zip(sides, sizes)]
    net_flat = max(net) / min(net)
    per = [stats([w / n for w in s.walls()]) for s, n in zip(sides, sizes)]
    per_find = [stats([w / n for w in s.walls()]) for s, n in zip(finds, sizes)]
    meds = [p["median"] for p in per]
    find_meds = [p["median"] for p in per_find]
    find_flat = max(find_meds) / min(find_meds)
    flat = max(meds) / min(meds)
    rss = [peak_rss(ctx, side) for side in sides]
    growth = rss[-1]["median"] / rss[0]["median"]
    for s in [empty, nothing] + sides + finds:
        print("  " + describe(s))

    # Depth: 1,000 levels, one archive at the bottom.
    depth = 1000
    deep = ctx.gen("deep", "tree-deep-1000", "--depth", depth)
    exe, folder, work = fake_kelpo(ctx, "b4-deep")
    d = Side("kelpo deep tree", [exe, deep], before=fresh(work), check=kelpo_check(folder, 1))
    for _ in range(2):
        d.run()
    deep_codes = sorted({s.code for s in d.samples})
    deep_found = log_count(read_log(folder), "found")
    deep_rss = peak_rss(ctx, d, runs=2)
    deep_find = Side("find deep tree", [which("find"), deep, "-iname", "*.zip"])
    for _ in range(2):
        deep_find.run()
    print("  " + describe(d))

    ctx.results["5"] = {"sizes": sizes, "per_file": per, "find_per_file": per_find,
                        "flatness": flat, "empty_tree": stats(empty.walls()),
                        "do_nothing_start": stats(nothing.walls()),
                        "net_per_file": net, "net_flatness": net_flat, "errors": sum((s.errors for s in sides), [])}
    ctx.results["4"] = {"sizes": sizes, "rss_kb": rss, "growth": growth,
                        "deep": {"depth": depth, "codes": deep_codes, "found": deep_found,
                                 "rss_kb": deep_rss, "wall": stats(d.walls()),
                                 "errors": d.errors}}
    plot_scaling(ctx, sizes, per, per_find)
    kerr = sorted(set(sum((s.errors for s in sides), [])))
    return [
        row("4a", f"peak RSS, {sizes[0]:,} -> {sizes[-1]:,} files",
            f"{growth:.2f}x ({rss[0]['median'] / 1024:.1f} -> {rss[-1]['median'] / 1024:.1f} MB)",
            "<= 1.2x", growth <= 1.2 and not kerr, "; ".join(kerr)),
        row("4b", f"tree {depth:,} levels deep",
            f"exit {','.join(map(str, deep_codes))}, found {deep_found}, "
            f"{deep_rss['median'] / 1024:.1f} MB",
            "no stack overflow", deep_codes == [0] and deep_found == 1,
            "; ".join(sorted(set(d.errors)) + [
                f"KELPO {fmt_time(stats(d.walls())['median'])} on it, find "
                f"{fmt_time(stats(deep_find.walls())['median'])}"])),
        row("5", "time per file net of the fixed cost, " + " / ".join(f"{n:,}" for n in sizes),
            f"{net_flat:.2f}x (" + " / ".join(map(fmt_time, net)) + ")",
            "flat within 1.3x", net_flat <= 1.3 and not kerr,
            "; ".join(kerr + [f"fixed cost (empty tree) {fmt_time(base)}, of which the "
                              "start of a static do-nothing program "
                              f"{fmt_time(stats(nothing.walls())['median'])}; raw {flat:.2f}x ("
                              + " / ".join(fmt_time(m) for m in meds) + "); find on the "
                              f"same trees {find_flat:.2f}x raw"])),
    ]


def peak_rss(ctx, side, runs=3):
    """Peak RSS in KB of the side's program (median of `runs`), taken through bench-rss,
    since a child spawned straight from this interpreter would count its memory too."""
    out = os.path.join(ctx.out, "rss.txt")
    values = []
    for _ in range(runs):
        if side.before:
            side.before()
        spawn([os.path.join(ctx.bb, "bench-rss"), out] + side.argv)
        with open(out) as f:
            kb, status = map(int, f.read().split())
        if os.waitstatus_to_exitcode(status) != 0:
            side.errors.append(f"exit {os.waitstatus_to_exitcode(status)} under bench-rss")
        values.append(kb)
    return stats(values)


def plot_scaling(ctx, sizes, per, per_find):
    dat = os.path.join(ctx.out, "scaling.dat")
    with open(dat, "w") as f:
        f.write("# files kelpo_median_us min max find_median_us min max\n")
        for n, k, fd in zip(sizes, per, per_find):
            f.write(f"{n} {k['median'] * 1e6:.4f} {k['min'] * 1e6:.4f} {k['max'] * 1e6:.4f} "
                    f"{fd['median'] * 1e6:.4f} {fd['min'] * 1e6:.4f} {fd['max'] * 1e6:.4f}\n")
    gp = shutil.which("gnuplot")
    if not gp:
        print("  (gnuplot missing: no plot)")
        return
    png = os.path.join(ctx.out, "scaling.png")
    script = f"""
set terminal pngcairo size 800,500 enhanced font 'sans,10'
set output '{png}'
set title 'KELPO walk: time per file (median, bars min-max)'
set logscale x
set xrange [{sizes[0] / 2}:{sizes[-1] * 2}]
set xlabel 'files in tree (directories = files / 10)'
set ylabel 'microseconds per file'
set yrange [0:*]
set key top right
set grid
plot '{dat}' using 1:2:3:4 with yerrorlines lw 2 pt 7 title 'kelpo TREE', \\
     '{dat}' using 1:5:6:7 with yerrorlines lw 2 pt 5 title "find TREE -iname '*.zip'"
"""
    subprocess.run([gp], input=script, text=True, check=False)


class DiskSampler:
    """Samples the bytes held below a folder while a child runs, for its peak."""

    def __init__(self, path):
        self.path, self.peak, self._stop = path, 0, threading.Event()
        self.thread = threading.Thread(target=self._loop, daemon=True)

    def _loop(self):
        while not self._stop.is_set():
            total = 0
            for root, _, files in os.walk(self.path):
                for name in files:
                    try:
                        total += os.lstat(os.path.join(root, name)).st_blocks * 512
                    except OSError:
                        pass
            self.peak = max(self.peak, total)
            self._stop.wait(0.01)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self.thread.join()


def bench6(ctx):
    unpack, clamav, missing = real_tools(ctx)
    if missing:
        return [row("6", "bombs and depth", "not measured", "bomb reported (4)", None,
                    "missing: " + ", ".join(missing))]
    bomb = ctx.gen("bomb", "tree-bomb", "--megabytes", 300)
    nest = ctx.gen("nest", "tree-nest", "--levels", 20)
    exe, folder, work = real_kelpo(ctx, "b6", "clamscan")
    db = os.path.join(folder, "db")
    res = {}
    for name, tree in (("bomb", bomb), ("nest", nest)):
        k = Side(f"kelpo {name}", [exe, tree], before=fresh(work), check=kelpo_check(folder, 1))
        c = Side(f"clamscan {name}", [which("clamscan"), f"--database={db}", tree],
                 check=lambda s: None if s.code in (0, 1) else f"clamscan exit {s.code}")
        peaks = []
        for r in range(ctx.rounds(3, 2)):
            for side in ((k, c) if r % 2 == 0 else (c, k)):
                if side is k:
                    with DiskSampler(work) as ds:
                        k.run()
                    peaks.append(ds.peak)
                else:
                    c.run()
        log = read_log(folder)
        shutil.copy(os.path.join(folder, "kelpo.log"), os.path.join(ctx.out, f"b6-{name}.log"))
        out = os.path.join(ctx.out, f"b6-clamscan-{name}.out")
        c.run(keep=False, stdout=out)
        with open(out) as f:
            clam_out = f.read()
        m = re.search(r"Unable to unpack:\s+(.*?)\s+\(Errorlevel: (-?\d+)\)", log)
        res[name] = {"kelpo": stats(k.walls()), "clamscan": stats(c.walls()),
                     "ratio": paired_ratio(k, c), "peak_disk": max(peaks),
                     "unpack_errorlevel": int(m.group(2)) if m else None,
                     "alerts": alerts(log), "clamscan_found": clam_found(clam_out),
                     "clamscan_codes": sorted({s.code for s in c.samples}),
                     "errors": k.errors + c.errors}
        print("  " + describe(k) + "\n  " + describe(c))
    ctx.results["6"] = res
    b, n = res["bomb"], res["nest"]
    mb = 1 << 20
    return [
        row("6a", "zip bomb (300 MB of zeros)",
            f"KELPO errorlevel {b['unpack_errorlevel']}; clamscan "
            + ("clean" if not b["clamscan_found"] else "found"),
            "KELPO 4, ClamAV default clean",
            b["unpack_errorlevel"] == 4 and not b["clamscan_found"],
            f"KELPO {fmt_time(b['kelpo']['median'])}, peak work dir "
            f"{b['peak_disk'] / mb:.1f} MB; clamscan {fmt_time(b['clamscan']['median'])}"),
        row("6b", "20 nested zip levels, test file at the bottom",
            f"KELPO alerts {len(n['alerts'])}; clamscan "
            + ("found" if n["clamscan_found"] else "clean"),
            "report", None,
            f"KELPO {fmt_time(n['kelpo']['median'])}, peak work dir "
            f"{n['peak_disk'] / mb:.2f} MB; clamscan {fmt_time(n['clamscan']['median'])}"),
    ]


def bench7(ctx):
    """The nests that only the budgets end, at KELPO's defaults (maxnested 4096, maxworkmb
    2048) and kelpo-unpack's: one run each, timed; the log must hold the budget's line."""
    unpack = os.path.join(ctx.kb, "tools", "kelpo-unpack")
    if not os.access(unpack, os.X_OK):
        return [row("7", "budget nests", "not measured", "< 60 s", None, "missing: " + unpack)]
    inputs = (("7a", "multiply", "nest whose levels multiply: 16 x 16 x 16 zips of 16 MB of zeros",
               ("--levels", 4, "--fan", 16, "--megabytes", 16)),
              ("7b", "million", "1,111,110 nested zips, fan-out 10, six levels",
               ("--levels", 7, "--fan", 10, "--megabytes", 0)))
    rows, res = [], {}
    for id_, name, work_text, opts in inputs:
        tree = ctx.gen("fanout", f"tree-{name}", *opts)
        size = os.path.getsize(os.path.join(tree, "fanout.zip"))
        folder = os.path.join(ctx.data, f"b7-{name}", "kelpo")
        work = os.path.join(ctx.data, f"b7-{name}", "WORK")
        exe = kelpo_folder(folder, ctx.kb, ctx.scan, os.path.join(folder, "kelpo-unpack"),
                           ctx.args.unpack_parms, work, extra_files=[unpack])
        k = Side(f"kelpo {name}", [exe, tree], before=fresh(work), check=kelpo_check(folder, 1))
        with DiskSampler(work) as ds:
            k.run()
        log = read_log(folder)
        shutil.copy(os.path.join(folder, "kelpo.log"), os.path.join(ctx.out, f"b7-{name}.log"))
        budget = re.search(r"Unable to unpack: .*?: (.*?)  \(Errorlevel: 4\)\n\nArchives", log)
        wall = k.walls()[0] if k.walls() else None
        res[name] = {"wall": wall, "peak_disk": ds.peak, "archive_bytes": size,
                     "budget_line": bool(budget), "log_lines": log.count("\n"), "errors": k.errors}
        print("  " + describe(k), flush=True)
        ok = wall is not None and wall < 60 and bool(budget) and not k.errors
        rows.append(row(id_, f"{work_text} ({size / 1024:.0f} KB)",
                        f"KELPO {fmt_time(wall) if wall else '-'}, "
                        + ("budget line logged" if budget else "no budget line"),
                        "< 60 s, budget line", ok,
                        f"peak work dir {ds.peak / (1 << 20):.0f} MB, {res[name]['log_lines']} log lines"))
    ctx.results["7"] = res
    return rows


class FsSampler:
    """Samples a file system's free bytes and inodes (statvfs) while a child runs: the
    least of each, and the most used below its state at the start."""

    def __init__(self, path):
        self.path, self._stop = path, threading.Event()
        self.least_bytes = self.least_inodes = None
        self.thread = threading.Thread(target=self._loop, daemon=True)

    def _free(self):
        v = os.statvfs(self.path)
        return v.f_bavail * v.f_frsize, v.f_favail

    def _loop(self):
        while True:
            b, i = self._free()
            self.least_bytes = b if self.least_bytes is None else min(self.least_bytes, b)
            self.least_inodes = i if self.least_inodes is None else min(self.least_inodes, i)
            if self._stop.wait(0.005):
                return

    def __enter__(self):
        self.start_bytes, self.start_inodes = self._free()
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self.thread.join()


class WorkFs:
    """A small work file system of its own, mounted for one benchmark: a loop-mounted ext4
    image of `megabytes`, or a tmpfs of that size. Needs root."""

    def __init__(self, where, kind, megabytes):
        self.where, self.kind, self.megabytes = where, kind, megabytes
        self.mount = os.path.join(where, "mnt")
        self.image = os.path.join(where, "fs.img")

    def __enter__(self):
        if os.geteuid() != 0:
            raise RuntimeError("a work file system of its own is mounted only by root")
        os.makedirs(self.mount, exist_ok=True)
        subprocess.run(["umount", "-l", self.mount], stderr=subprocess.DEVNULL, check=False)
        if self.kind == "ext4":
            with open(self.image, "wb") as f:
                f.truncate(self.megabytes << 20)
            subprocess.run(["mkfs.ext4", "-q", "-F", self.image], check=True)
            subprocess.run(["mount", "-o", "loop", self.image, self.mount], check=True)
        else:
            subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={self.megabytes}m", "tmpfs",
                            self.mount], check=True)
        return self

    def __exit__(self, *exc):
        subprocess.run(["umount", self.mount], check=False)
        if os.path.exists(self.image):
            os.unlink(self.image)


def bench8(ctx):
    """The inputs that only budgets of the disk end, at KELPO's defaults (maxnested 4096,
    maxworkmb 2048, maxfiles 100000) and kelpo-unpack's, each on a work file system of its
    own: one run each, timed. The log must hold the budget line naming the top-level
    archive, no unpack may have met a full disk (errorlevel 5), and the file system must
    keep at least 4 MiB free throughout."""
    unpack = os.path.join(ctx.kb, "tools", "kelpo-unpack")
    if not os.access(unpack, os.X_OK):
        return [row("8", "disk budgets", "not measured", "< 60 s", None, "missing: " + unpack)]
    inputs = (("8a", "million", "a million tiny nested archives: 1,000 zips of 1,000 zips of a "
               "1-byte file", "tmpfs", 2048),
              ("8b", "dirbomb", "directory bomb: six nested zips of 40,000 empty directories",
               "ext4", 256),
              ("8c", "tinybomb", "tiny-file bomb: six nested zips of 40,000 1-byte files",
               "ext4", 256),
              ("8d", "multiply", "10 zips of 100 zips of 50 MB of zeros (50 GB)", "tmpfs", 2048))
    if ctx.quick:
        inputs = inputs[1:]
    rows, res = [], {}
    for id_, shape, work_text, fs_kind, megabytes in inputs:
        tree = ctx.gen("budget", f"tree-budget-{shape}", "--shape", shape)
        top = os.path.join(tree, f"{shape}.zip")
        size = os.path.getsize(top)
        where = os.path.join(ctx.data, f"b8-{shape}")
        folder = os.path.join(where, "kelpo")
        with WorkFs(where, fs_kind, megabytes) as fs:
            work = os.path.join(fs.mount, "WORK")
            exe = kelpo_folder(folder, ctx.kb, ctx.scan, os.path.join(folder, "kelpo-unpack"),
                               ctx.args.unpack_parms, work, extra_files=[unpack])
            k = Side(f"kelpo {shape}", [exe, tree], before=fresh(work),
                     check=kelpo_check(folder, 1))
            with FsSampler(fs.mount) as fss:
                k.run()
        log = read_log(folder)
        shutil.copy(os.path.join(folder, "kelpo.log"), os.path.join(ctx.out, f"b8-{shape}.log"))
        # The line names the top-level archive: a nested one left by a budget or a limit
        # ("archive: nested"), or the top-level archive itself at kelpo-unpack's limit.
        budget = re.search(r"Unable to unpack: [^\n]*\\" + re.escape(f"{shape}.zip")
                           + r"(: [^\n]*)?  \(Errorlevel: 4\)", log, re.IGNORECASE)
        full = len(re.findall(r"\(Errorlevel: 5\)", log))
        unable = log.count("Unable to unpack")
        wall = k.walls()[0] if k.walls() else None
        least = fss.least_bytes
        res[shape] = {"wall": wall, "archive_bytes": size, "budget_line": bool(budget),
                      "unable_lines": unable, "full_disk_lines": full, "least_free": least,
                      "least_free_inodes": fss.least_inodes, "fs": f"{fs_kind} {megabytes} MiB",
                      "most_used": fss.start_bytes - least, "errors": k.errors}
        print("  " + describe(k), flush=True)
        ok = (wall is not None and wall < 60 and bool(budget) and full == 0
              and least >= 4 << 20 and not k.errors)
        mb = 1 << 20
        rows.append(row(id_, f"{work_text} ({size / 1024:.0f} KB), work on {fs_kind} "
                        f"{megabytes} MiB",
                        f"KELPO {fmt_time(wall) if wall else '-'}, "
                        + ("budget line logged" if budget else "no budget line"),
                        "< 60 s, budget line, no full disk, >= 4 MiB free", ok,
                        f"least free {least / mb:.0f} MiB and {fss.least_inodes} inodes, "
                        f"most used {(fss.start_bytes - least) / mb:.0f} MiB, {unable} "
                        f"\"Unable to unpack\" lines, {full} of a full disk"))
    ctx.results["8"] = res
    if not ctx.quick:
        rows.append(bench8_scaling(ctx))
        rows.append(bench8_chain(ctx))
    return rows


def bench8_chain(ctx):
    """A chain of 300 nested zips in a directory of 90,000 files, against the same files
    alone: each link is written into the directory being listed, and a listing that read
    the whole directory again for each would cost 300 times the directory."""
    unpack = os.path.join(ctx.kb, "tools", "kelpo-unpack")
    walls = {}
    for shape in ("plain90k", "chain"):
        tree = ctx.gen("budget", f"tree-budget-{shape}", "--shape", shape)
        where = os.path.join(ctx.data, f"b8-{shape}")
        folder = os.path.join(where, "kelpo")
        with WorkFs(where, "tmpfs", 2048) as fs:
            work = os.path.join(fs.mount, "WORK")
            exe = kelpo_folder(folder, ctx.kb, ctx.scan, os.path.join(folder, "kelpo-unpack"),
                               ctx.args.unpack_parms, work, extra_files=[unpack])
            k = Side(f"kelpo {shape}", [exe, tree], before=fresh(work),
                     check=kelpo_check(folder, 1))
            k.run()
        log = read_log(folder)
        walls[shape] = (k.walls()[0] if k.walls() else None, k.errors,
                        log.count("Unable to unpack"))
        print("  " + describe(k), flush=True)
    ctx.results["8f"] = walls
    (plain, perr, pun), (chain, cerr, cun) = walls["plain90k"], walls["chain"]
    ok = plain and chain and not perr and not cerr and pun == 0 and cun == 0 and chain <= 1.5 * plain
    per_link = (chain - plain) / 300 * 1000 if plain and chain else None
    return row("8f", "chain of 300 nested zips among 90,000 files in one directory, against "
               "the files alone", f"{chain / plain:.2f}x" if plain and chain else "-",
               "<= 1.5x", ok,
               f"files alone {fmt_time(plain)}, with the chain {fmt_time(chain)}"
               + (f", {per_link:.1f} ms per link" if per_link is not None else ""))


def bench8_scaling(ctx):
    """The million at three values of maxfiles, a quarter apart: the time of the top-level
    archive over the entries it made. A walk whose cost grew with entries times passes
    would take four times longer per entry at each step."""
    unpack = os.path.join(ctx.kb, "tools", "kelpo-unpack")
    tree = ctx.gen("budget", "tree-budget-million", "--shape", "million")
    where = os.path.join(ctx.data, "b8-scaling")
    folder = os.path.join(where, "kelpo")
    points = []
    for max_files in (12_500, 50_000, 200_000):
        with WorkFs(where, "tmpfs", 2048) as fs:
            work = os.path.join(fs.mount, "WORK")
            exe = kelpo_folder(folder, ctx.kb, ctx.scan, os.path.join(folder, "kelpo-unpack"),
                               ctx.args.unpack_parms, work, extra_files=[unpack])
            ini = os.path.join(folder, "kelpo.ini")
            with open(ini) as f:
                text = f.read().replace("[KELPO]\n", f"[KELPO]\nmaxfiles={max_files}\n", 1)
            with open(ini, "w") as f:
                f.write(text)
            k = Side(f"kelpo million maxfiles={max_files}", [exe, tree], before=fresh(work),
                     check=kelpo_check(folder, 1))
            with FsSampler(fs.mount) as fss:
                k.run()
        made = fss.start_inodes - fss.least_inodes
        wall = k.walls()[0] if k.walls() else None
        points.append({"max_files": max_files, "wall": wall, "entries_made": made,
                       "errors": k.errors})
        print("  " + describe(k) + f", {made} entries at most", flush=True)
    ctx.results["8e"] = points
    per = [p["wall"] / p["entries_made"] * 1e6 for p in points if p["wall"] and p["entries_made"]]
    ok = len(per) == 3 and per[2] <= 2 * per[0] and not any(p["errors"] for p in points)
    return row("8e", "the million at maxfiles 12,500 / 50,000 / 200,000: time per entry made",
               " / ".join(f"{x:.0f} us" for x in per),
               "linear: per entry at 200,000 <= 2x at 12,500", ok,
               "; ".join(f"maxfiles {p['max_files']}: {fmt_time(p['wall'])}, "
                         f"{p['entries_made']} entries at most" for p in points if p["wall"]))

def own_peak_rss(argv, before=None):
    """Runs argv and returns (its own peak resident memory in KB, exit code): VmHWM of
    /proc/PID/status, read until the process ends, so its children do not count (bench-rss
    takes ru_maxrss, which is the largest of the process and every child it waited for)."""
    if before:
        before()
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    peak = 0
    status = f"/proc/{proc.pid}/status"
    while proc.poll() is None:
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.05)
    return peak, proc.returncode


def log_total(folder, what):
    return log_count(read_log(folder), what)


def bench9(ctx):
    """Under load: 100,000 files named like archives that are none (9a, 9b), and 15 KELPO
    runs at once on one clamd of ClamAV's defaults (9c)."""
    unpack, clamav, missing = real_tools(ctx)
    if missing:
        return [row("9", "under load", "not measured", "-", None, "missing: " + ", ".join(missing))]
    n = 10_000 if ctx.quick else 100_000
    dirs = n // 10
    fails = ctx.gen("nonarchives", f"tree-nonarchives-{n}", "--archives", n, "--dirs", dirs)
    goods = ctx.gen("dummies", f"tree-dummies-{n}", "--archives", n, "--dirs", dirs)
    rows = []
    clamd = Clamd(os.path.join(ctx.data, "b9", "clamd"), clam_db(ctx))
    clamd.start()
    try:
        # 9a: KELPO with the real companions over the non-archives, against clamdscan
        # --multiscan over the same tree on the same clamd (ClamAV's defaults and
        # DisableCache). One round each: a round is minutes long. The same KELPO run gives
        # its own peak memory for 9b.
        exe, folder, work = real_kelpo(ctx, "b9-fail", "clamd", clamd, ".zip .7z .docx")
        t0 = time.perf_counter()
        fail_rss, fail_code = own_peak_rss([exe, fails], before=fresh(work))
        kw = time.perf_counter() - t0
        cd = Side("clamdscan --multiscan TREE", [which("clamdscan"), f"--config-file={clamd.conf}",
                                                 "--multiscan", "--no-summary", fails],
                  check=lambda s: None if s.code == 0 else f"clamdscan exit {s.code}")
        cd.run()
        log = read_log(folder)
        unable = len(re.findall(r"^Unable to unpack:  .*  \(Errorlevel: 1\)$", log, re.M))
        print(f"  kelpo + companions, {n:,} non-archives: {fmt_time(kw)}", flush=True)
        print("  " + describe(cd), flush=True)
        cw = cd.walls()[0]
        kerr = [f"kelpo exit {fail_code}"] if fail_code != 0 else []
        if log_count(log, "found") != n:
            kerr.append(f"kelpo found {log_count(log, 'found')}")
        rows.append(row("9a", f"{n:,} files named .zip/.7z/.docx holding plain text, real companions",
                        f"{fmt_time(kw / n)} per file ({kw / cw:.1f}x clamdscan --multiscan)",
                        "report", None,
                        "; ".join(sorted(set(kerr + cd.errors)) + [
                            f"KELPO {fmt_time(kw)}, clamdscan --multiscan {fmt_time(cw)}; "
                            f"{unable:,} logged 'Unable to unpack ... (Errorlevel: 1)'; clamd "
                            "of ClamAV's defaults with DisableCache yes"])))
        # 9b: KELPO's own memory over the failing run, against a run over as many archives
        # that unpack (the dummies, with bench-unpack and bench-scan).
        gexe, gfolder, gwork = fake_kelpo(ctx, "b9-good")
        good_rss, good_code = own_peak_rss([gexe, goods], before=fresh(gwork))
        growth = fail_rss / good_rss if good_rss else float("inf")
        errs = kerr + ([f"good run exit {good_code}"] if good_code != 0 else [])
        if log_total(gfolder, "scanned") != n:
            errs.append(f"good run scanned {log_total(gfolder, 'scanned')}")
        rows.append(row("9b", f"KELPO's own peak RSS: {n:,} failing archives vs {n:,} good ones",
                        f"{growth:.2f}x ({fail_rss / 1024:.1f} MB vs {good_rss / 1024:.1f} MB)",
                        "<= 1.2x", growth <= 1.2 and not errs,
                        "; ".join(errs + ["VmHWM of the kelpo process alone, children not "
                                          "counted; the failing run is 9a's, the good run on "
                                          "bench-unpack and bench-scan"])))
        ctx.results["9"] = {"n": n, "kelpo": kw, "clamdscan_multiscan": cw, "unable": unable,
                            "rss_fail_kb": fail_rss, "rss_good_kb": good_rss,
                            "errors": cd.errors + errs}
    finally:
        clamd.stop()
    rows.append(bench9c(ctx))
    return rows


def bench9c(ctx):
    """15 KELPO runs at once, each on its own subtree, all on one clamd of ClamAV's defaults
    (MaxThreads 10, so MULTISCAN asks for threads that 15 runs do not leave)."""
    runs, per_run = 15, (20 if ctx.quick else 134)
    n = runs * per_run
    clamd = Clamd(os.path.join(ctx.data, "b9c", "clamd"), clam_db(ctx))
    trees = [ctx.gen("zips", f"tree-b9c-{i:02d}-{per_run}", "--archives", per_run, "--members", 20,
                     "--nested-every", 10, "--seed", 1995 + i) for i in range(runs)]
    # ctx.gen passes the run's seed first; the later --seed wins, so the subtrees differ.
    clamd.start()
    try:
        sides = []
        for i, tree in enumerate(trees):
            exe, folder, work = real_kelpo(ctx, f"b9c-{i:02d}", "clamd", clamd)
            shutil.rmtree(work, ignore_errors=True)
            sides.append((exe, folder, tree))
        t0 = time.perf_counter()
        procs = [subprocess.Popen([exe, tree], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                 for exe, folder, tree in sides]
        codes = [p.wait() for p in procs]
        wall = time.perf_counter() - t0
    finally:
        clamd.stop()
    scanned = found = cancelled = 0
    for exe, folder, tree in sides:
        log = read_log(folder)
        found += log_count(log, "found") or 0
        scanned += log_count(log, "scanned") or 0
        cancelled += "scan cancelled" in log
    ok = scanned == n and found == n and cancelled == 0 and all(c == 0 for c in codes)
    ctx.results["9c"] = {"runs": runs, "archives": n, "found": found, "scanned": scanned,
                         "cancelled": cancelled, "codes": codes, "wall": wall}
    return row("9c", f"{runs} KELPO at once, {n:,} zips in all, one clamd of ClamAV's defaults",
               f"{scanned:,} of {n:,} scanned, {cancelled} of {runs} runs cancelled",
               "every archive scanned", ok,
               f"exit codes {sorted(set(codes))}; {fmt_time(wall)} for all; clamd MaxThreads "
               "10 (default), DisableCache yes")


BENCHES = {"1": bench1, "2": bench2, "3": bench3, "4": bench45, "5": bench45, "6": bench6,
           "7": bench7, "8": bench8, "9": bench9}


def table(rows):
    lines = ["| # | work | measured (median [min-max] of per-round ratios) | target | result |",
             "|---|---|---|---|---|"]
    for r in rows:
        res = {True: "PASS", False: "MISS", None: "report"}[r["pass"]]
        if r["figure"] == "not measured":
            res = "not measured"
        lines.append(f"| {r['id']} | {r['work']} | {r['figure']} | {r['target']} | {res} |")
    notes = [f"- {r['id']}: {r['detail']}" for r in rows if r["detail"]]
    return "\n".join(lines) + ("\n\n" + "\n".join(notes) if notes else "") + "\n"


def git_commit():
    r = subprocess.run(["git", "-C", HERE, "rev-parse", "--short", "HEAD"],
                       capture_output=True, text=True)
    return r.stdout.strip()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--kelpo-build", required=True)
    p.add_argument("--bench-build", required=True)
    p.add_argument("--data", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--quick", action="store_true")
    p.add_argument("--only", default="1,2,3,4,5,6,7,8,9")
    p.add_argument("--seed", type=int, default=1995)
    p.add_argument("--unpack-parms", default="-x")
    args = p.parse_args()
    for a in ("kelpo_build", "bench_build", "data", "out"):
        setattr(args, a, os.path.abspath(getattr(args, a)))
    os.makedirs(args.data, exist_ok=True)
    os.makedirs(args.out, exist_ok=True)
    ctx = Ctx(args)
    rows, done = [], set()
    t0 = time.time()
    load_before = os.getloadavg()
    commit = git_commit()  # the tree the binaries were built from
    for key in args.only.split(","):
        fn = BENCHES[key.strip()]
        if fn in done:
            continue
        done.add(fn)
        print(f"== benchmark {fn.__name__[5:]} ({time.time() - t0:.0f} s)", flush=True)
        try:
            rows += fn(ctx)
        except (OSError, RuntimeError, subprocess.CalledProcessError, SystemExit) as e:
            # One benchmark that cannot run (a tool missing, clamd not starting) leaves
            # its row marked, and the others still run.
            print(f"  benchmark {fn.__name__[5:]} not measured: {e}", flush=True)
            rows.append(row(fn.__name__[5:], "benchmark " + fn.__name__[5:], "not measured",
                            "-", None, f"not measured: {e}"))
    rows.sort(key=lambda r: r["id"])
    load = (f"load average {load_before[0]:.1f} at the start, {os.getloadavg()[0]:.1f} "
            f"at the end ({os.cpu_count()} CPUs)")
    text = table(rows) + "\n" + load + "\n"
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(text)
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump({"rows": rows, "results": ctx.results, "quick": args.quick, "load": load,
                   "commit": commit}, f, indent=1,
                  default=str)
    print(f"\nClosing table ({'QUICK sizes' if args.quick else 'full sizes'}, "
          f"{time.time() - t0:.0f} s):\n")
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
