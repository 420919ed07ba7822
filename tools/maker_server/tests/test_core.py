"""Checks of the server's own rules that the C++ tests do not reach: range
parsing, fault texts, path safety, HEAD and 416 answers."""

import http.client
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))

from maker_server import core, faults, routes  # noqa: E402


class ParseRangeTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            (None, 100, None),
            ("bytes=0-9", 100, (0, 9)),
            ("bytes=90-", 100, (90, 99)),
            ("bytes=90-500", 100, (90, 99)),
            ("bytes=-10", 100, (90, 99)),
            ("bytes=-500", 100, (0, 99)),
            ("bytes=100-", 100, "unsatisfiable"),
            ("bytes=-0", 100, "unsatisfiable"),
            ("bytes=9-0", 100, None),
            ("bytes=0-1,5-6", 100, None),
            ("items=0-1", 100, None),
        ]
        for header, size, expected in cases:
            self.assertEqual(core.parse_range(header, size), expected, header)


class FaultTest(unittest.TestCase):
    def test_reads_switches(self):
        fault = faults.Fault("drop:10,stall:1.5,stallat:3,norange,times:2")
        self.assertEqual((fault.drop, fault.stall, fault.stallat, fault.norange,
                          fault.times), (10, 1.5, 3, True, 2))
        self.assertTrue(fault.closes_connection)

    def test_refuses_unknown_or_bad_switches(self):
        for text in ("dorp:1", "drop:x", "drop:-1", "norange:2", "status"):
            with self.assertRaises(faults.FaultError, msg=text):
                faults.Fault(text)

    def test_times_counts_per_namespace_path_and_text(self):
        counter = faults.FaultCounter()
        fault = faults.Fault("drop:1,times:1")
        self.assertTrue(counter.active("a", "/x", fault))
        self.assertFalse(counter.active("a", "/x", fault))
        self.assertTrue(counter.active("b", "/x", fault))
        self.assertTrue(counter.active("a", "/y", fault))


class PatternTest(unittest.TestCase):
    def test_repeats_its_block(self):
        data = core.pattern_bytes(core.PATTERN_PERIOD + 3, 7)
        self.assertEqual(data[core.PATTERN_PERIOD:], data[:3])
        self.assertNotEqual(data[:3], data[3:6])
        self.assertEqual(len(core.pattern_bytes(10, 1)), 10)


class StoreTest(unittest.TestCase):
    def test_paths_stay_inside_the_store(self):
        store = core.FileStore()
        try:
            self.assertIsNotNone(store.path("ns", "a/b.bin"))
            for namespace, path in (("ns", "../x"), ("ns", "a//b"),
                                    ("ns", "/abs"), ("ns", "a\\b"),
                                    ("../ns", "a"), ("", "a")):
                self.assertIsNone(store.path(namespace, path), (namespace, path))
        finally:
            store.close()


class LiveTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = core.MakerServer(("127.0.0.1", 0))
        routes.register_all(cls.server)
        cls.thread = threading.Thread(target=cls.server.serve_forever,
                                      daemon=True)
        cls.thread.start()
        cls.server.store.put("ns", "f.bin", bytes(range(100)))

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def request(self, method, path, headers=None):
        connection = http.client.HTTPConnection(*self.server.server_address[:2],
                                                timeout=5)
        connection.request(method, path, headers=headers or {})
        answer = connection.getresponse()
        body = answer.read()
        connection.close()
        return answer, body

    def test_head_sends_headers_only(self):
        answer, body = self.request("HEAD", "/files/ns/f.bin")
        self.assertEqual((answer.status, answer.getheader("Content-Length"),
                          body), (200, "100", b""))

    def test_range_past_the_end_is_416(self):
        answer, _ = self.request("GET", "/files/ns/f.bin",
                                 {"Range": "bytes=100-"})
        self.assertEqual(answer.status, 416)
        self.assertEqual(answer.getheader("Content-Range"), "bytes */100")

    def test_suffix_range(self):
        answer, body = self.request("GET", "/files/ns/f.bin",
                                    {"Range": "bytes=-3"})
        self.assertEqual((answer.status, body), (206, bytes([97, 98, 99])))

    def test_rate_limits_the_body(self):
        start = time.monotonic()
        answer, body = self.request("GET", "/files/ns/f.bin?fault=rate:200")
        elapsed = time.monotonic() - start
        self.assertEqual((answer.status, body), (200, bytes(range(100))))
        # 100 bytes at 200 bytes a second: the last block waits its turn.
        self.assertGreaterEqual(elapsed, 0.4)

    def test_bad_fault_is_400(self):
        answer, _ = self.request("GET", "/files/ns/f.bin?fault=bogus:1")
        self.assertEqual(answer.status, 400)

    def test_standing_fault_breaks_its_path_until_cleared(self):
        self.server.store.put("sf", "a.bin", b"abc")
        self.server.store.put("sf", "b.bin", b"def")
        answer, _ = self.request("PUT", "/_test/fault/sf/a.bin?switches=status:503")
        self.assertEqual(answer.status, 204)
        self.assertEqual(self.request("GET", "/files/sf/a.bin")[0].status, 503)
        # Its own fault wins; other paths are not touched.
        self.assertEqual(
            self.request("GET", "/files/sf/a.bin?fault=status:404")[0].status,
            404)
        self.assertEqual(self.request("GET", "/files/sf/b.bin")[1], b"def")
        self.assertEqual(
            self.request("PUT", "/_test/fault/sf/a.bin?switches=bogus:1")[0]
            .status, 400)
        self.request("DELETE", "/_test/files/sf")
        self.server.store.put("sf", "a.bin", b"abc")
        self.assertEqual(self.request("GET", "/files/sf/a.bin")[1], b"abc")


if __name__ == "__main__":
    unittest.main()
