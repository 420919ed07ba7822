#!/usr/bin/env python3
"""Package download benchmark: CDownloadPool beside aria2c and curl.

Makes a package of about 1 GiB of random files of mixed sizes (some over
16 MiB, one over 512 MiB), serves it with nginx on loopback, and downloads
it, in one run, with:

  ours     build/linux/bench/korvel_download_bench: CDownloadPool into
           memory, 4 files at a time, ranges on
  aria2c   aria2c -j4 -x16 -s16 -k16M (into files)
  curl     one curl fetching the files one after another, saving them as
           files (as aria2c does)
  curl-null  the same, throwing the bytes away (-o /dev/null): no tool
           that keeps what it downloads can be faster
  memory   no download: the package's size of fresh memory made present,
           the floor of any download into memory on the machine

Each tool runs several rounds, interleaved; the wall time and CPU time of
each round and the peak resident memory of the process are measured here
(wait4). Needs
nginx, aria2c and curl (Debian: nginx-light, aria2, curl).

    bench/download_bench.py [--work DIR] [--rounds N] [--build DIR]
"""

import argparse
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

from nginx_server import free_port, start_nginx, stop_nginx

MIB = 1024 * 1024
# Sizes in bytes; the package is about 1 GiB.
SIZES = ([520 * MIB] + [100 * MIB] * 3 + [24 * MIB] * 4 + [8 * MIB] * 6 +
         [MIB] * 20 + [100 * 1024 + 17] * 40 +
         [17 * MIB + 123, 16 * MIB, 16 * MIB + 1, 33 * MIB + 7])


def make_package(folder, sizes=SIZES):
    """Random files (incompressible) of the given sizes, made once and kept;
    returns [(name, size, md5)] in a shuffled manifest order."""
    os.makedirs(folder, exist_ok=True)
    files = []
    for index, size in enumerate(sizes):
        name = "file%03d.7z" % index
        path = os.path.join(folder, name)
        if not os.path.exists(path) or os.path.getsize(path) != size:
            with open(path, "wb") as stream:
                left = size
                while left:
                    block = min(left, 8 * MIB)
                    stream.write(os.urandom(block))
                    left -= block
        files.append((name, size))
    digests = {}
    output = subprocess.run(["md5sum"] + [name for name, _ in files],
                            cwd=folder, check=True, capture_output=True,
                            text=True).stdout
    for line in output.splitlines():
        digest, name = line.split()
        digests[name] = digest
    random.Random(7).shuffle(files)
    return [(name, size, digests[name]) for name, size in files]


def measure(command, **kwargs):
    """Runs a command; returns (seconds, peak RSS in MiB, stdout, CPU
    seconds)."""
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, **kwargs)
    output = child.stdout.read()
    errors = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("%s failed (%d): %s" % (command[0], child.returncode,
                                         errors.decode(errors="replace")))
    return (seconds, usage.ru_maxrss / 1024.0,
            output.decode(errors="replace"), usage.ru_utime + usage.ru_stime)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--work", default="/tmp/korvel-bench")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--build", default=os.path.join(root, "build", "linux"))
    options = parser.parse_args()

    for tool in ("nginx", "aria2c", "curl", "md5sum"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing (Debian: nginx-light, aria2, curl)" % tool)
    subprocess.run(["cmake", "--build", options.build, "--target",
                    "korvel_download_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    bench = os.path.join(options.build, "bench", "korvel_download_bench")

    work = os.path.abspath(options.work)
    folder = os.path.join(work, "package")
    files = make_package(folder)
    total = sum(size for _, size, _ in files)
    for name, _, _ in files:  # into the page cache
        with open(os.path.join(folder, name), "rb") as stream:
            while stream.read(8 * MIB):
                pass

    port = free_port()
    nginx = start_nginx(work, folder, port)
    base = "http://127.0.0.1:%d/" % port
    try:
        manifest = os.path.join(work, "manifest.tsv")
        with open(manifest, "w") as stream:
            for name, size, digest in files:
                stream.write("%s%s\t%d\t%s\n" % (base, name, size, digest))
        url_list = os.path.join(work, "urls.txt")
        with open(url_list, "w") as stream:
            for name, _, _ in files:
                stream.write(base + name + "\n")
        aria_dir = os.path.join(work, "aria2")
        curl_dir = os.path.join(work, "curl")
        curl_command = ["curl", "-s", "--fail", "--create-dirs"]
        curl_null = ["curl", "-s", "--fail"]
        for name, _, _ in files:
            curl_command += [base + name, "-o", os.path.join(curl_dir, name)]
            curl_null += [base + name, "-o", "/dev/null"]

        # One checked run first: every file arrives whole and its MD5, taken
        # from memory with CMd5, matches md5sum's.
        _, _, out, _ = measure([bench, manifest, "4", "1", "--verify"])
        print("check:", out.strip().splitlines()[-1])

        tools = {
            "ours": [bench, manifest, "4", "1"],
            "aria2c": ["aria2c", "-j4", "-x16", "-s16", "-k16M",
                       "-i", url_list, "-d", aria_dir,
                       "--allow-overwrite=true", "--auto-file-renaming=false",
                       "--console-log-level=warn", "--summary-interval=0",
                       "--download-result=hide"],
            "curl": curl_command,
            "curl-null": curl_null,
            # Not a download: makes the package's size of fresh memory
            # present (huge pages, as ours asks for), the floor of any
            # download into memory on this machine.
            "memory": [sys.executable, "-c",
                       "import mmap; m = mmap.mmap(-1, %d); "
                       "m.madvise(mmap.MADV_HUGEPAGE); m.madvise(23)" % total],
        }
        times = {name: [] for name in tools}
        cpu = {name: [] for name in tools}
        memory = {name: 0.0 for name in tools}
        for _ in range(options.rounds):
            for name, command in tools.items():
                if name == "aria2c":
                    shutil.rmtree(aria_dir, ignore_errors=True)
                if name == "curl":
                    shutil.rmtree(curl_dir, ignore_errors=True)
                seconds, peak, out, used = measure(command)
                if name == "ours" and "ok=%d" % len(files) not in out:
                    sys.exit("ours: not every file arrived: " + out)
                times[name].append(seconds)
                cpu[name].append(used)
                memory[name] = max(memory[name], peak)
        shutil.rmtree(aria_dir, ignore_errors=True)
        shutil.rmtree(curl_dir, ignore_errors=True)
    finally:
        stop_nginx(nginx)

    print("package: %d files, %.1f MiB" % (len(files), total / MIB))
    print("load average at the end: %.1f %.1f %.1f" % os.getloadavg())
    print("%-7s %9s %9s %9s %9s %10s  %s" % (
        "tool", "median s", "best s", "GB/s", "CPU s", "peak MiB",
        "every round (s)"))
    for name in tools:
        median = statistics.median(times[name])
        print("%-7s %9.3f %9.3f %9.2f %9.2f %10.1f  %s" % (
            name, median, min(times[name]), total / median / 1e9,
            statistics.median(cpu[name]), memory[name],
            " ".join("%.2f" % t for t in times[name])))
    ours = statistics.median(times["ours"])
    faster = min(statistics.median(times["aria2c"]),
                 statistics.median(times["curl"]))
    limit = total / MIB * 1.10 + 64
    print("ours / aria2c: %.2f   ours / curl: %.2f   ours / faster: %.2f   "
          "ours / curl-null: %.2f" % (
              ours / statistics.median(times["aria2c"]),
              ours / statistics.median(times["curl"]), ours / faster,
              ours / statistics.median(times["curl-null"])))
    print("memory limit (package + 10 %% + 64 MiB): %.1f MiB; ours %.1f MiB" %
          (limit, memory["ours"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
