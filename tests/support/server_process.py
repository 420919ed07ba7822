"""What the scripts that start and stop the tests' local servers share: a
free loopback port, the end of a server process, and their command line
(start|stop --state-dir DIR)."""

import argparse
import os
import signal
import socket
import sys
import time


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def end_process(pid):
    """Asks process pid to end, and ends it if it has not within 10 s."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)


def main(doc, start, stop):
    """Runs start(state_dir) or stop(state_dir) as the command line says,
    with the state folder made and absolute; their result is the exit
    code."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("command", choices=["start", "stop"])
    parser.add_argument("--state-dir", required=True)
    args = parser.parse_args()
    os.makedirs(args.state_dir, exist_ok=True)
    state = os.path.abspath(args.state_dir)
    sys.exit(start(state) if args.command == "start" else stop(state))
