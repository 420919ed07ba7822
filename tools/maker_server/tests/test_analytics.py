"""Checks of the analytics receiver (routes/analytics.py): it must accept
exactly what the installer sends and refuse what breaks the record format,
or the round trips of the C++ telemetry tests would prove nothing."""

import base64
import gzip
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))

from maker_server.routes import analytics  # noqa: E402
from maker_server.tests import live  # noqa: E402

APP_ID = "6b1f0c3e8a2d4975b4e0c7d19a3f5e21"


def good_record():
    return {
        "#app_id": APP_ID,
        "#flush_time": "2025-09-23 08:05:03.042",
        "data": [{
            "#distinct_id": "8f14e45f-ceea-467f-a9b5-0c3b2d1e6a77",
            "#event_name": "installer_start",
            "#time": "2025-09-23 08:05:03.007",
            "#type": "track",
            "#uuid": "0f3a1b2c-0d4e-4a5b-8c6d-0e7f1a2b3c4d",
            "properties": {
                "#device_id": "",
                "#lib": "Cpp",
                "#lib_version": "1.0.0",
                "#os": "Windows",
                "device_gid": "12345678",
                "installer_version": "25.09.23.1",
                "os_version": "10.0.19045",
                "product_id": "korvel",
                "steam_version": "\u672a\u5b89\u88c5",
            },
        }],
    }


def compact(record):
    return json.dumps(record, separators=(",", ":"), ensure_ascii=False,
                      sort_keys=True)


def body_of(text):
    return base64.b64encode(gzip.compress(text.encode("utf-8")))


def accept(text):
    record = analytics.parse_record(analytics.decode_body(body_of(text)))
    analytics.check_record(record, (APP_ID,))
    return record


class ReceiverTest(unittest.TestCase):
    def test_accepts_the_installers_record(self):
        record = accept(compact(good_record()))
        self.assertEqual(record["data"][0]["#event_name"], "installer_start")

    def test_refuses_records_that_break_the_format(self):
        def edit(change):
            record = good_record()
            change(record)
            return compact(record)

        event = lambda r: r["data"][0]  # noqa: E731
        properties = lambda r: r["data"][0]["properties"]  # noqa: E731
        cases = {
            "whitespace": json.dumps(good_record(), ensure_ascii=False,
                                     sort_keys=True),
            "keys out of order": compact(good_record()).replace(
                '"#app_id":"%s","#flush_time":"2025-09-23 08:05:03.042"'
                % APP_ID,
                '"#flush_time":"2025-09-23 08:05:03.042","#app_id":"%s"'
                % APP_ID),
            "\\u escape": compact(good_record()).replace(
                "\u672a", "\\u672a"),
            "two events": edit(lambda r: r["data"].append(event(r))),
            "no event": edit(lambda r: r.update(data=[])),
            "unknown app id": edit(lambda r: r.update({"#app_id": "x"})),
            "missing common property":
                edit(lambda r: properties(r).pop("product_id")),
            "missing preset": edit(lambda r: properties(r).pop("#lib")),
            "wrong type": edit(lambda r: event(r).update({"#type": "user"})),
            "bad uuid group 4": edit(lambda r: event(r).update(
                {"#uuid": "0f3a1b2c-0d4e-5a5b-8c6d-0e7f1a2b3c4d"})),
            "flush before time": edit(lambda r: r.update(
                {"#flush_time": "2025-09-23 08:05:03.006"})),
            "date-time form": edit(lambda r: event(r).update(
                {"#time": "2025-09-23T08:05:03.007"})),
            "empty event name": edit(lambda r: event(r).update(
                {"#event_name": ""})),
            "form feed": edit(lambda r: properties(r).update(f="a\fb")),
            "too long": edit(lambda r: properties(r).update(f="x" * 8193)),
            "nested object": edit(lambda r: properties(r).update(f={})),
        }
        for name, text in cases.items():
            with self.subTest(name):
                with self.assertRaises(analytics.RecordError):
                    accept(text)

    def test_accepts_a_text_of_8192_bytes(self):
        record = good_record()
        record["data"][0]["properties"]["f"] = "x" * 8192
        accept(compact(record))

    def test_refuses_bodies_that_are_not_one_gzip_stream_in_base64(self):
        text = compact(good_record()).encode("utf-8")
        bodies = {
            "not base64": b"%%%",
            "line breaks": base64.encodebytes(gzip.compress(text) * 40),
            "plain deflate": base64.b64encode(text),
            "two streams": base64.b64encode(gzip.compress(text) * 2),
            "cut stream": base64.b64encode(gzip.compress(text)[:-6]),
        }
        for name, body in bodies.items():
            with self.subTest(name):
                with self.assertRaises(analytics.RecordError):
                    analytics.parse_record(analytics.decode_body(body))


class LiveReceiverTest(unittest.TestCase):
    """What a test reads back of the events: which connection each came on
    (the request log's serial), and the counts of the summary."""

    def setUp(self):
        self.live = live.LiveServer()
        self.addCleanup(self.live.close)

    def post(self, connection, name):
        record = good_record()
        record["data"][0]["#event_name"] = name
        connection.request("POST", "/analytics/rc/sync",
                           body=body_of(compact(record)),
                           headers=dict((analytics.HEADER_CONTENT_TYPE,
                                         analytics.HEADER_COMPRESS)))
        answer = connection.getresponse()
        answer.read()
        self.assertEqual(answer.status, 200)

    def test_events_name_their_connection_and_the_summary_counts_them(self):
        kept = self.live.connect()
        self.post(kept, "installer_start")
        self.post(kept, "installer_download_fail")
        kept.close()
        other = self.live.connect()
        self.post(other, "installer_download_fail")
        other.close()
        entries = self.live.json("/_test/analytics/rc")["events"]
        serials = [entry["connection"] for entry in entries]
        self.assertEqual(serials[0], serials[1])
        self.assertNotEqual(serials[1], serials[2])
        self.assertEqual([entry["connection"] for entry in
                          self.live.json("/_test/log/rc")], serials)
        self.assertEqual(self.live.json("/_test/analytics/rc/summary"), {
            "events": 3, "rejected": 0, "connections": 2,
            "names": {"installer_start": 1, "installer_download_fail": 2}})


if __name__ == "__main__":
    unittest.main()
