"""Links over real sockets: the bandwidth that many connections share
(linkrate, --link-rate) and the record of connections and body bytes per
namespace (/_test/stats)."""

import os
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))

from maker_server import core, links  # noqa: E402
from maker_server.tests.live import LiveServer  # noqa: E402

RATE = 200000
SIZE = 100000


def fetch_together(live, paths):
    """Fetches the paths at once, each on a connection of its own.
    Returns {path: (body, monotonic end)} and the seconds all took."""
    results = {}
    lock = threading.Lock()

    def fetch(path):
        _, body = live.request("GET", path)
        with lock:
            results[path] = (body, time.monotonic())

    threads = [threading.Thread(target=fetch, args=(path,)) for path in paths]
    start = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    return results, time.monotonic() - start


class SharedLinkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.live = LiveServer()
        cls.data = core.pattern_bytes(SIZE, 3)
        for space in ("la", "lb"):
            for index in range(4):
                cls.live.server.store.put(space, "p%d.bin" % index, cls.data)

    @classmethod
    def tearDownClass(cls):
        cls.live.close()

    def test_connections_of_a_namespace_share_one_linkrate(self):
        burst = links.LinkBucket(RATE).burst
        paths = ["/files/la/p%d.bin?fault=linkrate:%d" % (index, RATE)
                 for index in range(4)]
        other = "/files/lb/p0.bin?fault=linkrate:%d,size:%d" % (RATE, burst)
        results, elapsed = fetch_together(self.live, paths + [other])
        for path in paths:
            self.assertEqual(results[path][0], self.data, path)
        achieved = (4 * SIZE - burst) / elapsed
        # Never faster than the link (plus one burst); not crawling either.
        self.assertLessEqual(achieved, 1.2 * RATE)
        self.assertGreaterEqual(achieved, 0.25 * RATE)
        # Another namespace has a link of its own: its answer does not wait
        # for the first namespace's four.
        self.assertEqual(len(results[other][0]), burst)
        self.assertLess(results[other][1], min(results[path][1]
                                               for path in paths))

    def test_rate_stays_per_connection(self):
        paths = ["/files/lb/p%d.bin?fault=rate:%d" % (index, RATE)
                 for index in range(4)]
        results, elapsed = fetch_together(self.live, paths)
        self.assertTrue(all(results[path][0] == self.data for path in paths))
        # Four connections of RATE each together go well past one RATE
        # (sharing it, they would take 1.9 s).
        self.assertGreater(4 * SIZE / elapsed, 1.4 * RATE)


class ServerLinkTest(unittest.TestCase):
    def test_link_rate_option_covers_every_namespace(self):
        live = LiveServer(link_rate=RATE)
        try:
            data = core.pattern_bytes(SIZE, 4)
            for space in ("sa", "sb", "sc"):
                live.server.store.put(space, "f.bin", data)
            paths = ["/files/%s/f.bin" % space for space in ("sa", "sb", "sc")]
            results, elapsed = fetch_together(live, paths)
            self.assertTrue(all(results[path][0] == data for path in paths))
            burst = live.server.link_bucket.burst
            self.assertLessEqual((3 * SIZE - burst) / elapsed, 1.2 * RATE)
        finally:
            live.close()


class StatsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.live = LiveServer()
        cls.data = bytes(range(100))

    @classmethod
    def tearDownClass(cls):
        cls.live.close()

    def space(self, name):
        self.live.request("DELETE", "/_test/files/" + name)
        self.live.server.store.put(name, "f.bin", self.data)
        self.live.server.store.put(name, "d/g.bin", self.data)
        return name

    def open_connection(self, path):
        """A keep-alive connection that made one request of `path`."""
        connection = self.live.connect()
        connection.request("GET", path)
        connection.getresponse().read()
        return connection

    def open_count(self, space, count):
        return self.live.wait_for(
            lambda: self.live.stats(space)["open_connections"] == count)

    def test_counts_connections_open_at_once_idle_ones_included(self):
        space = self.space("st-open")
        held = [self.open_connection("/files/%s/f.bin" % space)
                for _ in range(3)]
        stats = self.live.stats(space)
        self.assertEqual((stats["open_connections"],
                          stats["max_connections"]), (3, 3))
        # A second request on a connection does not count it again.
        held[0].request("GET", "/files/%s/d/g.bin" % space)
        held[0].getresponse().read()
        held[1].close()
        held[2].close()
        self.assertTrue(self.open_count(space, 1))
        later = self.open_connection("/files/%s/f.bin" % space)
        stats = self.live.stats(space)
        self.assertEqual((stats["open_connections"],
                          stats["max_connections"]), (2, 3))
        held[0].close()
        later.close()
        self.assertTrue(self.open_count(space, 0))
        # Requests of other routes and namespaces are not this one's.
        self.live.request("GET", "/echo/st-other")
        self.assertEqual(self.live.stats(space)["max_connections"], 3)

    def test_every_way_a_connection_ends_is_seen(self):
        def server_drops(connection, path):
            connection.request("GET", path + "?fault=drop:10")
            answer = connection.getresponse()
            self.assertEqual(answer.getheader("Connection"), "close")
            return answer

        def client_leaves_a_stall(connection, path):
            connection.request("GET", path + "?fault=stall:30,stallat:5")
            answer = connection.getresponse()
            answer.read(5)
            connection.sock.shutdown(socket.SHUT_RDWR)
            return answer

        def client_resets_while_idle(connection, path):
            connection.request("GET", path)
            connection.getresponse().read()
            connection.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            return None

        def client_leaves_a_slow_link(connection, path):
            connection.request("GET", path + "?fault=linkrate:10")
            answer = connection.getresponse()
            answer.read(1)
            connection.sock.shutdown(socket.SHUT_RDWR)
            return answer

        cases = [server_drops, client_leaves_a_stall, client_resets_while_idle,
                 client_leaves_a_slow_link]
        for case in cases:
            with self.subTest(case.__name__):
                space = self.space("st-end-" + case.__name__.replace("_", "-"))
                connection = self.live.connect()
                case(connection, "/files/%s/f.bin" % space)
                self.assertEqual(self.live.stats(space)["max_connections"], 1)
                connection.close()
                # Far sooner than the stall or the slow link would end.
                self.assertTrue(self.open_count(space, 0))

    def test_body_bytes_count_what_was_sent_per_path(self):
        space = self.space("st-bytes")
        path = "/files/%s/f.bin" % space
        self.live.request("GET", path)
        self.live.request("GET", path, {"Range": "bytes=90-"})
        self.live.request("GET", path + "?fault=drop:7")
        self.live.request("HEAD", path)
        self.live.request("GET", "/files/%s/d/g.bin?fault=size:40" % space)
        self.live.request("GET", "/_test/log/" + space)
        self.assertTrue(self.open_count(space, 0))
        self.assertEqual(self.live.stats(space)["body_bytes"], {
            path: 100 + 10 + 7,
            "/files/%s/d/g.bin" % space: 40,
        })

    def test_forgetting_the_namespace_starts_a_new_record(self):
        space = self.space("st-forget")
        path = "/files/%s/f.bin" % space
        held = self.open_connection(path)
        self.open_connection(path).close()
        self.assertEqual(self.live.stats(space)["max_connections"], 2)
        self.live.request("DELETE", "/_test/files/" + space)
        self.assertEqual(self.live.stats(space), {
            "max_connections": 0, "open_connections": 0, "body_bytes": {}})
        self.live.server.store.put(space, "f.bin", self.data)
        # The connection that outlived the old record counts in the new one
        # with its next request, and only once when it closes.
        held.request("GET", path)
        held.getresponse().read()
        # The server counts a body once it has written it, which may be just
        # after the client has read it.
        self.assertTrue(self.live.wait_for(
            lambda: self.live.stats(space)["body_bytes"]))
        stats = self.live.stats(space)
        self.assertEqual((stats["open_connections"],
                          stats["max_connections"],
                          stats["body_bytes"]), (1, 1, {path: 100}))
        held.close()
        self.assertTrue(self.open_count(space, 0))
        self.assertEqual(self.live.stats(space)["open_connections"], 0)


if __name__ == "__main__":
    unittest.main()
