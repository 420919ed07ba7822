"""Checks of the server's own rules that the C++ tests do not reach: range
parsing, fault texts, path safety, HEAD and 416 answers."""

import http.client
import json
import os
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))

from maker_server import core, faults, routes  # noqa: E402
from maker_server.tests.live import LiveServer, wait_for  # noqa: E402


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

    def test_standing_fault_of_the_nearest_folder(self):
        standing = faults.StandingFaults()
        standing.set("ns", "/files/ns/", "status:500")
        standing.set("ns", "/files/ns/download/", "drop:4")
        standing.set("ns", "/files/ns/download/m.xml", "status:404")
        standing.set("other", "/files/other/download/", "delay:1")
        cases = [
            ("/files/ns/download/m.xml", "status:404"),
            ("/files/ns/download/a.7z", "drop:4"),
            ("/files/ns/download/x/b.7z", "drop:4"),
            ("/files/ns/downloads/c.7z", "status:500"),
            ("/files/ns/api/info", "status:500"),
            ("/files/other/download/a.7z", "delay:1"),
            ("/files/other/a.7z", None),
            ("/files/nsx/download/a.7z", None),
        ]
        for path, expected in cases:
            self.assertEqual(standing.get(path), expected, path)
        standing.set("ns", "/files/ns/download/", "")
        self.assertEqual(standing.get("/files/ns/download/a.7z"), "status:500")
        standing.forget("ns")
        self.assertIsNone(standing.get("/files/ns/download/m.xml"))
        self.assertEqual(standing.get("/files/other/download/a"), "delay:1")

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

    def test_double_byte_names_keep_their_second_byte(self):
        # In code page 936 a backslash byte may end a character (乗 is
        # 81 5C); only a backslash of its own is refused.
        cases = [
            (b"a/\xcb\xb5\xc3\xf7.txt", True),
            (b"\x81\x5c.txt", True),
            (b"\xcb\xb5\x5c.txt", False),
            (b"\x5c\x81\x40", False),
            (b"a\\b", False),
            ("\u4e57\\.txt".encode("utf-8"), False),
            (b"\xcb\xb5/../x", False),
        ]
        for raw, allowed in cases:
            parts = core.safe_relative_path(core.path_text(raw))
            self.assertEqual(parts is not None, allowed, raw)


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

    def request(self, method, path, headers=None, body=None):
        connection = http.client.HTTPConnection(*self.server.server_address[:2],
                                                timeout=5)
        connection.request(method, path, body=body, headers=headers or {})
        answer = connection.getresponse()
        try:
            body = answer.read()
        except http.client.IncompleteRead as error:  # a dropped answer
            body = error.partial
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

    def test_loop_redirects_to_the_address_asked_for(self):
        for target in ("/files/ns/f.bin?fault=loop", "/files/ns/f.bin"):
            if "?" not in target:
                self.server.standing_faults.set("ns", target, "loop")
            answer, body = self.request("GET", target)
            self.assertEqual((answer.status, answer.getheader("Location"),
                              body), (302, target, b""), target)
        self.server.standing_faults.set("ns", "/files/ns/f.bin", "")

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

    def test_standing_fault_on_a_folder(self):
        for path in ("m.xml", "download/a.7z", "download/x/b.7z"):
            self.server.store.put("sd", path, b"abcdef")
        put = self.request("PUT", "/_test/fault/sd/download/?switches=status:503")
        self.assertEqual(put[0].status, 204)
        cases = [
            ("/files/sd/download/a.7z", 503),
            ("/files/sd/download/x/b.7z", 503),
            ("/files/sd/download/a.7z?fault=size:2", 200),
            ("/files/sd/m.xml", 200),
        ]
        for path, status in cases:
            self.assertEqual(self.request("GET", path)[0].status, status, path)
        # The namespace's root covers the rest; a nearer folder still wins.
        self.assertEqual(
            self.request("PUT", "/_test/fault/sd/?switches=status:404")[0]
            .status, 204)
        self.assertEqual(self.request("GET", "/files/sd/m.xml")[0].status, 404)
        self.assertEqual(
            self.request("GET", "/files/sd/download/a.7z")[0].status, 503)
        for bad in ("/_test/fault/sd/../?switches=drop:1",
                    "/_test/fault/sd/a//?switches=drop:1"):
            self.assertEqual(self.request("PUT", bad)[0].status, 400, bad)
        self.request("DELETE", "/_test/files/sd")

    def test_standing_drop_cuts_every_request_ranged_or_not(self):
        data = core.pattern_bytes(1000, 5)
        self.server.store.put("sr", "download/a.7z", data)
        self.server.store.put("sr", "download/b.7z", data)
        self.request("PUT", "/_test/fault/sr/download/?switches=drop:100")
        cases = [
            ("/files/sr/download/a.7z", None, data[:100]),
            ("/files/sr/download/a.7z", "bytes=100-", data[100:200]),
            ("/files/sr/download/a.7z", "bytes=200-", data[200:300]),
            ("/files/sr/download/b.7z", "bytes=950-", data[950:]),
        ]
        for path, wanted, expected in cases:
            answer, body = self.request("GET", path,
                                        {"Range": wanted} if wanted else {})
            self.assertEqual((answer.getheader("Connection"), body),
                             ("close", expected), (path, wanted))
        # The server counts an answer's bytes once it has written them,
        # which may be just after the client has read them.
        def sent():
            log = json.loads(self.request("GET", "/_test/log/sr")[1])
            return [entry["bytes"] for entry in log]

        wait_for(lambda: sent() == [100, 100, 100, 50])
        self.assertEqual(sent(), [100, 100, 100, 50])
        self.request("DELETE", "/_test/files/sr")

    def test_standing_times_count_each_file_below_the_folder(self):
        for name in ("a", "b"):
            self.server.store.put("st", "d/%s.bin" % name, name.encode())
        self.request("PUT", "/_test/fault/st/d/?switches=status:503,times:1")
        statuses = [self.request("GET", "/files/st/d/%s.bin" % name)[0].status
                    for name in ("a", "a", "b", "b")]
        self.assertEqual(statuses, [503, 200, 503, 200])
        self.request("DELETE", "/_test/files/st")

    def test_names_are_the_bytes_of_their_address(self):
        # (address of the upload and the fetch, path in the log)
        cases = [
            ("d/%CB%B5%C3%F7.txt", "/files/nb/d/%CB%B5%C3%F7.txt"),
            ("d/%81%5C.txt", "/files/nb/d/%81%5C.txt"),
            ("d/%E8%AF%B4%E6%98%8E.txt", "/files/nb/d/\u8bf4\u660e.txt"),
            ("d/a%20b.txt", "/files/nb/d/a b.txt"),
        ]
        for index, (address, shown) in enumerate(cases):
            content = b"file %d" % index
            answer, _ = self.request("PUT", "/_test/files/nb/" + address,
                                     body=content)
            self.assertEqual(answer.status, 201, address)
            answer, body = self.request("GET", "/files/nb/" + address)
            self.assertEqual((answer.status, body), (200, content), address)
            # Upper- or lower-case escapes are the same bytes.
            self.assertEqual(
                self.request("GET", "/files/nb/" + address.lower())[1],
                content, address)
        # The two encodings of one name are two files.
        self.assertNotEqual(
            self.request("GET", "/files/nb/d/%CB%B5%C3%F7.txt")[1],
            self.request("GET", "/files/nb/d/%E8%AF%B4%E6%98%8E.txt")[1])
        log = json.loads(self.request("GET", "/_test/log/nb")[1])
        self.assertEqual(sorted({entry["path"] for entry in log}),
                         sorted(shown for _, shown in cases))
        self.request("DELETE", "/_test/files/nb")


class MountTest(unittest.TestCase):
    def test_serves_the_file_whose_name_is_the_address_bytes(self):
        folder = tempfile.mkdtemp(prefix="korvel-mount-test-")
        names = {
            "%CB%B5%C3%F7.txt": b"\xcb\xb5\xc3\xf7.txt",
            "%E8%AF%B4%E6%98%8E.txt": "\u8bf4\u660e.txt".encode("utf-8"),
        }
        for index, name in enumerate(names.values()):
            with open(os.path.join(os.fsencode(folder), name), "wb") as stream:
                stream.write(b"mounted %d" % index)
        live = LiveServer(mounts=[("/m", folder)])
        try:
            for index, address in enumerate(names):
                answer, body = live.request("GET", "/m/" + address)
                self.assertEqual((answer.status, body),
                                 (200, b"mounted %d" % index), address)
            self.assertEqual(live.request("GET", "/m/%CB%B5.txt")[0].status,
                             404)
        finally:
            live.close()
            for name in names.values():
                os.remove(os.path.join(os.fsencode(folder), name))
            os.rmdir(folder)


if __name__ == "__main__":
    unittest.main()
