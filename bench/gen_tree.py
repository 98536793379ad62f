#!/usr/bin/env python3
"""Seeded generator of the benchmark trees. The same seed and sizes give the same tree,
byte for byte, so every run of the benchmarks searches the same work.

  gen_tree.py plain   OUT --files N --dirs D [--seed S]
  gen_tree.py dummies OUT --archives N --dirs D [--seed S]
  gen_tree.py nonarchives OUT --archives N --dirs D [--seed S]
  gen_tree.py zips    OUT --archives N --members M [--nested-every K] [--seed S]
  gen_tree.py deep    OUT --depth L [--seed S]
  gen_tree.py bomb    OUT --megabytes MB
  gen_tree.py nest    OUT --levels L
  gen_tree.py fanout  OUT --levels L --fan F --megabytes MB
  gen_tree.py budget  OUT --shape million|dirbomb|tinybomb|multiply|chain|plain90k

A finished tree holds a stamp file (.bench-stamp) with its parameters; a second call with
the same parameters leaves it as it is, any other call makes it anew.
"""

import argparse
import io
import os
import random
import shutil
import sys
import zipfile

STAMP = ".bench-stamp"
EXTENSIONS = [".txt", ".doc", ".dat", ".c", ".h", ".cfg", ".log", ".csv", ".htm", ".bin",
              ".TXT", ".Doc", ".md", ".json", ".ini", ".bak"]
LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789_-"


def test_file_bytes():
    # The anti-virus test file, put together here from pieces so that no file of the
    # repository holds it whole.
    parts = ["X5O!P%@AP[4\\PZX54(P^)7CC)7}$", "EICAR-STANDARD-", "ANTIVIRUS-TEST-FILE!", "$H+H*"]
    return "".join(parts).encode("ascii")


def random_name(rng, index):
    stem = "".join(rng.choice(LETTERS) for _ in range(rng.randint(3, 10)))
    return f"{stem}{index}{rng.choice(EXTENSIONS)}"


def random_text(rng, low=40, high=1500):
    words = ["alpha", "beta", "gamma", "delta", "report", "figure", "total", "line",
             "value", "north", "south", "quarter", "index", "note", "draft"]
    out = []
    size = rng.randint(low, high)
    n = 0
    while n < size:
        w = rng.choice(words)
        out.append(w)
        n += len(w) + 1
    return (" ".join(out) + "\n").encode("ascii")


def make_dirs(out, count, fanout=10):
    """`count` directories below `out` in a tree of the given fanout: directory i hangs
    below directory (i - 1) // fanout, directory 0 being `out` itself."""
    paths = [out]
    for i in range(1, count + 1):
        parent = paths[(i - 1) // fanout]
        p = os.path.join(parent, f"d{i:05d}")
        os.mkdir(p)
        paths.append(p)
    return paths[1:] if count else [out]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def gen_plain(out, args, rng):
    dirs = make_dirs(out, args.dirs)
    for i in range(args.files):
        d = dirs[i % len(dirs)]
        write(os.path.join(d, random_name(rng, i)), random_text(rng, 20, 400))


def gen_dummies(out, args, rng):
    # Files named *.zip whose content nobody reads: the benchmark's unpacker ignores it.
    dirs = make_dirs(out, args.dirs)
    for i in range(args.archives):
        d = dirs[i % len(dirs)]
        write(os.path.join(d, f"arch{i:05d}.zip"), b"PK\x05\x06" + bytes(18))
        write(os.path.join(d, random_name(rng, i)), random_text(rng, 20, 200))


def gen_nonarchives(out, args, rng):
    # Files named like archives (.zip, .7z, .docx in turn) that hold plain text: no
    # unpacker can read them. Laid out as the dummies are, a plain file beside each.
    dirs = make_dirs(out, args.dirs)
    for i in range(args.archives):
        d = dirs[i % len(dirs)]
        ext = (".zip", ".7z", ".docx")[i % 3]
        write(os.path.join(d, f"arch{i:05d}{ext}"), random_text(rng, 20, 400))
        write(os.path.join(d, random_name(rng, i)), random_text(rng, 20, 200))


def zip_bytes(members):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return buf.getvalue()


def gen_zips(out, args, rng):
    """`archives` zips of `members` small files each; every `nested_every`-th also holds a
    nested zip; one nested zip (chosen by the seed) holds the test file. The name of the
    infected archive is written to INFECTED beside the tree."""
    dirs = make_dirs(out, max(1, args.archives // 20))
    nested = [i for i in range(args.archives) if args.nested_every and i % args.nested_every == 0]
    infected = rng.choice(nested) if nested else rng.randrange(args.archives)
    infected_path = None
    for i in range(args.archives):
        members = [(f"file{j:02d}.txt", random_text(rng)) for j in range(args.members)]
        if i in nested:
            inner = [(f"inner{j}.txt", random_text(rng)) for j in range(3)]
            if i == infected:
                inner.append(("eicar.com", test_file_bytes()))
            members.append(("inner.zip", zip_bytes(inner)))
        elif i == infected:
            members.append(("eicar.com", test_file_bytes()))
        d = dirs[i % len(dirs)]
        path = os.path.join(d, f"pack{i:04d}.zip")
        write(path, zip_bytes(members))
        write(os.path.join(d, random_name(rng, i)), random_text(rng))
        if i == infected:
            infected_path = path
    write(os.path.join(out, STAMP + ".infected"), infected_path.encode())


def gen_deep(out, args, rng):
    # A chain of directories `depth` levels deep, a small file at every level and an
    # archive at the bottom, so a walk that reaches the bottom finds exactly one archive.
    d = out
    for level in range(args.depth):
        d = os.path.join(d, "d")
        os.mkdir(d)
        write(os.path.join(d, f"f{level}.txt"), random_text(rng, 10, 50))
    write(os.path.join(d, "bottom.zip"), b"PK\x05\x06" + bytes(18))


def gen_bomb(out, args, rng):
    # One member of zeros, written in pieces: the archive is a few hundred KB, its content
    # args.megabytes MB.
    path = os.path.join(out, "bomb.zip")
    chunk = bytes(1 << 20)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        info = zipfile.ZipInfo("zeros.bin", date_time=(2020, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.file_size = args.megabytes << 20
        with z.open(info, "w", force_zip64=True) as f:
            for _ in range(args.megabytes):
                f.write(chunk)


def gen_nest(out, args, rng):
    # The test file at the bottom of `levels` zips, each holding the next.
    data = zip_bytes([("eicar.com", test_file_bytes())])
    for level in range(args.levels - 1, 0, -1):
        data = zip_bytes([(f"level{level:02d}.zip", data), (f"note{level}.txt", b"level\n")])
    write(os.path.join(out, "nest.zip"), data)


def gen_fanout(out, args, rng):
    # A nest whose levels multiply: each of `levels` zips holds `fan` copies of the next
    # (in their own folders, as an unpacker would otherwise number the names), and each
    # zip of the last level holds `megabytes` MB of zeros, or nothing for 0. A zip of
    # identical copies compresses to little more than one copy while the copies fit the
    # deflate window, so the file stays small while fan ** levels zips lie inside it.
    if args.megabytes:
        data = zip_bytes([("zeros.bin", bytes(args.megabytes << 20))])
    else:
        data = b"PK\x05\x06" + bytes(18)
    for level in range(args.levels - 1, 0, -1):
        data = zip_bytes([(f"d{i:02d}/level{level}.zip", data) for i in range(args.fan)])
    write(os.path.join(out, "fanout.zip"), data)


def stored_zip(members):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        for name, data in members:
            z.writestr(zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0)), data)
    return buf.getvalue()


def dir_zip(names):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        for name in names:
            info = zipfile.ZipInfo(name + "/", date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = (0o40755 << 16) | 0x10
            z.writestr(info, b"")
    return buf.getvalue()


def gen_budget(out, args, rng):
    """The inputs that only the budgets of the disk end:
    million:  one deflated zip of 1,000 stored zips, each of 1,000 stored zips of one
              1-byte file (a million tiny nested archives);
    dirbomb:  a zip of six nested zips, each making 40,000 empty directories;
    tinybomb: the same with 40,000 1-byte files each;
    multiply: 10 zips of 100 zips of 50 MB of zeros (50 GB from about 124 KB);
    chain:    90,000 1-byte files beside a chain of 300 nested zips, each holding the next,
              all in one directory; plain90k: the same files without the chain."""
    shape = args.shape
    path = os.path.join(out, f"{shape}.zip")
    if shape == "million":
        middles = []
        for i in range(1000):
            inner = [(f"z{i:03d}{j:03d}.zip", stored_zip([(f"f{i:03d}{j:03d}.txt", b"x")]))
                     for j in range(1000)]
            middles.append((f"m{i:03d}.zip", stored_zip(inner)))
        write(path, zip_bytes(middles))
    elif shape in ("dirbomb", "tinybomb"):
        nested = []
        for n in range(6):
            if shape == "dirbomb":
                data = dir_zip([f"n{n}/d{k:05d}" for k in range(40000)])
            else:
                data = zip_bytes([(f"n{n}/f{k:05d}.txt", b"x") for k in range(40000)])
            nested.append((f"b{n}.zip", data))
        write(path, zip_bytes(nested))
    elif shape == "multiply":
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
            info = zipfile.ZipInfo("zeros.bin", date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            with z.open(info, "w") as f:
                chunk = bytes(1 << 20)
                for _ in range(50):
                    f.write(chunk)
        data = buf.getvalue()
        # The middle level stored, so that the outer deflate sees the copies of the 50 MB
        # zip side by side.
        data = stored_zip([(f"d{k:02d}/zeros50m.zip", data) for k in range(100)])
        write(path, zip_bytes([(f"d{k}/hundred.zip", data) for k in range(10)]))
    elif shape in ("chain", "plain90k"):
        members = [(f"f{k:05d}.txt", b"x") for k in range(90000)]
        if shape == "chain":
            data = stored_zip([("end.txt", b"x")])
            for level in range(300, 0, -1):
                data = stored_zip([(f"level{level:03d}.zip", data)])
            members.append(("chain.zip", data))
        write(path, zip_bytes(members))
    else:
        raise SystemExit(f"unknown shape {shape}")


GENERATORS = {"plain": gen_plain, "dummies": gen_dummies, "nonarchives": gen_nonarchives,
              "zips": gen_zips, "deep": gen_deep, "bomb": gen_bomb, "nest": gen_nest,
              "fanout": gen_fanout, "budget": gen_budget}


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("kind", choices=sorted(GENERATORS))
    p.add_argument("out")
    p.add_argument("--seed", type=int, default=1995)
    p.add_argument("--files", type=int, default=0)
    p.add_argument("--dirs", type=int, default=0)
    p.add_argument("--archives", type=int, default=0)
    p.add_argument("--members", type=int, default=20)
    p.add_argument("--nested-every", type=int, default=10)
    p.add_argument("--depth", type=int, default=0)
    p.add_argument("--megabytes", type=int, default=300)
    p.add_argument("--levels", type=int, default=20)
    p.add_argument("--fan", type=int, default=16)
    p.add_argument("--shape", default="million")
    args = p.parse_args(argv)

    stamp = repr(sorted(vars(args).items())).encode()
    stamp_path = os.path.join(args.out, STAMP)
    try:
        with open(stamp_path, "rb") as f:
            if f.read() == stamp:
                return 0
    except OSError:
        pass
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    GENERATORS[args.kind](args.out, args, random.Random(args.seed))
    write(stamp_path, stamp)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
