"""Links over real sockets: the bandwidth that many connections share
(linkrate, --link-rate)."""

import os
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
                 for index in range(1, 4)]
        results, elapsed = fetch_together(self.live, paths)
        self.assertTrue(all(results[path][0] == self.data for path in paths))
        # Three connections of RATE each together go well past one RATE.
        self.assertGreater(3 * SIZE / elapsed, 1.3 * RATE)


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


if __name__ == "__main__":
    unittest.main()
