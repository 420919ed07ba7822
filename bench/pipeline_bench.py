#!/usr/bin/env python3
"""Whole-pipeline benchmark: CDownloadManager beside a reference pipeline.

Makes a product of about 1 GiB from this machine's own program files
(libraries, executables, data and documents under /usr, files of 256 KiB and
more, every fourth one in path order), packs it once with korvel-packager
(one LZMA2 7z package per file, the maker's defaults), serves the packages
with nginx on loopback, and installs them, in one run, with:

  ours       build/linux/bench/korvel_pipeline_bench: manifest fetch,
             settings (4 files at once, ranges on), download into memory,
             unpacking, MD5 checks and renames into the install folder
  reference  aria2c downloading every package into files (-j4 -x16 -s16
             -k16M), then 7zz x of each package into its folder, then one
             md5sum over the unpacked files; one after another

Each round runs both; the wall time and the peak resident memory of every
process are measured here (wait4). Our split comes from the manager's three
timing lines (download, extract_7z, md5). Needs nginx, aria2c, 7zz, md5sum
(Debian: nginx-light, aria2, 7zip).

    bench/pipeline_bench.py [--work DIR] [--rounds N] [--build DIR]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

from nginx_server import free_port, start_nginx

MIB = 1024 * 1024
TARGET_BYTES = 1024 * MIB
MIN_FILE = 256 * 1024
STRIDE = 4
SOURCES = ["/usr/lib/x86_64-linux-gnu", "/usr/lib/gcc", "/usr/lib/jvm",
           "/usr/lib/llvm-14", "/usr/lib/python3", "/usr/bin", "/usr/share"]
URL_SAFE = re.compile(r"[^A-Za-z0-9._~!$&'()*+,;=@-]")
PLACEHOLDER = "http://127.0.0.1:1/download/"
TIMING = re.compile(r"=+ (download|extract_7z|md5) time (-?\d+) =+")


def make_product(folder):
    """Copies the chosen files once; returns the product's total bytes."""
    done = os.path.join(folder, ".complete")
    if os.path.exists(done):
        with open(done) as stream:
            return int(stream.read())
    shutil.rmtree(folder, ignore_errors=True)
    candidates = []
    for root in SOURCES:
        for path, _, names in os.walk(root):
            for name in names:
                full = os.path.join(path, name)
                if os.path.islink(full) or not os.path.isfile(full):
                    continue
                if os.path.getsize(full) >= MIN_FILE:
                    candidates.append(full)
    candidates.sort()
    total = 0
    for full in candidates[::STRIDE]:
        size = os.path.getsize(full)
        if total + size > TARGET_BYTES:
            continue
        relative = os.path.relpath(full, "/usr")
        parts = [URL_SAFE.sub("_", part) for part in relative.split(os.sep)]
        target = os.path.join(folder, *parts)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(full, target)
        total += size
    with open(done, "w") as stream:
        stream.write(str(total))
    return total


def pack(build, product, packaged):
    if os.path.exists(os.path.join(packaged, "korvel_manifest.xml")):
        return
    tool = os.path.join(build, "tools", "packager", "korvel-packager")
    print("packing the product (once; slow: LZMA2 level 5) ...", flush=True)
    subprocess.run([tool, "--product", product, "--out", packaged,
                    "--base-url", PLACEHOLDER], check=True)


def manifest_items(text):
    """(folder, file, md5, url) of each item; the names here are ASCII."""
    items = []
    for body in re.findall(r"<item>(.*?)</item>", text, re.S):
        fields = {}
        for key in ("folder", "file", "md5", "url"):
            match = re.search(r"<%s>(.*?)</%s>" % (key, key), body, re.S)
            fields[key] = match.group(1) if match else ""
        items.append((fields["folder"].replace("\\", "/"), fields["file"],
                      fields["md5"], fields["url"]))
    return items


class Run:
    """Wall time, CPU time and peak memory of one or more processes."""

    def __init__(self):
        self.seconds = 0.0
        self.cpu = 0.0
        self.peak = 0.0
        self.output = ""

    def add(self, command, **kwargs):
        start = time.monotonic()
        child = subprocess.Popen(command, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, **kwargs)
        output = child.stdout.read()
        errors = child.stderr.read()
        _, status, usage = os.wait4(child.pid, 0)
        self.seconds += time.monotonic() - start
        self.cpu += usage.ru_utime + usage.ru_stime
        self.peak = max(self.peak, usage.ru_maxrss / 1024.0)
        self.output += output.decode(errors="replace")
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("%s failed: %s%s" % (command[0], self.output[-2000:],
                                          errors.decode(errors="replace")))


def run_ours(bench, port, install):
    run = Run()
    run.add([bench, "http://127.0.0.1:%d" % port, install])
    split = {name: int(ms) / 1000.0 for name, ms in TIMING.findall(run.output)}
    if "RESULT status=1" not in run.output or len(split) != 3:
        sys.exit("ours did not finish: " + run.output[-2000:])
    return run, split


def run_reference(items, work, install):
    downloads = os.path.join(work, "reference-download")
    shutil.rmtree(downloads, ignore_errors=True)
    url_list = os.path.join(work, "urls.txt")
    with open(url_list, "w") as stream:
        for folder, name, _, url in items:
            stream.write("%s%s\n  out=%s%s\n" % (url, name, folder, name))
    steps = {"download": Run(), "extract": Run(), "md5": Run()}
    steps["download"].add(
        ["aria2c", "-j4", "-x16", "-s16", "-k16M", "-i", url_list,
         "-d", downloads, "--allow-overwrite=true",
         "--auto-file-renaming=false", "--console-log-level=warn",
         "--summary-interval=0", "--download-result=hide"])
    for folder, name, _, _ in items:
        steps["extract"].add(
            ["7zz", "x", "-t7z", "-y", "-bso0", "-bsp0",
             "-o" + os.path.join(install, folder),
             os.path.join(downloads, folder, name)])
    unpacked = [os.path.join(install, folder, name + ".tmp")
                for folder, name, _, _ in items]
    for start in range(0, len(unpacked), 500):
        steps["md5"].add(["md5sum"] + unpacked[start:start + 500])
    sums = dict(reversed(line.split(None, 1))
                for line in steps["md5"].output.splitlines())
    for (folder, name, md5, _), path in zip(items, unpacked):
        if sums.get(path) != md5:
            sys.exit("reference: digest mismatch for " + path)
    shutil.rmtree(downloads, ignore_errors=True)
    return steps


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--work", default="/tmp/korvel-pipeline-bench")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--build", default=os.path.join(root, "build", "linux"))
    options = parser.parse_args()

    for tool in ("nginx", "aria2c", "7zz", "md5sum"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing (Debian: nginx-light, aria2, 7zip)" % tool)
    subprocess.run(["cmake", "--build", options.build, "--target",
                    "korvel_pipeline_bench", "korvel_packager_tool"],
                   check=True, stdout=subprocess.DEVNULL)
    bench = os.path.join(options.build, "bench", "korvel_pipeline_bench")

    work = os.path.abspath(options.work)
    os.makedirs(work, exist_ok=True)
    product_bytes = make_product(os.path.join(work, "product"))
    packaged = os.path.join(work, "packaged")
    pack(options.build, os.path.join(work, "product"), packaged)

    # The server's tree: the packages as packed, the manifest with this
    # run's port.
    port = free_port()
    site = os.path.join(work, "site")
    shutil.rmtree(site, ignore_errors=True)
    os.makedirs(os.path.join(site, "download", "data", "setupconfig"))
    os.symlink(os.path.join(packaged, "files"),
               os.path.join(site, "download", "files"))
    shutil.copyfile(
        os.path.join(packaged, "data", "setupconfig", "setupdownload.config"),
        os.path.join(site, "download", "data", "setupconfig",
                     "setupdownload.config"))
    with open(os.path.join(packaged, "korvel_manifest.xml"), "rb") as stream:
        manifest = stream.read().replace(
            PLACEHOLDER.encode(), b"http://127.0.0.1:%d/download/" % port)
    with open(os.path.join(site, "download", "korvel_manifest.xml"),
              "wb") as stream:
        stream.write(manifest)
    items = manifest_items(manifest.decode("latin-1"))
    package_bytes = 0
    for folder, name, _, _ in items:
        path = os.path.join(packaged, "files", folder, name)
        package_bytes += os.path.getsize(path)
        with open(path, "rb") as stream:  # into the page cache
            while stream.read(8 * MIB):
                pass

    nginx = start_nginx(work, site, port)
    load_before = os.getloadavg()[0]
    ours_runs, reference_runs = [], []
    try:
        for round_index in range(options.rounds):
            for name in ("ours", "reference"):
                install = os.path.join(work, "install-" + name)
                shutil.rmtree(install, ignore_errors=True)
                os.makedirs(install)
                if name == "ours":
                    ours_runs.append(run_ours(bench, port, install))
                else:
                    reference_runs.append(run_reference(items, work, install))
                shutil.rmtree(install, ignore_errors=True)
            print("round %d: ours %.1f s, reference %.1f s" % (
                round_index + 1, ours_runs[-1][0].seconds,
                sum(s.seconds for s in reference_runs[-1].values())),
                flush=True)
    finally:
        nginx.terminate()
        nginx.wait()

    def median(values):
        return statistics.median(values)

    print("product: %d files, %.1f MiB unpacked, %.1f MiB of packages" % (
        len(items), product_bytes / MIB, package_bytes / MIB))
    ours_wall = median([run.seconds for run, _ in ours_runs])
    reference_wall = median([sum(s.seconds for s in steps.values())
                             for steps in reference_runs])
    print("%-10s %10s %10s %10s %10s %10s" % (
        "pipeline", "wall s", "download", "unpack", "digest", "peak MiB"))
    print("%-10s %10.1f %10.1f %10.1f %10.1f %10.1f" % (
        "ours", ours_wall,
        median([split["download"] for _, split in ours_runs]),
        median([split["extract_7z"] for _, split in ours_runs]),
        median([split["md5"] for _, split in ours_runs]),
        max(run.peak for run, _ in ours_runs)))
    print("%-10s %10.1f %10.1f %10.1f %10.1f %10.1f" % (
        "reference", reference_wall,
        median([steps["download"].seconds for steps in reference_runs]),
        median([steps["extract"].seconds for steps in reference_runs]),
        median([steps["md5"].seconds for steps in reference_runs]),
        max(s.peak for steps in reference_runs for s in steps.values())))
    print("cpu s: ours %.1f, reference %.1f (aria2c %.1f, 7zz %.1f, "
          "md5sum %.1f)" % (
              median([run.cpu for run, _ in ours_runs]),
              median([sum(s.cpu for s in steps.values())
                      for steps in reference_runs]),
              median([steps["download"].cpu for steps in reference_runs]),
              median([steps["extract"].cpu for steps in reference_runs]),
              median([steps["md5"].cpu for steps in reference_runs])))
    print("wall times per round: ours %s; reference %s" % (
        ", ".join("%.1f" % run.seconds for run, _ in ours_runs),
        ", ".join("%.1f" % sum(s.seconds for s in steps.values())
                  for steps in reference_runs)))
    print("ours / reference: %.2f (wall), %.2f (cpu)" % (
        ours_wall / reference_wall,
        median([run.cpu for run, _ in ours_runs]) /
        median([sum(s.cpu for s in steps.values())
                for steps in reference_runs])))
    print("load average (1 min) before / after: %.1f / %.1f on %d cores" % (
        load_before, os.getloadavg()[0], os.cpu_count()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
