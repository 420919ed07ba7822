"""Command line of the local maker server.

    python3 tools/maker_server serve [options]        serve in the foreground
    python3 tools/maker_server start --state-dir DIR [options]
    python3 tools/maker_server stop --state-dir DIR

``start`` runs the server detached (its own session, standard streams on
DIR/server.log, never the caller's pipes), waits until it answers, and
leaves its base URL in DIR/url and its process id in DIR/pid. ``stop`` ends
the server that ``start`` left in DIR.
"""

import argparse
import os
import signal
import subprocess
import sys
import threading
import time
import urllib.request

if __package__ in (None, ""):
    # Run as "python3 tools/maker_server": make the package importable.
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(
        __file__))))
    __package__ = "maker_server"

from maker_server import core  # noqa: E402
from maker_server import routes  # noqa: E402

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
_DEFAULT_SETTINGS = os.path.join(os.path.dirname(os.path.dirname(
    _PACKAGE_DIR)), "settings", "local.conf")


def _write_atomically(path, text):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as stream:
        stream.write(text)
    os.replace(temporary, path)


def serve(options):
    mounts = []
    for mount in options.mount:
        prefix, sep, folder = mount.partition("=")
        if not sep or not prefix.startswith("/"):
            sys.exit("--mount wants /PREFIX=FOLDER, not %r" % mount)
        mounts.append((prefix, os.path.abspath(folder)))
    if options.link_rate < 0:
        sys.exit("--link-rate wants a number of bytes a second, 0 for none")
    server = core.MakerServer((options.host, options.port),
                              settings=core.read_settings(options.settings),
                              mounts=mounts, verbose=options.verbose,
                              link_rate=options.link_rate)
    routes.register_all(server)

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    if options.idle_exit > 0:
        def watch_idle():
            while True:
                time.sleep(1.0)
                if time.monotonic() - server.last_request > options.idle_exit:
                    print("maker server: idle for %ds, stopping"
                          % options.idle_exit, flush=True)
                    server.shutdown()
                    return
        threading.Thread(target=watch_idle, daemon=True).start()

    print("maker server: %s" % server.base_url, flush=True)
    if options.url_file:
        _write_atomically(options.url_file, server.base_url + "\n")
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        server.server_close()
    return 0


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A detached server that has ended stays a zombie until init reaps it,
    # which may take a while.
    try:
        with open("/proc/%d/stat" % pid, encoding="ascii") as stream:
            return stream.read().rpartition(")")[2].split()[0] != "Z"
    except (OSError, IndexError):
        return True


def _is_our_server(pid):
    """True when pid runs this package (a recycled pid is left alone)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as stream:
            return b"maker_server" in stream.read()
    except OSError:
        return _pid_alive(pid)


def _read_pid(state_dir):
    try:
        with open(os.path.join(state_dir, "pid"), encoding="utf-8") as stream:
            return int(stream.read().strip())
    except (OSError, ValueError):
        return None


def stop(options):
    pid = _read_pid(options.state_dir)
    if pid is not None and _pid_alive(pid) and _is_our_server(pid):
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + 5.0
        while _pid_alive(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        if _pid_alive(pid):
            os.kill(pid, signal.SIGKILL)
    for name in ("pid", "url"):
        try:
            os.remove(os.path.join(options.state_dir, name))
        except OSError:
            pass
    return 0


def start(options):
    os.makedirs(options.state_dir, exist_ok=True)
    stop(options)
    url_file = os.path.join(options.state_dir, "url")
    log_path = os.path.join(options.state_dir, "server.log")
    command = [sys.executable, _PACKAGE_DIR, "serve",
               "--host", options.host, "--port", str(options.port),
               "--url-file", url_file, "--settings", options.settings,
               "--idle-exit", str(options.idle_exit)]
    for mount in options.mount:
        command += ["--mount", mount]
    if options.link_rate:
        command += ["--link-rate", str(options.link_rate)]
    if options.verbose:
        command.append("--verbose")
    with open(log_path, "ab") as log, open(os.devnull, "rb") as nothing:
        child = subprocess.Popen(command, stdin=nothing, stdout=log,
                                 stderr=subprocess.STDOUT,
                                 start_new_session=True, close_fds=True)
    _write_atomically(os.path.join(options.state_dir, "pid"),
                      "%d\n" % child.pid)

    deadline = time.monotonic() + 20.0
    while time.monotonic() < deadline:
        if child.poll() is not None:
            break
        if os.path.exists(url_file):
            with open(url_file, encoding="utf-8") as stream:
                url = stream.read().strip()
            try:
                with urllib.request.urlopen(url + "/_test/ping",
                                            timeout=2) as answer:
                    if answer.status == 200:
                        print(url)
                        return 0
            except OSError:
                pass
        time.sleep(0.05)
    sys.stderr.write("maker server did not start; its log:\n")
    with open(log_path, encoding="utf-8", errors="replace") as stream:
        sys.stderr.write(stream.read())
    stop(options)
    return 1


def main(argv):
    parser = argparse.ArgumentParser(prog="maker_server",
                                     description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    for name in ("serve", "start", "stop"):
        command = commands.add_parser(name)
        if name in ("start", "stop"):
            command.add_argument("--state-dir", required=True,
                                 help="folder of the url, pid and log files")
        if name == "stop":
            continue
        command.add_argument("--host", default="127.0.0.1")
        command.add_argument("--port", type=int, default=0,
                             help="0 picks a free port")
        command.add_argument("--settings", default=_DEFAULT_SETTINGS,
                             help="settings profile the routes may read")
        command.add_argument("--mount", action="append", default=[],
                             metavar="/PREFIX=FOLDER",
                             help="serve a folder's files under a prefix")
        command.add_argument("--idle-exit", type=int,
                             default=900 if name == "start" else 0,
                             help="stop after this many seconds without a "
                                  "request (0: never)")
        command.add_argument("--link-rate", type=int, default=0,
                             metavar="BYTES",
                             help="send every answer but the /_test/ ones "
                                  "over one link of this many bytes a "
                                  "second (0: no limit)")
        command.add_argument("--verbose", action="store_true",
                             help="log every request")
        if name == "serve":
            command.add_argument("--url-file",
                                 help="write the base URL here once serving")
    options = parser.parse_args(argv)
    return {"serve": serve, "start": start, "stop": stop}[options.command](
        options)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
