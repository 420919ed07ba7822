#!/usr/bin/env python3
"""A local HTTP proxy (Debian's tinyproxy) for the whole-run tests that go
through the system's proxy: a process of its own on a free loopback port,
with its own configuration and a log line for every request it forwards.

    proxy_server.py start --state-dir DIR   # prints "127.0.0.1:PORT", leaves
                                            # it in DIR/address; the log is
                                            # DIR/proxy.log
    proxy_server.py stop --state-dir DIR
"""

import os
import shutil
import socket
import subprocess
import sys
import time

from server_process import end_process, free_port, main


def find_tinyproxy():
    return shutil.which("tinyproxy") or shutil.which("tinyproxy", path="/usr/bin")


def write_config(state, port):
    """Connect-level logging names every request it forwards; only loopback
    clients are served."""
    if '"' in state:
        sys.exit("a state folder with quotes: %s" % state)
    conf = os.path.join(state, "tinyproxy.conf")
    with open(conf, "w") as stream:
        stream.write("""Port %(port)d
Listen 127.0.0.1
Timeout 120
MaxClients 200
LogFile "%(state)s/proxy.log"
LogLevel Connect
Allow 127.0.0.1
DisableViaHeader Yes
""" % {"state": state, "port": port})
    return conf


def stop(state):
    try:
        with open(os.path.join(state, "pid")) as stream:
            pid = int(stream.read().strip())
        with open("/proc/%d/cmdline" % pid, "rb") as stream:
            ours = b"tinyproxy" in stream.read()  # not a recycled pid
    except (OSError, ValueError):
        return 0
    if ours:
        end_process(pid)
    os.remove(os.path.join(state, "pid"))
    return 0


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def start(state):
    tinyproxy = find_tinyproxy()
    if tinyproxy is None:
        sys.exit("tinyproxy is missing (Debian: tinyproxy-bin)")
    stop(state)
    output = open(os.path.join(state, "server.log"), "ab")
    # Another process may take the free port before the proxy binds it:
    # then it ends at once, and a new port is tried.
    for _ in range(5):
        port = free_port()
        conf = write_config(state, port)
        # In the foreground, in its own session and with its own streams:
        # CTest must not wait on its pipes.
        proxy = subprocess.Popen([tinyproxy, "-d", "-c", conf],
                                 stdin=subprocess.DEVNULL, stdout=output,
                                 stderr=output, start_new_session=True)
        deadline = time.monotonic() + 10
        while proxy.poll() is None and time.monotonic() < deadline:
            if accepts(port):
                break
            time.sleep(0.05)
        if proxy.poll() is None and accepts(port):
            break
        if proxy.poll() is None:
            proxy.kill()
    else:
        sys.exit("tinyproxy did not start; see %s/server.log" % state)
    with open(os.path.join(state, "pid"), "w") as stream:
        stream.write("%d\n" % proxy.pid)
    address = "127.0.0.1:%d" % port
    with open(os.path.join(state, "address"), "w") as stream:
        stream.write(address + "\n")
    print(address)
    return 0


if __name__ == "__main__":
    main(__doc__, start, stop)
