#!/usr/bin/env python3
"""Whole-pipeline benchmark: CDownloadManager beside standard tools.

Over loopback and over a link of 40 MB/s.

Makes a product of about 1 GiB from this machine's own program files (a few
large files named below, then every Nth file of 256 KiB or more under /usr
in path order), packs it once with 7-Zip (7zz a -t7z -m0=lzma2 -mx=5
-mmt=2, one package per file, the file inside under the name the installer
expects), with the manifest and settings that korvel-packager writes for
those packages. nginx serves them, and each round installs the product with
each of:

  ours           build/linux/bench/korvel_pipeline_bench: manifest fetch,
                 settings (4 files at once, ranges on), download into
                 memory, unpacking, MD5 checks and renames into the install
                 folder
  reference      aria2c downloading every package into files (-j4 -x16 -s16
                 -k16M), then 7zz x of each package, one after another, then
                 md5sum over the unpacked files
  two at a time  the same aria2c download, then the 7zz x of the packages
                 two at once (xargs -P2), then md5sum: what the reference
                 tools reach when unpacking uses both cores

over each link selected:

  loopback       nginx and the tools on this machine's loopback
  40             a network namespace of the script's own whose loopback
                 passes one token bucket of 40 MB/s (bench/netns_link.py,
                 as bench/slow_link_bench.py); needs root

Wall time, CPU time (user + system, the process's children included) and
peak resident memory of every process are measured here (wait4). Needs
nginx, aria2c, 7zz, md5sum, xargs, and for the slow link ip and tc (Debian:
nginx-light, aria2, 7zip, iproute2).

    sudo bench/pipeline_bench.py [--rounds N] [--links loopback,40]
                                 [--work DIR] [--build DIR] [--prepare-only]
"""

import argparse
import datetime
import glob
import hashlib
import html
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

from netns_link import (Interrupted, LinkNamespace, raise_on_termination,
                        set_link_rate)
from nginx_server import free_port, start_nginx, stop_nginx

MIB = 1024 * 1024
MB = 1000 * 1000
TARGET_BYTES = 1024 * MIB
MIN_FILE = 256 * 1024
# The smallest stride; a larger one is taken when every Nth file would not
# fit in the target beside the large files.
MIN_STRIDE = 4
SOURCES = ["/usr/lib/x86_64-linux-gnu", "/usr/lib/gcc", "/usr/lib/jvm",
           "/usr/lib/llvm-14", "/usr/lib/python3", "/usr/bin", "/usr/share"]
# Files that make packages over 16 MiB, which the installer fetches in
# ranges: the first of each pattern that exists (a JDK's modules image, an
# LLVM library, the node executable).
LARGE = ["/usr/lib/jvm/*/lib/modules",
         "/usr/lib/x86_64-linux-gnu/libLLVM-*.so.1",
         "/usr/bin/node"]
RANGE_THRESHOLD = 16 * MIB
URL_SAFE = re.compile(r"[^A-Za-z0-9._~!$&'()*+,;=@-]")
PLACEHOLDER = "http://127.0.0.1:1/download/"
TIMING = re.compile(r"=+ (download|extract_7z|md5) time (-?\d+) =+")
PACK = ["7zz", "a", "-t7z", "-m0=lzma2", "-mx=5", "-mmt=2", "-bso0",
        "-bsp0"]
UNPACK = ["7zz", "x", "-t7z", "-y", "-bso0", "-bsp0"]
ARIA2C = ["aria2c", "-j4", "-x16", "-s16", "-k16M",
          "--allow-overwrite=true", "--auto-file-renaming=false",
          "--console-log-level=warn", "--summary-interval=0",
          "--download-result=hide"]
SLOW_RATE = 40 * MB
TOOL_ROWS = ("reference", "two at a time")
SELECTION = "large files, then every Nth of 256 KiB or more; 7zz packages"


def marker_path(folder):
    # Beside the folder, not in it: the product folder is packed whole.
    return folder.rstrip("/") + ".complete"


def read_marker(folder):
    """The JSON of a folder's .complete marker, or None."""
    try:
        with open(marker_path(folder)) as stream:
            marker = json.load(stream)
        return marker if marker.get("selection") == SELECTION else None
    except (OSError, ValueError, AttributeError):
        return None


def write_marker(folder, marker):
    marker["selection"] = SELECTION
    with open(marker_path(folder), "w") as stream:
        json.dump(marker, stream, indent=1)


def large_files():
    chosen = []
    for pattern in LARGE:
        found = sorted({os.path.realpath(path) for path in glob.glob(pattern)
                        if os.path.isfile(path)})
        if found:
            chosen.append(found[0])
    return chosen


def make_product(folder):
    """Copies the chosen files once; returns the marker (bytes, files,
    stride, the large files)."""
    marker = read_marker(folder)
    if marker is not None:
        return marker
    shutil.rmtree(folder, ignore_errors=True)
    large = large_files()
    candidates = []
    for root in SOURCES:
        for path, _, names in os.walk(root):
            for name in names:
                full = os.path.join(path, name)
                if os.path.islink(full) or not os.path.isfile(full):
                    continue
                if full not in large and os.path.getsize(full) >= MIN_FILE:
                    candidates.append(full)
    candidates.sort()
    large_bytes = sum(os.path.getsize(path) for path in large)
    stride = MIN_STRIDE
    while (stride < len(candidates) and
           sum(os.path.getsize(path) for path in candidates[::stride]) +
           large_bytes > TARGET_BYTES):
        stride += 1
    total = 0
    files = 0
    for full in large + candidates[::stride]:
        size = os.path.getsize(full)
        if total + size > TARGET_BYTES:
            continue
        relative = os.path.relpath(full, "/usr")
        parts = [URL_SAFE.sub("_", part) for part in relative.split(os.sep)]
        target = os.path.join(folder, *parts)
        if os.path.exists(target):  # two names that differ only in _
            continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(full, target)
        total += size
        files += 1
    marker = {"bytes": total, "files": files, "stride": stride,
              "large": large}
    write_marker(folder, marker)
    return marker


def manifest_items(text):
    """(folder, file, md5, url, size) of each item, the folder with "/";
    the names here are ASCII."""
    items = []
    for body in re.findall(r"<item>(.*?)</item>", text, re.S):
        fields = {}
        for key in ("folder", "file", "md5", "url", "size"):
            match = re.search(r"<%s>(.*?)</%s>" % (key, key), body, re.S)
            fields[key] = html.unescape(match.group(1)) if match else ""
        items.append((fields["folder"].replace("\\", "/"), fields["file"],
                      fields["md5"], fields["url"], int(fields["size"])))
    return items


def pack(build, product, packaged):
    """korvel-packager writes the manifest, the settings and the package
    tree (its packages stored, not compressed: fast); then 7zz packs each
    file in place of its package, and the manifest's package sizes become
    the 7zz packages'. The rest of the manifest (folders, names, MD5 of the
    unpacked files) is the packager's; each address names the folder of its
    7zz package's SHA-256, as the packager's tree does."""
    marker = read_marker(packaged)
    # Packed before the manifest had the packages' SHA-256, or before each
    # package lay in the folder of its SHA-256: packed again.
    if marker is not None and marker.get("sha256") and \
            marker.get("layout") == "sha256-folders":
        return marker
    shutil.rmtree(packaged, ignore_errors=True)
    tool = os.path.join(build, "tools", "packager", "korvel-packager")
    subprocess.run([tool, "--product", product, "--out", packaged,
                    "--base-url", PLACEHOLDER, "--compression", "copy",
                    "--jobs", "1", "--unsigned"], check=True,
                   stdout=subprocess.DEVNULL)
    # Signed once the addresses are this run's (make_site).
    manifest_path = os.path.join(packaged, "korvel_manifest.xml")
    with open(manifest_path, "rb") as stream:
        text = stream.read().decode("latin-1")
    items = manifest_items(text)
    stage = os.path.join(os.path.dirname(packaged), "stage")
    print("packing %d files with 7zz (once; slow: LZMA2 level 5) ..." %
          len(items), flush=True)
    started = time.monotonic()
    sizes = []
    digests = []
    for index, (folder, name, _, url, _) in enumerate(items):
        shutil.rmtree(stage, ignore_errors=True)
        os.makedirs(stage)
        # The package holds the file at its root as "<name>.tmp", as the
        # packager writes it: the installer checks that file and renames it.
        entry = os.path.join(stage, name + ".tmp")
        source = os.path.join(product, folder, name)
        try:
            os.link(source, entry)
        except OSError:
            shutil.copyfile(source, entry)
        subprocess.run(["nice", "-n", "10"] + PACK + ["package.7z",
                                                      name + ".tmp"],
                       cwd=stage, check=True)
        packed = os.path.join(stage, "package.7z")
        digest = sha256_of(packed)
        # The packager's package, in the folder of its own SHA-256 (the
        # address's last level), gives way to the 7zz one in its folder.
        first = os.path.join(packaged, "files", url.rstrip("/").rsplit(
            "/", 1)[1])
        target = os.path.join(packaged, "files", digest, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        os.replace(packed, target)
        if os.path.dirname(target) != first:
            shutil.rmtree(first, ignore_errors=True)
        sizes.append(os.path.getsize(target))
        digests.append(digest)
        if (index + 1) % 50 == 0:
            print("  %d of %d, %.0f s" % (index + 1, len(items),
                                          time.monotonic() - started),
                  flush=True)
    shutil.rmtree(stage, ignore_errors=True)
    bodies = iter(sizes)
    text = re.sub(r"(<item>.*?<size>)\d+(</size>)",
                  lambda match: "%s%d%s" % (match.group(1), next(bodies),
                                            match.group(2)),
                  text, flags=re.S)
    folders = iter(digests)
    text = re.sub(r"(<item>.*?<url>[^<]*files/)[0-9a-f]{64}(/</url>)",
                  lambda match: match.group(1) + next(folders) +
                  match.group(2), text, flags=re.S)
    digests = iter(digests)
    text = re.sub(r"(<item>.*?<sha256>)[0-9a-f]{64}(</sha256>)",
                  lambda match: match.group(1) + next(digests) +
                  match.group(2), text, flags=re.S)
    with open(manifest_path, "wb") as stream:
        stream.write(text.encode("latin-1"))
    marker = {"sha256": True, "layout": "sha256-folders",
              "bytes": sum(sizes), "packages": len(sizes),
              "largest": max(sizes),
              "over_16_mib": sum(1 for size in sizes
                                 if size > RANGE_THRESHOLD),
              "pack_seconds": round(time.monotonic() - started)}
    write_marker(packaged, marker)
    return marker


class Run:
    """Wall time, CPU time and peak memory of one or more processes, one
    after another."""

    def __init__(self):
        self.seconds = 0.0
        self.cpu = 0.0
        self.peak = 0.0
        self.processes = 0
        self.output = ""

    def add(self, command, stdin_text=None, **kwargs):
        with tempfile.TemporaryFile() as out, \
                tempfile.TemporaryFile() as err, \
                tempfile.TemporaryFile() as feed:
            if stdin_text is not None:
                feed.write(stdin_text)
                feed.seek(0)
            start = time.monotonic()
            child = subprocess.Popen(command, stdin=feed, stdout=out,
                                     stderr=err, **kwargs)
            _, status, usage = os.wait4(child.pid, 0)
            child.returncode = os.waitstatus_to_exitcode(status)
            self.seconds += time.monotonic() - start
            # A process's usage includes that of the children it waited
            # for: xargs' counts its 7zz processes.
            self.cpu += usage.ru_utime + usage.ru_stime
            self.peak = max(self.peak, usage.ru_maxrss / 1024.0)
            self.processes += 1
            out.seek(0)
            err.seek(0)
            self.output += out.read().decode(errors="replace")
            if child.returncode != 0:
                sys.exit("%s failed (exit code %d): %s%s" % (
                    command[0], child.returncode, self.output[-2000:],
                    err.read().decode(errors="replace")[-2000:]))


class Install:
    """One row's run: its steps (download, unpack, digest) and the whole."""

    def __init__(self, steps, whole=None):
        self.steps = steps
        self.whole = whole

    @property
    def seconds(self):
        return self.whole.seconds if self.whole else sum(
            run.seconds for run in self.steps.values())

    @property
    def cpu(self):
        return self.whole.cpu if self.whole else sum(
            run.cpu for run in self.steps.values())

    @property
    def peak(self):
        return self.whole.peak if self.whole else max(
            run.peak for run in self.steps.values())


def check_installed(items, product, install, thorough):
    """Every file of the manifest at its place with the product's size, no
    .tmp left; with `thorough`, md5sum of each equals the manifest's."""
    paths = []
    for folder, name, md5, _, _ in items:
        path = os.path.join(install, folder, name)
        source = os.path.join(product, folder, name)
        if (not os.path.isfile(path) or
                os.path.getsize(path) != os.path.getsize(source)):
            sys.exit("ours did not install %s%s whole" % (folder, name))
        paths.append((path, md5))
    for path, _, names in os.walk(install):
        for name in names:
            if name.endswith(".tmp"):
                sys.exit("ours left %s" % os.path.join(path, name))
    if thorough:
        digests = md5sums([path for path, _ in paths], Run())
        for path, md5 in paths:
            if digests.get(path) != md5:
                sys.exit("ours installed %s with the wrong MD5" % path)


def run_ours(bench, port, install, items, product, thorough):
    run = Run()
    run.add([bench, "http://127.0.0.1:%d" % port, install])
    if "RESULT status=1 " not in run.output:
        sys.exit("ours did not finish: " + run.output[-2000:])
    check_installed(items, product, install, thorough)
    split = {name: int(ms) / 1000.0 for name, ms in TIMING.findall(run.output)}
    steps = {"download": split.get("download"),
             "unpack": split.get("extract_7z"), "digest": split.get("md5")}
    return Install(steps, run)


def md5sums(paths, run):
    for start in range(0, len(paths), 500):
        run.add(["md5sum"] + paths[start:start + 500])
    return dict(reversed(line.split(None, 1))
                for line in run.output.splitlines())


def run_tools(items, work, install, parallel):
    """aria2c into files, 7zz x of every package (one or two at a time),
    md5sum; the digests checked against the manifest."""
    downloads = os.path.join(work, "tools-download")
    shutil.rmtree(downloads, ignore_errors=True)
    url_list = os.path.join(work, "urls.txt")
    with open(url_list, "w") as stream:
        for folder, name, _, url, _ in items:
            stream.write("%s%s\n  out=%s%s\n" % (
                url, urllib.parse.quote(name, safe="-._~"), folder, name))
    steps = {"download": Run(), "unpack": Run(), "digest": Run()}
    steps["download"].add(ARIA2C + ["-i", url_list, "-d", downloads])
    # The folders first: two 7zz processes making the same folder at once
    # fail on the one that loses the race.
    for folder in {item[0] for item in items}:
        os.makedirs(os.path.join(install, folder), exist_ok=True)
    if parallel:
        arguments = b"".join(
            b"-o%s\0%s\0" % (os.path.join(install, folder).encode(),
                             os.path.join(downloads, folder, name).encode())
            for folder, name, _, _, _ in items)
        steps["unpack"].add(["xargs", "-0", "-P2", "-n2"] + UNPACK,
                            stdin_text=arguments)
    else:
        for folder, name, _, _, _ in items:
            steps["unpack"].add(UNPACK + ["-o" + os.path.join(install, folder),
                                          os.path.join(downloads, folder,
                                                       name)])
    unpacked = [os.path.join(install, folder, name + ".tmp")
                for folder, name, _, _, _ in items]
    sums = md5sums(unpacked, steps["digest"])
    for (_, _, md5, _, _), path in zip(items, unpacked):
        if sums.get(path) != md5:
            sys.exit("tools: digest mismatch for " + path)
    shutil.rmtree(downloads, ignore_errors=True)
    return Install(steps)


def uptime():
    return subprocess.run(["uptime"], capture_output=True,
                          text=True).stdout.strip()


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(8 * MIB), b""):
            digest.update(block)
    return digest.hexdigest()


def make_site(work, packaged, port, build):
    """The server's tree: the packages as packed, the manifest with this
    link's port, the manifest and the settings signed with the local
    profile's test key (which the local build trusts). Returns the site
    folder and the manifest's items."""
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
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    subprocess.run([os.path.join(build, "tools", "packager", "korvel-packager"),
                    "sign", os.path.join(site, "download"), "--sign-key",
                    os.path.join(root, "settings", "local-signing.key")],
                   check=True, stdout=subprocess.DEVNULL)
    return site, manifest_items(manifest.decode("latin-1"))


class Link:
    """One link: the rows' rounds, interleaved, and what to report."""

    def __init__(self, name, rows):
        self.name = name
        self.rows = rows
        self.rate = None if name == "loopback" else int(name) * MB
        self.runs = {row: [] for row in rows}
        self.load = ("", "")
        self.floor = None

    @property
    def title(self):
        return ("loopback" if self.rate is None else
                "%g MB/s (token bucket, netns)" % (self.rate / MB))

    def run(self, options, bench, work, packaged, product):
        port = free_port()
        site, items = make_site(work, packaged, port, options.build)
        package_bytes = sum(item[4] for item in items)
        if self.rate is not None:
            set_link_rate(self.rate)
            self.floor = package_bytes / self.rate
        nginx = start_nginx(work, site, port)
        try:
            before = uptime()
            print("%s: %s" % (self.title, before), flush=True)
            for round_index in range(options.rounds):
                for row in self.rows:
                    install = os.path.join(work, "install")
                    shutil.rmtree(install, ignore_errors=True)
                    os.makedirs(install)
                    if row in bench:
                        result = run_ours(bench[row], port, install, items,
                                          product, round_index == 0)
                    else:
                        result = run_tools(items, work, install,
                                           row == "two at a time")
                    shutil.rmtree(install, ignore_errors=True)
                    self.runs[row].append(result)
                    download = result.steps["download"]
                    if (self.floor is not None and row in TOOL_ROWS and
                            download.seconds < self.floor * 0.98):
                        raise RuntimeError(
                            "aria2c took %.2f s, less than the floor of "
                            "%.2f s: the link's limit did not hold" % (
                                download.seconds, self.floor))
                print("  round %d: %s" % (round_index + 1, ", ".join(
                    "%s %.1f s" % (row, self.runs[row][-1].seconds)
                    for row in self.rows)), flush=True)
            self.load = (before, uptime())
        finally:
            stop_nginx(nginx)

    def aria2c_download(self):
        """Median wall time of aria2c's downloads, of both tool rows."""
        return statistics.median(
            install.steps["download"].seconds
            for row in TOOL_ROWS for install in self.runs[row])

    def report(self, package_bytes):
        median = statistics.median
        print()
        print("link: %s, rounds: %d" % (self.title, len(self.runs["ours"])))
        print("load before: %s" % self.load[0])
        print("load after:  %s" % self.load[1])
        print("%-14s %7s %9s %7s %7s %7s %9s  %s" % (
            "row", "wall s", "download", "unpack", "digest", "CPU s",
            "peak MiB", "every round (wall s)"))

        def stage(installs, name):
            values = []
            for install in installs:
                value = install.steps[name]
                if value is None:
                    return "-"
                values.append(value if isinstance(value, float)
                              else value.seconds)
            return "%.1f" % median(values)

        for row in self.rows:
            installs = self.runs[row]
            print("%-14s %7.1f %9s %7s %7s %7.1f %9.1f  %s" % (
                row, median(i.seconds for i in installs),
                stage(installs, "download"), stage(installs, "unpack"),
                stage(installs, "digest"), median(i.cpu for i in installs),
                max(i.peak for i in installs),
                " ".join("%.1f" % i.seconds for i in installs)))
        tools = self.runs["reference"]
        print("reference CPU by tool (medians): aria2c %.1f s, 7zz %.1f s "
              "(%d processes), md5sum %.1f s" % (
                  median(i.steps["download"].cpu for i in tools),
                  median(i.steps["unpack"].cpu for i in tools),
                  tools[0].steps["unpack"].processes,
                  median(i.steps["digest"].cpu for i in tools)))
        ours = median(i.seconds for i in self.runs["ours"])
        download = self.aria2c_download()
        print("aria2c's download alone (median of both tool rows): %.2f s%s"
              % (download, "" if self.floor is None else
                 ", the link's floor (package bytes / rate) %.2f s" %
                 self.floor))
        print("ours / reference: %.2f; ours / two at a time: %.2f; "
              "ours / aria2c's download: %.2f" % (
                  ours / median(i.seconds for i in self.runs["reference"]),
                  ours / median(i.seconds
                                for i in self.runs["two at a time"]),
                  ours / download))
        if "before" in self.runs:
            before = self.runs["before"]
            print("ours / before: wall %.2f, CPU %.2f, peak memory %.2f" % (
                ours / median(i.seconds for i in before),
                median(i.cpu for i in self.runs["ours"]) /
                median(i.cpu for i in before),
                max(i.peak for i in self.runs["ours"]) /
                max(i.peak for i in before)))
        peak = max(i.peak for i in self.runs["ours"])
        limit = package_bytes / MIB * 1.1 + 64
        print("ours' peak memory: %.1f MiB; limit packed x 1.1 + 64 MiB = "
              "%.1f MiB: %s" % (peak, limit,
                                "within" if peak <= limit else "over"))


def source_state(build):
    """The commit the build's sources are at, and the files changed there
    since; or where the sources are, when they are no git checkout."""
    source = None
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as stream:
            for line in stream:
                if line.startswith("CMAKE_HOME_DIRECTORY:"):
                    source = line.split("=", 1)[1].strip()
    except OSError:
        pass
    if source is None:
        return "sources unknown"

    def git(*arguments):
        return subprocess.run(["git", "-C", source] + list(arguments),
                              capture_output=True, text=True)
    commit = git("rev-parse", "--short", "HEAD")
    if commit.returncode != 0:
        return "sources in %s (no git checkout)" % source
    changed = [line[3:] for line in git(
        "status", "--porcelain", "--untracked-files=no").stdout.splitlines()]
    return "commit %s%s" % (commit.stdout.strip(), "" if not changed else
                            ", with changes in the working tree: " +
                            ", ".join(changed))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--work", default="/tmp/korvel-pipeline-bench",
                        help="product, packages and run folders")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--links", default="loopback,40",
                        help="comma-separated: loopback and/or link rates in MB/s")
    parser.add_argument("--build", default=os.path.join(root, "build", "linux"))
    parser.add_argument("--before", metavar="BUILD",
                        help="also run the pipeline bench of another build "
                        "(an earlier commit's) as the row 'before'")
    parser.add_argument("--prepare-only", action="store_true",
                        help="build, make the product and its packages, stop")
    options = parser.parse_args()
    names = [name for name in options.links.split(",") if name]
    if not names or any(name != "loopback" and not name.isdigit()
                        for name in names):
        parser.error("--links: loopback and/or rates in MB/s, such as 40")
    rows = ("ours",) + (("before",) if options.before else ()) + TOOL_ROWS
    links = [Link(name, rows) for name in names]

    needed = ["nginx", "aria2c", "7zz", "md5sum", "xargs", "uptime"]
    if any(link.rate for link in links):
        needed += ["ip", "tc"]
        if os.geteuid() != 0 and not options.prepare_only:
            sys.exit("the 40 MB/s link needs root (ip netns, tc)")
    for tool in needed:
        if shutil.which(tool) is None:
            sys.exit("%s is missing (Debian: nginx-light, aria2, 7zip, "
                     "iproute2)" % tool)
    subprocess.run(["cmake", "--build", options.build, "--target",
                    "korvel_pipeline_bench", "korvel_packager_tool"],
                   check=True, stdout=subprocess.DEVNULL)
    bench = {"ours": os.path.join(options.build, "bench",
                                  "korvel_pipeline_bench")}
    if options.before:
        bench["before"] = os.path.join(options.before, "bench",
                                       "korvel_pipeline_bench")
        if not os.access(bench["before"], os.X_OK):
            sys.exit("no pipeline bench in " + options.before)

    work = os.path.abspath(options.work)
    os.makedirs(work, exist_ok=True)
    product = os.path.join(work, "product")
    product_marker = make_product(product)
    packaged = os.path.join(work, "packaged")
    packed = pack(options.build, product, packaged)
    print("product: %d files, %.1f MiB unpacked (the large files %s, then "
          "every %dth file); %.1f MiB of packages, the largest %.1f MiB, "
          "%d over 16 MiB" % (
              product_marker["files"], product_marker["bytes"] / MIB,
              " ".join(product_marker["large"]), product_marker["stride"],
              packed["bytes"] / MIB, packed["largest"] / MIB,
              packed["over_16_mib"]), flush=True)
    if options.prepare_only:
        return 0
    for path, _, names in os.walk(os.path.join(packaged, "files")):
        for name in names:  # into the page cache
            with open(os.path.join(path, name), "rb") as stream:
                while stream.read(8 * MIB):
                    pass

    started = datetime.datetime.now()
    state = source_state(options.build)
    raise_on_termination()
    try:
        for link in links:
            if link.rate is None:
                link.run(options, bench, work, packaged, product)
            else:
                with LinkNamespace("korvel-pipeline-%d" % os.getpid()):
                    link.run(options, bench, work, packaged, product)
    except (Interrupted, KeyboardInterrupt) as error:
        print("interrupted (%s); cleaning up" % error, file=sys.stderr)
        return 1

    print()
    print("run of %s, %s; %d CPUs" % (started.strftime("%Y-%m-%d %H:%M"),
                                       state, os.cpu_count()))
    print("product: %d files, %.1f MiB unpacked, %.1f MiB of packages (%d "
          "over 16 MiB, the largest %.1f MiB)" % (
              product_marker["files"], product_marker["bytes"] / MIB,
              packed["bytes"] / MIB, packed["over_16_mib"],
              packed["largest"] / MIB))
    for link in links:
        link.report(packed["bytes"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
