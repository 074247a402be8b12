#!/usr/bin/env python3
"""Packing time of qirpack builds on the same trees, interleaved (A B A B ..., the order
turned round every other round): a realistic tree of about 100 MB in 400 files, half of
them compressible text and half random bytes, two of them large enough to be streamed
(12 MB each), and a small one of 20 files and 200 kB (ten times the rounds). Prints every run, then per tree
each build's median and its median per-round ratio to the first build (below 1: faster).

  bench/qirpack_pack.py ROUNDS LABEL=QIRPACK [LABEL=QIRPACK...]

A qirpack ending in .exe runs under Wine (WINEPREFIX, default the Windows build's prefix).
The trees are made once, from a fixed seed, in a scratch folder under /tmp."""

import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def make_tree(root, files, total, large):
    """files files of about total bytes in all under root, in folders of 20, half text
    and half random; large of the random and text ones are 12 MB."""
    rng = random.Random(39)
    os.makedirs(root)
    with open(os.path.join(root, "main.lua"), "w") as f:
        f.write("print('packed')\n")
    small_total = total - large * 12_000_000
    mean = small_total // max(1, files - large)
    words = ["qirpack", "archive", "module", "entry", "folder", "launcher", "stream", "deflate"]
    for i in range(files):
        folder = os.path.join(root, "data", f"part{i // 20:02d}")
        os.makedirs(folder, exist_ok=True)
        size = 12_000_000 if i < large else max(1000, int(rng.expovariate(1 / mean)))
        if i % 2 == 0:
            with open(os.path.join(folder, f"file{i:03d}.txt"), "w") as f:
                written = 0
                while written < size:
                    line = f"{i} {written} " + " ".join(rng.choice(words) for _ in range(8)) + "\n"
                    f.write(line)
                    written += len(line)
        else:
            with open(os.path.join(folder, f"file{i:03d}.bin"), "wb") as f:
                f.write(rng.randbytes(size))


def tree_bytes(root):
    return sum(os.path.getsize(os.path.join(d, n)) for d, _, names in os.walk(root) for n in names)


def pack_seconds(tool, tree, out):
    command = [tool, "--archive", "-o", out, tree]
    if tool.endswith(".exe"):
        command = ["wine", tool, "--archive", "-o", "Z:" + out.replace("/", "\\"), "Z:" + tree.replace("/", "\\")]
    start = time.monotonic()
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    os.remove(out)
    return seconds


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    rounds = int(sys.argv[1])
    builds = [(spec.split("=", 1)[0], os.path.realpath(spec.split("=", 1)[1])) for spec in sys.argv[2:]]
    here = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
    os.environ.setdefault("WINEPREFIX", os.path.join(here, "build", "windows", "wineprefix"))
    os.environ["WINEDEBUG"] = "-all"
    wine = any(tool.endswith(".exe") for _, tool in builds)
    if wine:
        subprocess.run(["wineserver", "-p"])  # already running: fine
    scratch = tempfile.mkdtemp(prefix="qirpack-pack-bench.")
    try:
        trees = {"realistic": os.path.join(scratch, "realistic"), "small": os.path.join(scratch, "small")}
        make_tree(trees["realistic"], 400, 100_000_000, 2)
        make_tree(trees["small"], 20, 200_000, 0)
        for name, root in trees.items():
            count = sum(len(names) for _, _, names in os.walk(root))
            print(f"tree {name}: {count} files, {tree_bytes(root) / 1e6:.1f} MB", flush=True)
        out = os.path.join(scratch, "out.qir")
        for name, root in trees.items():
            times = {label: [] for label, _ in builds}
            # The small tree takes a fraction of a second: ten times the rounds, for figures
            # that a shared machine's noise does not swamp.
            for r in range(rounds if name == "realistic" else 10 * rounds):
                order = builds if r % 2 == 0 else list(reversed(builds))
                for label, tool in order:
                    seconds = pack_seconds(tool, root, out)
                    times[label].append(seconds)
                    print(f"{name}, round {r + 1}, {label}: {seconds:.3f} s", flush=True)
            first = builds[0][0]
            for label, _ in builds:
                ratios = [a / b for a, b in zip(times[label], times[first])]
                print(f"{name}: {label} median {statistics.median(times[label]):.3f} s, "
                      f"median ratio to {first} {statistics.median(ratios):.3f}", flush=True)
    finally:
        shutil.rmtree(scratch)
        if wine:
            subprocess.run(["wineserver", "-k"])


main()
