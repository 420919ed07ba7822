"""Origins over real sockets: one tree served on several ports, each with
its own faults, link and listening state, changed while clients run."""

import http.client
import json
import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))

from maker_server import core  # noqa: E402
from maker_server.tests.live import LiveServer  # noqa: E402

SIZE = 200000


def fetch(port, path, headers=None, timeout=10):
    """GET on a connection of its own to ``port``: (status, body); the
    body a cut answer got out, when cut."""
    connection = http.client.HTTPConnection("127.0.0.1", port,
                                            timeout=timeout)
    try:
        connection.request("GET", path, headers=headers or {})
        answer = connection.getresponse()
        try:
            body = answer.read()
        except http.client.IncompleteRead as error:
            body = error.partial
        return answer.status, body
    finally:
        connection.close()


def refused(port):
    """True when nothing listens on ``port``."""
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
    except ConnectionRefusedError:
        return True
    return False


class OriginTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.live = LiveServer()
        cls.data = core.pattern_bytes(SIZE, 9)

    @classmethod
    def tearDownClass(cls):
        cls.live.close()

    def setUp(self):
        # A namespace of the test's own, with two files and two origins.
        self.space = "origins-" + self.id().rsplit(".", 1)[-1][5:][:60]
        store = self.live.server.store
        store.put(self.space, "pkg/a.bin", self.data)
        store.put(self.space, "pkg/b.bin", b"bee")
        self.a = self.make("a")
        self.b = self.make("b")

    def tearDown(self):
        self.live.request("DELETE", "/_test/files/" + self.space)

    def make(self, name):
        answer, body = self.live.request(
            "POST", "/_test/origin/%s/%s" % (self.space, name))
        self.assertEqual(answer.status, 201, body)
        return json.loads(body)

    def change(self, name, query, status=200):
        answer, body = self.live.request(
            "PUT", "/_test/origin/%s/%s?%s" % (self.space, name, query))
        self.assertEqual(answer.status, status, body)
        return json.loads(body) if status == 200 else None

    def state(self, name):
        return self.live.json("/_test/origin/%s/%s" % (self.space, name))

    def path(self, name):
        return "/files/%s/pkg/%s" % (self.space, name)

    def main_port(self):
        return self.live.server.server_address[1]

    def test_every_origin_serves_the_tree_and_is_logged_by_name(self):
        ports = (self.main_port(), self.a["port"], self.b["port"])
        self.assertEqual(len(set(ports)), 3)
        self.assertEqual(self.a["url"], "http://127.0.0.1:%d" % self.a["port"])
        for port in ports:
            self.assertEqual(fetch(port, self.path("a.bin")),
                             (200, self.data))
        status, body = fetch(self.b["port"], self.path("a.bin"),
                             {"Range": "bytes=10-19"})
        self.assertEqual((status, body), (206, self.data[10:20]))
        log = self.live.json("/_test/log/" + self.space)
        self.assertEqual([record["origin"] for record in log],
                         [None, "a", "b", "b"])
        self.assertEqual(self.state("b")["body_bytes"], SIZE + 10)
        self.assertEqual(self.state("b")["requests"], 2)
        # The namespace's record counts every origin's bytes.
        stats = self.live.stats(self.space)
        self.assertEqual(stats["body_bytes"][self.path("a.bin")],
                         3 * SIZE + 10)
        # Making it again answers the same origin.
        answer, body = self.live.request(
            "POST", "/_test/origin/%s/a" % self.space)
        self.assertEqual((answer.status, json.loads(body)["port"]),
                         (200, self.a["port"]))

    def test_faults_are_each_origins_own(self):
        self.change("a", "switches=status:503")
        # An origin's standing fault on one file: a damaged copy.
        answer, _ = self.live.request(
            "PUT", "/_test/origin/%s/b/fault/pkg/a.bin?switches=flip:100000"
            % self.space)
        self.assertEqual(answer.status, 204)
        self.assertEqual(fetch(self.a["port"], self.path("a.bin"))[0], 503)
        self.assertEqual(fetch(self.a["port"], self.path("b.bin"))[0], 503)
        status, damaged = fetch(self.b["port"], self.path("a.bin"))
        self.assertEqual((status, len(damaged)), (200, SIZE))
        self.assertEqual(
            [index for index in range(SIZE) if damaged[index] !=
             self.data[index]], [100000])
        self.assertEqual(damaged[100000], self.data[100000] ^ 0xFF)
        # A range holding the damaged byte shows it where it lies.
        status, part = fetch(self.b["port"], self.path("a.bin"),
                             {"Range": "bytes=99990-100009"})
        self.assertEqual((status, part), (206, damaged[99990:100010]))
        self.assertEqual(fetch(self.b["port"], self.path("b.bin")),
                         (200, b"bee"))
        self.assertEqual(fetch(self.main_port(), self.path("a.bin")),
                         (200, self.data))
        # The control requests are never broken by an origin's faults.
        self.assertEqual(fetch(self.a["port"], "/_test/origin/%s/a"
                               % self.space)[0], 200)
        # The namespace's standing faults apply below the origin's.
        self.live.request("PUT", "/_test/fault/%s/pkg/b.bin?switches="
                                 "status:404" % self.space)
        self.assertEqual(fetch(self.b["port"], self.path("b.bin"))[0], 404)
        self.assertEqual(fetch(self.a["port"], self.path("b.bin"))[0], 503)
        self.change("a", "switches=")
        self.assertEqual(fetch(self.a["port"], self.path("a.bin")),
                         (200, self.data))

    def test_bad_changes_are_refused(self):
        cases = [
            ("a", "switches=bogus:1", 400),
            ("a", "up=2", 400),
            ("a", "linkrate=-5", 400),
            ("a", "cutafter=x", 400),
            ("nobody", "up=0", 404),
        ]
        for name, query, status in cases:
            self.change(name, query, status)
        self.assertTrue(self.state("a")["up"])
        answer, _ = self.live.request(
            "POST", "/_test/origin/%s/bad..name!" % self.space)
        self.assertEqual(answer.status, 404)

    def test_down_refuses_connections_and_cuts_open_ones_until_up(self):
        port = self.a["port"]
        # An answer on its way when the origin goes down is cut.
        self.live.request("PUT", "/_test/fault/%s/pkg/a.bin?switches="
                                 "stall:10,stallat:1000" % self.space)
        results = []
        thread = threading.Thread(target=lambda: results.append(
            fetch(port, self.path("a.bin"))))
        started = time.monotonic()
        thread.start()
        self.assertTrue(self.live.wait_for(
            lambda: self.state("a")["open_connections"] == 1))
        self.assertFalse(self.change("a", "up=0")["up"])
        thread.join(5)
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(results[0][0], 200)
        self.assertEqual(len(results[0][1]), 1000)
        self.assertTrue(refused(port))
        # The other origin and the server's own port go on.
        self.live.request("PUT", "/_test/fault/%s/pkg/a.bin?switches="
                          % self.space)
        self.assertEqual(fetch(self.b["port"], self.path("a.bin")),
                         (200, self.data))
        self.assertTrue(self.change("a", "up=1")["up"])
        self.assertEqual(fetch(port, self.path("a.bin")), (200, self.data))

    def test_cut_after_n_bytes_then_refuses(self):
        port = self.b["port"]
        self.change("b", "cutafter=50000")
        self.assertEqual(fetch(port, self.path("b.bin")), (200, b"bee"))
        status, body = fetch(port, self.path("a.bin"))
        self.assertEqual((status, body), (200, self.data[:50000 - 3]))
        self.assertTrue(self.live.wait_for(lambda: refused(port)))
        state = self.state("b")
        self.assertEqual((state["up"], state["body_bytes"], state["cut_left"]),
                         (False, 50000, 0))
        # Up again, it serves whole answers: the cut was once.
        self.assertIsNone(self.change("b", "up=1")["cut_left"])
        self.assertEqual(fetch(port, self.path("a.bin")), (200, self.data))

    def test_a_link_of_its_own(self):
        self.change("a", "linkrate=400000")
        started = time.monotonic()
        self.assertEqual(fetch(self.a["port"], self.path("a.bin")),
                         (200, self.data))
        slow = time.monotonic() - started
        started = time.monotonic()
        self.assertEqual(fetch(self.b["port"], self.path("a.bin")),
                         (200, self.data))
        fast = time.monotonic() - started
        # 200 kB at 400 kB a second, less the first burst.
        self.assertGreater(slow, 0.35)
        self.assertLess(fast, 0.3)
        self.change("a", "linkrate=0")
        self.assertEqual(self.state("a")["link_rate"], 0)

    def test_forgetting_the_namespace_stops_its_origins(self):
        ports = (self.a["port"], self.b["port"])
        answer, _ = self.live.request("DELETE",
                                      "/_test/origin/%s/a" % self.space)
        self.assertEqual(answer.status, 204)
        self.assertTrue(refused(ports[0]))
        self.assertEqual(self.live.request(
            "GET", "/_test/origin/%s/a" % self.space)[0].status, 404)
        self.live.request("DELETE", "/_test/files/" + self.space)
        self.assertTrue(refused(ports[1]))


if __name__ == "__main__":
    unittest.main()
