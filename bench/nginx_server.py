"""nginx on loopback for the benchmarks: a free port, a configuration that
serves one folder with sendfile and keep-alive, and the start that waits
until it answers."""

import os
import socket
import subprocess
import sys
import time


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_nginx(work, folder, port):
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as stream:
        stream.write("""
daemon off;
worker_processes 2;
pid %(work)s/nginx.pid;
error_log %(work)s/nginx-error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path %(work)s/tmp-body;
  proxy_temp_path %(work)s/tmp-proxy;
  fastcgi_temp_path %(work)s/tmp-fastcgi;
  uwsgi_temp_path %(work)s/tmp-uwsgi;
  scgi_temp_path %(work)s/tmp-scgi;
  server {
    listen 127.0.0.1:%(port)d;
    root %(folder)s;
  }
}
""" % {"work": work, "folder": folder, "port": port})
    nginx = subprocess.Popen(["nginx", "-c", conf, "-p", work],
                             stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return nginx
        except OSError:
            time.sleep(0.05)
    nginx.kill()
    sys.exit("nginx did not start; see %s/nginx-error.log" % work)


def stop_nginx(nginx):
    """Ends an nginx started by start_nginx: politely, then for good."""
    nginx.terminate()
    try:
        nginx.wait(10)
    except subprocess.TimeoutExpired:
        nginx.kill()
        nginx.wait()
