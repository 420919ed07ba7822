#!/usr/bin/env python3
"""A plain static file server (nginx) on loopback for the tests: it serves
the folder DIR/www as it is, so a test can check that what the installer
asks for is what a static server maps to a file, with no logic of ours in
between.

    static_server.py start --state-dir DIR   # prints the base URL, leaves it
                                             # in DIR/url, the root in DIR/root
    static_server.py stop --state-dir DIR
"""

import os
import shutil
import socket
import subprocess
import sys
import time

from server_process import end_process, free_port, main


def find_nginx():
    return shutil.which("nginx") or shutil.which("nginx", path="/usr/sbin")


def write_config(state, root, port):
    """The configuration, every path quoted (test folders hold blanks)."""
    if '"' in state or "\\" in state:
        sys.exit("a state folder with quotes or backslashes: %s" % state)
    conf = os.path.join(state, "nginx.conf")
    # A master started by root hands requests to workers of an unprivileged
    # user, which could not read the test's folders.
    user = "user root;\n" if os.geteuid() == 0 else ""
    with open(conf, "w") as stream:
        stream.write("""%(user)sdaemon off;
worker_processes 1;
pid "%(state)s/nginx.pid";
error_log "%(state)s/error.log" warn;
events { worker_connections 256; }
http {
  access_log "%(state)s/access.log";
  sendfile on;
  client_body_temp_path "%(state)s/tmp-body";
  proxy_temp_path "%(state)s/tmp-proxy";
  fastcgi_temp_path "%(state)s/tmp-fastcgi";
  uwsgi_temp_path "%(state)s/tmp-uwsgi";
  scgi_temp_path "%(state)s/tmp-scgi";
  server {
    listen 127.0.0.1:%(port)d;
    root "%(root)s";
  }
}
""" % {"user": user, "state": state, "root": root, "port": port})
    return conf


def stop(state):
    try:
        with open(os.path.join(state, "nginx.pid")) as stream:
            pid = int(stream.read().strip())
    except (OSError, ValueError):
        return 0
    end_process(pid)
    return 0


def start(state):
    nginx = find_nginx()
    if nginx is None:
        sys.exit("nginx is missing (Debian: nginx-light)")
    stop(state)
    root = os.path.join(state, "www")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    port = free_port()
    conf = write_config(state, root, port)
    log = open(os.path.join(state, "server.log"), "ab")
    # Its own session and streams: CTest must not wait on its pipes.
    subprocess.Popen([nginx, "-c", conf, "-p", state], stdin=subprocess.DEVNULL,
                     stdout=log, stderr=log, start_new_session=True)
    url = "http://127.0.0.1:%d" % port
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                break
        except OSError:
            time.sleep(0.05)
    else:
        sys.exit("nginx did not start; see %s/error.log" % state)
    with open(os.path.join(state, "root"), "w") as stream:
        stream.write(root + "\n")
    with open(os.path.join(state, "url"), "w") as stream:
        stream.write(url + "\n")
    print(url)
    return 0


if __name__ == "__main__":
    main(__doc__, start, stop)
