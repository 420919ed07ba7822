#!/usr/bin/env python3
"""Package download over a slow link: CDownloadPool beside aria2c.

Serves packages with nginx inside a network namespace of its own whose
loopback is limited by a token bucket (tc tbf) to a total rate, whatever the
number of connections, and downloads them, in one run, with:

  ours     build/linux/bench/korvel_download_bench: CDownloadPool into
           memory, 4 files at a time, ranges on
  aria2c   aria2c -j4 -x16 -s16 -k16M (into files)

Two cases, one after the other:

  speed    a package of about 550 MiB over a link of 40 MB/s; both tools
           run --rounds times, interleaved; medians and their ratio
  check    a package of about 54 MiB (one file of three ranges) over links
           of 10 and 1 MB/s; both tools run --check-rounds times; ours
           checks the MD5 of every file it holds. What counts here is
           whether a file failed.

Every figure is set beside the link's floor, package bytes / rate: no tool
can be faster, and the script stops if one is (the limit did not hold). The
bucket also carries the TCP/IP headers and, the link being the namespace's
loopback, the acknowledgements of the other direction, about 5 % over the
payload with 1500-byte frames; "use %" is what it let through during a run
over rate x wall time, the share of the link a tool kept busy. The wall
time and CPU time of each run are measured here (wait4); the most
connections open to the server at once are sampled from /proc/net/tcp.

Needs root (ip netns, tc), nginx and aria2c (Debian: nginx-light, aria2,
iproute2). The namespace, its qdisc and every process started in it are
removed on exit, on an error or an interruption too.

    sudo bench/slow_link_bench.py [--rounds N] [--check-rounds N]
                                  [--work DIR] [--build DIR]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from download_bench import make_package
from netns_link import (Interrupted, LinkNamespace, link_counters,
                        raise_on_termination, set_link_rate)
from nginx_server import free_port, start_nginx, stop_nginx

MIB = 1024 * 1024
MB = 1000 * 1000
# The package of the speed case, about 550 MiB: the mix of the main download
# benchmark at half its size, the chunk boundaries (16 MiB, 16 MiB + 1,
# 17 MiB + 123, 33 MiB + 7) included.
SPEED_SIZES = ([120 * MIB] + [64 * MIB] * 2 + [40 * MIB] * 2 +
               [24 * MIB] * 3 + [8 * MIB] * 6 + [MIB] * 20 +
               [100 * 1024 + 17] * 40 +
               [17 * MIB + 123, 16 * MIB, 16 * MIB + 1, 33 * MIB + 7])
# The package of the check case, about 54 MiB: one file fetched in three
# ranges, the last one short.
CHECK_SIZES = ([33 * MIB + 7, 8 * MIB] + [4 * MIB] * 2 + [MIB] * 4 +
               [100 * 1024 + 17] * 10)
SPEED_RATE = 40 * MB
CHECK_RATES = (10 * MB, 1 * MB)

def open_connections(port):
    """Connections to the server's port that are established now (its own
    sockets: one per connection, whichever side the client is)."""
    count = 0
    for table in ("/proc/thread-self/net/tcp", "/proc/thread-self/net/tcp6"):
        try:
            with open(table) as stream:
                next(stream)
                for line in stream:
                    fields = line.split()
                    if (fields[3] == "01" and
                            int(fields[1].rsplit(":", 1)[1], 16) == port):
                        count += 1
        except OSError:
            pass
    return count


def measure(command, port, timeout):
    """Runs a command; returns (seconds, CPU seconds, most connections open
    at once, exit code, output). A run longer than `timeout` is killed and
    counts as failed (exit code None)."""
    with tempfile.TemporaryFile() as output:
        start = time.monotonic()
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                 stdout=output, stderr=subprocess.STDOUT)
        most = 0
        done = threading.Event()

        def sample():
            nonlocal most
            while not done.wait(0.1):
                most = max(most, open_connections(port))

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        timed_out = False
        try:
            while True:
                pid, status, usage = os.wait4(child.pid, os.WNOHANG)
                if pid:
                    break
                if time.monotonic() - start > timeout:
                    child.kill()
                    timed_out = True
                time.sleep(0.02)
        finally:
            done.set()
            sampler.join()
            if child.poll() is None:
                child.kill()
                child.wait()
        seconds = time.monotonic() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        output.seek(0)
        text = output.read().decode(errors="replace")
    return (seconds, usage.ru_utime + usage.ru_stime, most,
            None if timed_out else child.returncode, text)


def ours_failures(code, text, files, verify):
    """Names of the files ours did not deliver whole (and with the right
    MD5 when verifying), from its FAILED and RESULT lines."""
    failed = re.findall(r"^FAILED (\S+) \d+$", text, re.M)
    result = re.search(r"^RESULT files=(\d+) ok=(\d+) failed=(\d+) "
                       r"bytes=(\d+) wall_ms=\d+ verified=(\d+)$", text, re.M)
    if code is None:
        return failed or ["(killed: took too long)"]
    if result is None:
        return failed or ["(no result line, exit code %d)" % code]
    ok = int(result.group(2))
    if ok + len(failed) != len(files):
        failed.append("(%d files counted ok, %d failed, of %d)" %
                      (ok, len(failed), len(files)))
    if int(result.group(4)) != sum(size for _, size, _ in files):
        failed.append("(%s bytes held)" % result.group(4))
    if verify and int(result.group(5)) != ok:
        failed.append("(%d of %d files with the wrong MD5)" %
                      (ok - int(result.group(5)), ok))
    return failed


def aria2c_failures(folder, files):
    """Names of the files aria2c did not leave whole in `folder`."""
    failed = []
    for name, size, _ in files:
        path = os.path.join(folder, name)
        if not os.path.isfile(path) or os.path.getsize(path) != size:
            failed.append(name)
    return failed


class LinkCase:
    """One package over one link rate: both tools, interleaved rounds."""

    def __init__(self, title, rate, files, rounds, verify):
        self.title = title
        self.rate = rate
        self.files = files
        self.rounds = rounds
        self.verify = verify
        self.total = sum(size for _, size, _ in files)
        self.floor = self.total / rate
        self.times = {"ours": [], "aria2c": []}
        self.cpu = {"ours": [], "aria2c": []}
        self.connections = {"ours": 0, "aria2c": 0}
        self.failed = {"ours": [], "aria2c": []}  # per round: [names]
        # Share of the link's capacity used during each run: bytes the
        # token bucket let through (payload, headers and the other
        # direction's acknowledgements) / (rate * wall time).
        self.use = {"ours": [], "aria2c": []}
        self.dropped = {"ours": 0, "aria2c": 0}  # packets the queue dropped
        self.chunk_lines = []  # ours' "Chunk ... failed after retries"
        self.own_clock = []  # ours' wall_ms: the pool's run alone, seconds
        self.load = (0.0, 0.0, 0.0)

    def run(self, bench, work, base, port):
        manifest = os.path.join(work, "manifest-link.tsv")
        with open(manifest, "w") as stream:
            for name, size, digest in self.files:
                stream.write("%s%s\t%d\t%s\n" % (base, name, size, digest))
        url_list = os.path.join(work, "urls-link.txt")
        with open(url_list, "w") as stream:
            for name, _, _ in self.files:
                stream.write(base + name + "\n")
        aria_dir = os.path.join(work, "aria2-link")
        tools = {
            "ours": [bench, manifest, "4", "1"] +
                    (["--verify"] if self.verify else []),
            "aria2c": ["aria2c", "-j4", "-x16", "-s16", "-k16M",
                       "-i", url_list, "-d", aria_dir,
                       "--allow-overwrite=true", "--auto-file-renaming=false",
                       "--console-log-level=warn", "--summary-interval=0",
                       "--download-result=hide"],
        }
        # Long enough for every retry of a slow link, short enough that a
        # hung tool does not hold the run forever.
        timeout = self.floor * 4 + 180
        set_link_rate(self.rate)
        print("%s: %d files, %.1f MiB, link %g MB/s, floor %.2f s" % (
            self.title, len(self.files), self.total / MIB, self.rate / MB,
            self.floor), flush=True)
        for round_index in range(self.rounds):
            for name, command in tools.items():
                shutil.rmtree(aria_dir, ignore_errors=True)
                before = link_counters()
                seconds, used, most, code, text = measure(command, port,
                                                          timeout)
                after = link_counters()
                self.use[name].append((after[0] - before[0]) /
                                      (self.rate * seconds))
                self.dropped[name] += after[1] - before[1]
                if name == "ours":
                    failed = ours_failures(code, text, self.files,
                                           self.verify)
                    self.chunk_lines += re.findall(
                        r"^Chunk \d+-\d+ failed after retries$", text, re.M)
                    own = re.search(r"^RESULT .* wall_ms=(\d+) ", text, re.M)
                    if own:
                        self.own_clock.append(int(own.group(1)) / 1000.0)
                else:
                    failed = aria2c_failures(aria_dir, self.files)
                    if code != 0 and not failed:
                        failed = ["(exit code %s)" % code]
                self.times[name].append(seconds)
                self.cpu[name].append(used)
                self.connections[name] = max(self.connections[name], most)
                self.failed[name].append(failed)
                print("  round %d %-6s %8.2f s  CPU %6.2f s  connections %2d"
                      "  failed %d%s" % (
                          round_index + 1, name, seconds, used, most,
                          len(failed),
                          (": " + " ".join(failed[:8])) if failed else ""),
                      flush=True)
                if not failed and seconds < self.floor * 0.98:
                    raise RuntimeError(
                        "%s took %.2f s, less than the floor of %.2f s: the "
                        "link's limit did not hold" % (name, seconds,
                                                       self.floor))
        shutil.rmtree(aria_dir, ignore_errors=True)
        self.load = os.getloadavg()

    def report(self):
        print()
        print("%s: %d files, %.1f MiB (%d bytes), link %g MB/s in total, "
              "floor %.2f s" % (self.title, len(self.files), self.total / MIB,
                                self.total, self.rate / MB, self.floor))
        print("%-7s %9s %9s %8s %7s %6s %7s %6s %8s %7s  %s" % (
            "tool", "median s", "best s", "x floor", "MB/s", "use %",
            "CPU s", "conns", "dropped", "failed", "every round (s)"))
        for name in ("ours", "aria2c"):
            median = statistics.median(self.times[name])
            print("%-7s %9.2f %9.2f %8.3f %7.2f %6.1f %7.2f %6d %8d %7d  %s" % (
                name, median, min(self.times[name]), median / self.floor,
                self.total / median / MB,
                statistics.median(self.use[name]) * 100,
                statistics.median(self.cpu[name]), self.connections[name],
                self.dropped[name],
                sum(len(failed) for failed in self.failed[name]),
                " ".join("%.2f" % t for t in self.times[name])))
        print("ours / aria2c (medians): %.3f" % (
            statistics.median(self.times["ours"]) /
            statistics.median(self.times["aria2c"])))
        if self.own_clock:
            print("ours by its own clock (the pool's run alone, without the "
                  "process start%s): median %.2f s" % (
                      " and the MD5 check" if self.verify else "",
                      statistics.median(self.own_clock)))
        print("ours' ranges that failed after retries: %d" %
              len(self.chunk_lines))
        print("load average at the end: %.2f %.2f %.2f" % self.load)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--work", default="/tmp/korvel-slow-link-bench")
    parser.add_argument("--rounds", type=int, default=3,
                        help="rounds of the speed case (40 MB/s)")
    parser.add_argument("--check-rounds", type=int, default=3,
                        help="rounds of each check (10 and 1 MB/s); 0: none")
    parser.add_argument("--build", default=os.path.join(root, "build", "linux"))
    options = parser.parse_args()

    if os.geteuid() != 0:
        sys.exit("needs root: it makes a network namespace and a qdisc")
    for tool in ("nginx", "aria2c", "md5sum", "ip", "tc"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing (Debian: nginx-light, aria2, iproute2)" %
                     tool)
    subprocess.run(["cmake", "--build", options.build, "--target",
                    "korvel_download_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    bench = os.path.join(options.build, "bench", "korvel_download_bench")

    work = os.path.abspath(options.work)
    speed_folder = os.path.join(work, "package")
    check_folder = os.path.join(work, "package-small")
    speed_files = make_package(speed_folder, SPEED_SIZES)
    check_files = make_package(check_folder, CHECK_SIZES)
    for folder, files in ((speed_folder, speed_files),
                          (check_folder, check_files)):
        for name, _, _ in files:  # into the page cache
            with open(os.path.join(folder, name), "rb") as stream:
                while stream.read(8 * MIB):
                    pass

    cases = [LinkCase("speed", SPEED_RATE, speed_files, options.rounds,
                      False)]
    if options.check_rounds > 0:
        cases += [LinkCase("check", rate, check_files, options.check_rounds,
                           True) for rate in CHECK_RATES]

    raise_on_termination()
    nginx = None
    try:
        with LinkNamespace("korvel-link-%d" % os.getpid()):
            try:
                # Both folders under one root, so one server serves both
                # packages.
                port = free_port()
                nginx = start_nginx(work, work, port)
                base = "http://127.0.0.1:%d/" % port
                cases[0].run(bench, work, base + "package/", port)
                for case in cases[1:]:
                    case.run(bench, work, base + "package-small/", port)
            finally:
                if nginx is not None:
                    stop_nginx(nginx)
    except (Interrupted, KeyboardInterrupt) as error:
        print("interrupted (%s); cleaning up" % error, file=sys.stderr)
        return 1

    print()
    print("machine: %d CPUs; rounds: speed %d, checks %d" % (
        os.cpu_count(), options.rounds, options.check_rounds))
    for case in cases:
        case.report()
    speed = cases[0]
    ratio = (statistics.median(speed.times["ours"]) /
             statistics.median(speed.times["aria2c"]))
    ours_failed = sum(len(failed) for case in cases
                      for failed in case.failed["ours"])
    print()
    print("goal: ours / aria2c at %g MB/s at most 1.05: %.3f, %s" % (
        SPEED_RATE / MB, ratio, "met" if ratio <= 1.05 else "missed"))
    print("goal: no failed file of ours at any rate: %d failed, %s" % (
        ours_failed, "met" if ours_failed == 0 else "missed"))
    return 0 if ratio <= 1.05 and ours_failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
