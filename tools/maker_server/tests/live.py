"""A maker server on a free loopback port for the tests that talk to it
over real sockets."""

import http.client
import json
import threading
import time

from maker_server import core, routes


def wait_for(condition, seconds=5.0):
    """Polls until condition() is true; returns its last value."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(0.02)


class LiveServer:
    def __init__(self, **options):
        self.server = core.MakerServer(("127.0.0.1", 0), **options)
        routes.register_all(self.server)
        self.thread = threading.Thread(target=self.server.serve_forever,
                                       kwargs={"poll_interval": 0.05},
                                       daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def connect(self, timeout=10):
        return http.client.HTTPConnection(*self.server.server_address[:2],
                                          timeout=timeout)

    def request(self, method, path, headers=None, body=None):
        """One request on a connection of its own: (answer, body)."""
        connection = self.connect()
        try:
            connection.request(method, path, body=body, headers=headers or {})
            answer = connection.getresponse()
            try:
                data = answer.read()
            except http.client.IncompleteRead as error:
                data = error.partial
            return answer, data
        finally:
            connection.close()

    def json(self, path):
        answer, body = self.request("GET", path)
        assert answer.status == 200, (path, answer.status)
        return json.loads(body)

    def stats(self, namespace):
        return self.json("/_test/stats/" + namespace)

    def wait_for(self, condition, seconds=5.0):
        return wait_for(condition, seconds)
