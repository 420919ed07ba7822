"""Checks of the API server (routes/api.py) that the C++ tests cannot make:
the C++ tests see "signature ok" for what the installer sends, which proves
something only if a signature made with another key, at another time or in
another form is refused."""

import email.message
import hashlib
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))

from maker_server import core  # noqa: E402
from maker_server.routes import api  # noqa: E402

SETTINGS = core.read_settings(os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))))), "settings", "local.conf"))
KEY = SETTINGS["PRODUCT_API_KEY_TEST"]
NOW = 1758614703


def md5_upper(text):
    return hashlib.md5(text.encode()).hexdigest().upper()


def header_line(version="25.09.23.1", app="korvel", when=NOW, key=KEY):
    """The line as the client's formats of the local profile make it,
    computed here by hand."""
    first = md5_upper("%s|%s|%d" % (version, app, when))
    second = md5_upper("%s|%s" % (first, key))
    return "version=%s,time=%d,app=%s,sign=%s" % (version, when, app, second)


def headers(*values):
    message = email.message.Message()
    for value in values:
        message["X-Korvel-Auth"] = value
    return message


class SignerTest(unittest.TestCase):
    def setUp(self):
        self.signer = api.Signer(SETTINGS)

    def test_accepts_the_line_the_client_makes(self):
        self.assertEqual(self.signer.check(headers(header_line()), KEY, NOW),
                         ("25.09.23.1", "korvel", NOW))
        # An application name with a comma still splits at the right place.
        self.assertEqual(
            self.signer.check(headers(header_line(app="a,b")), KEY, NOW)[1],
            "a,b")

    def test_refuses_every_other_line(self):
        cases = {
            "other key": headers(header_line(key="another key")),
            "dictionary key": headers(header_line(
                key=SETTINGS["DICTIONARY_SIGNING_KEY_TEST"])),
            "stale": headers(header_line(when=NOW - api.SIGNATURE_WINDOW - 1)),
            "future": headers(header_line(when=NOW + api.SIGNATURE_WINDOW + 1)),
            "two lines": headers(header_line(), header_line()),
            "none": headers(),
            "malformed": headers("version=1,app=korvel"),
            "digest edited": headers(header_line()[:-1] + (
                "1" if header_line().endswith("0") else "0")),
        }
        for name, message in cases.items():
            with self.assertRaises(api.SignatureError, msg=name):
                self.signer.check(message, KEY, NOW)


class ReportCheckTest(unittest.TestCase):
    def test_cases(self):
        good = (b'{\n   "action" : 1,\n   "data" : {\n      "mac" : '
                b'"00-1A-2B-3C-4D-5E",\n      "productId" : "korvel"\n'
                b'   }\n}\n')
        self.assertIsNone(api.check_report(good, "korvel"))
        wrong = [
            (good, "other"),
            (b"not json", "korvel"),
            (good.replace(b'"action" : 1', b'"action" : 2'), "korvel"),
            (good.replace(b"00-1A", b"00:1A"), "korvel"),
            (good.replace(b'"mac"', b'"MAC"'), "korvel"),
        ]
        for body, product in wrong:
            self.assertIsNotNone(api.check_report(body, product), body)


class RoutesTest(unittest.TestCase):
    def test_addresses_come_from_the_profile(self):
        class App:
            def __init__(self):
                self.settings = SETTINGS
                self.patterns = []

            def route(self, methods, pattern, handler):
                self.patterns.append((tuple(methods), pattern))

        app = App()
        api.register(app)
        posts = [pattern for methods, pattern in app.patterns
                 if methods == ("POST",)]
        self.assertEqual(len(posts), 6)
        for path in ("/api/test/api/stock/public/stock/dict/get",
                     "/files/ns1/api/production/v1/product/info",
                     "/api/test/v1/install/report"):
            self.assertTrue(any(re.match("^%s$" % p, path) for p in posts),
                            path)


if __name__ == "__main__":
    unittest.main()
