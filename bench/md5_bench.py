#!/usr/bin/env python3
"""MD5 of unpacked files: fileMd5 beside GNU md5sum on the same files.

Makes a set of about 1 GiB of random files of varying sizes (a few hundred,
from 1 KiB to 72 MiB, most not a multiple of 64 bytes) under --work, or takes
the files named on the command line, reads them into the page cache and
then runs, interleaved for --rounds rounds (the one that starts alternates):

  ours     build/<dir>/bench/korvel_md5_bench FILE...: fileMd5 of each file,
           the install's check of unpacked files
  md5sum   md5sum FILE...

over the same files in the same order. Wall time and CPU time (user +
system) of each process are measured here (wait4); the digests of both must
be the same in every round. Prints the medians and the ratio of speeds
(md5sum's time / ours').

    bench/md5_bench.py [--work DIR] [--rounds N] [--build DIR] [FILE...]
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys

from download_bench import make_package, measure

KIB = 1024
MIB = 1024 * KIB


def set_sizes():
    """Sizes of the made files, the same on every run (the files are made
    once and kept): about 1 GiB in 360 files."""
    rng = random.Random(1321)
    sizes = []
    for count, size in ((2, 64 * MIB), (24, 16 * MIB), (80, 4 * MIB),
                        (100, MIB), (100, 100 * KIB), (54, KIB)):
        sizes += [size + rng.randrange(size // 8) for _ in range(count)]
    return sizes


def digests(output):
    """{path: digest} of md5sum-format lines."""
    result = {}
    for line in output.splitlines():
        digest, path = line.split("  ", 1)
        result[path] = digest
    return result


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--work", default="/tmp/korvel-md5-bench")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--build", default=os.path.join(root, "build", "linux"))
    parser.add_argument("files", nargs="*",
                        help="files to digest instead of the made set")
    options = parser.parse_args()

    if shutil.which("md5sum") is None:
        sys.exit("md5sum is missing (Debian: coreutils)")
    subprocess.run(["cmake", "--build", options.build, "--target",
                    "korvel_md5_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    bench = os.path.join(options.build, "bench", "korvel_md5_bench")

    if options.files:
        paths = [os.path.abspath(path) for path in options.files]
    else:
        folder = os.path.join(os.path.abspath(options.work), "files")
        paths = [os.path.join(folder, name)
                 for name, _, _ in make_package(folder, set_sizes())]
    total = sum(os.path.getsize(path) for path in paths)
    for path in paths:  # into the page cache
        with open(path, "rb") as stream:
            while stream.read(8 * MIB):
                pass

    tools = {"ours": [bench] + paths, "md5sum": ["md5sum"] + paths}
    times = {name: [] for name in tools}
    cpu = {name: [] for name in tools}
    expected = None
    load_start = os.getloadavg()
    for round_index in range(options.rounds):
        order = list(tools) if round_index % 2 == 0 else list(reversed(tools))
        for name in order:
            seconds, _, out, used = measure(tools[name])
            found = digests(out)
            if expected is None:
                expected = found
            if found != expected or len(found) != len(paths):
                sys.exit("%s: the digests differ from the first run's" % name)
            times[name].append(seconds)
            cpu[name].append(used)
    load_end = os.getloadavg()

    print("files: %d, %.1f MiB; %d rounds" % (len(paths), total / MIB,
                                               options.rounds))
    print("digests: the same from both tools in every round (%d files)" %
          len(expected))
    print("load average at the start: %.2f %.2f %.2f" % load_start)
    print("load average at the end:   %.2f %.2f %.2f" % load_end)
    print("%-7s %9s %9s %9s %9s  %s" % ("tool", "median s", "best s", "MB/s",
                                        "CPU s", "every round (s)"))
    for name in tools:
        median = statistics.median(times[name])
        print("%-7s %9.3f %9.3f %9.0f %9.3f  %s" % (
            name, median, min(times[name]), total / median / 1e6,
            statistics.median(cpu[name]),
            " ".join("%.3f" % t for t in times[name])))
    wall = statistics.median(times["md5sum"]) / statistics.median(times["ours"])
    used = statistics.median(cpu["md5sum"]) / statistics.median(cpu["ours"])
    print("speed of ours / speed of md5sum (md5sum's time / ours'): "
          "wall %.3f, CPU %.3f" % (wall, used))
    return 0


if __name__ == "__main__":
    sys.exit(main())
