"""A slow link for the benchmarks: a network namespace of the script's own
whose loopback (frames of 1500 bytes) passes one token bucket (tc tbf), so
the rate is a total over every connection and both directions. nginx and
the tools run inside it. Needs root (ip netns, tc; Debian: iproute2).

    with LinkNamespace("korvel-link-%d" % os.getpid()):
        set_link_rate(40 * 1000 * 1000)
        ...   # processes started here are in the namespace

Leaving the block, an error or an interruption too, returns the script to
its own namespace, kills whatever still runs in the link's and removes it
(with its qdisc)."""

import ctypes
import os
import re
import signal
import subprocess

CLONE_NEWNET = 0x40000000
# Queue of the token bucket, as the time its content takes on the link: what
# a home router holds.
QUEUE_LATENCY = "100ms"
# Loopback frames the size of an Ethernet link's, not 64 KiB ones.
LINK_MTU = 1500


class Interrupted(Exception):
    pass


def on_signal(number, _frame):
    raise Interrupted("signal %d" % number)


def raise_on_termination():
    """SIGTERM and SIGHUP raise Interrupted, so that the cleanup of the
    `with` blocks runs as on Ctrl-C."""
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)


def set_netns(path):
    """Moves this process (its only thread) into the network namespace at
    `path`; children started afterwards are in it too."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open(path, os.O_RDONLY)
    try:
        if libc.setns(fd, CLONE_NEWNET) != 0:
            error = ctypes.get_errno()
            raise OSError(error, "setns %s: %s" % (path, os.strerror(error)))
    finally:
        os.close(fd)


def run_quiet(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def set_link_rate(rate):
    """Limits the namespace's loopback (the current namespace's) to `rate`
    bytes per second in total: every packet, of every connection, in both
    directions, passes its one token bucket."""
    burst = max(64 * 1024, rate // 100)
    run_quiet(["tc", "qdisc", "replace", "dev", "lo", "root", "tbf",
               "rate", "%dbit" % (rate * 8), "burst", str(burst),
               "latency", QUEUE_LATENCY])


def link_counters():
    """(bytes sent, packets dropped) of the loopback's token bucket."""
    text = subprocess.run(["tc", "-s", "qdisc", "show", "dev", "lo"],
                          check=True, capture_output=True, text=True).stdout
    match = re.search(r"Sent (\d+) bytes \d+ pkt \(dropped (\d+)", text)
    return (int(match.group(1)), int(match.group(2))) if match else (0, 0)


class LinkNamespace:
    """The namespace `name`, made and entered for a `with` block, its
    loopback up with LINK_MTU and no rate limit yet."""

    def __init__(self, name):
        self.name = name
        self.home = None
        self.made = False

    def __enter__(self):
        self.home = os.open("/proc/self/ns/net", os.O_RDONLY)
        try:
            run_quiet(["ip", "netns", "add", self.name])
            self.made = True
            set_netns("/run/netns/" + self.name)
            run_quiet(["ip", "link", "set", "lo", "mtu", str(LINK_MTU), "up"])
        except BaseException:
            self.leave()
            raise
        return self

    def __exit__(self, *_):
        self.leave()
        return False

    def leave(self):
        if self.home is not None:
            libc = ctypes.CDLL(None, use_errno=True)
            libc.setns(self.home, CLONE_NEWNET)
            os.close(self.home)
            self.home = None
        if self.made:
            # Whatever is left in the namespace was started by this run.
            pids = subprocess.run(["ip", "netns", "pids", self.name],
                                  capture_output=True, text=True).stdout
            for pid in pids.split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (OSError, ValueError):
                    pass
            subprocess.run(["ip", "netns", "delete", self.name])
            self.made = False
