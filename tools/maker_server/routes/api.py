"""The maker's API server: the setup dictionary, the product info, the
install report and the product's icon assets.

The addresses come from the settings profile (``--settings``), so the server
and the build agree on them: every address setting whose value starts with
"{server}" is served at the rest of its value,

    POST <API_SERVER_x>/api/stock/public/stock/dict/get   setup dictionary
    POST <PRODUCT_INFO_URL_x>                             product info
    POST <INSTALL_REPORT_URL_x>                           install report
    GET  /assets/<base>.ico, /assets/<base>.png           icon assets

for x in PRODUCTION and TEST. The same paths below /files/<ns> belong to
namespace <ns>, so that a test can give the installer the server base
"<server>/files/<ns>" and find everything of one run there: its uploaded
files (GET) and these endpoints (POST). Requests without a namespace
belong to "default" (the demo).

Each request must carry the signed authentication header of the profile
(HTTP_AUTH_* formats) made with the environment's key: the dictionary key
for the dictionary, the product key for the other two. A request whose
signature does not check out is answered 401 and kept with the reason.

What arrived is kept per namespace, and a test may replace an answer:

    GET    /_test/api/<ns>                     {"requests": [...]}
    DELETE /_test/api/<ns>                     forgets requests and answers
    PUT    /_test/api/<ns>/answer/<kind>       the body becomes the answer to
                                               <kind> (dictionary,
                                               productinfo, report), sent
                                               as it is; ?status=N sets the
                                               HTTP status (200)

Without a replaced answer, the products of data/products.json are known:
the dictionary lists those with "autoAgree" in its autoAgreeProtocol entry,
the product info answers a known product id (the signature's application
name) with its display name and asset base name, and an unknown one with
code 404. The report is checked for its members and answered with code 200,
or 400 and the reason.
"""

import hashlib
import json
import os
import re
import threading
import time

from .. import core

DICTIONARY_PATH = "/api/stock/public/stock/dict/get"
KINDS = ("dictionary", "productinfo", "report")
ENVIRONMENTS = ("production", "test")
# Seconds a signature's time may be away from the server's clock.
SIGNATURE_WINDOW = 600

_DATA_DIR = os.path.join(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))), "data")
_REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__)))))
PRODUCTS_FILE = os.path.join(_DATA_DIR, "products.json")
# The file served for every known product's asset of each kind.
ASSET_FILES = {
    ".ico": os.path.join(_REPOSITORY, "resources", "korvel.ico"),
    ".png": os.path.join(_DATA_DIR, "asset.png"),
}

_SPACE_PREFIX = r"(?:/files/(?P<ns>%s))?" % core.NAMESPACE_PATTERN
_TEST_SPACE = r"(?P<space>%s)" % core.NAMESPACE_PATTERN


class SignatureError(ValueError):
    """An authentication header that is missing or does not check out."""


def _regex_of_format(text):
    """A regular expression for the texts a printf format makes: %s any
    text, %lld and %d a decimal number, %% a percent sign."""
    pattern, index = "", 0
    for match in re.finditer(r"%(%|s|lld|ld|d)", text):
        pattern += re.escape(text[index:match.start()])
        kind = match.group(1)
        pattern += {"%": "%", "s": "(.*?)"}.get(kind, r"(-?\d+)")
        index = match.end()
    pattern += re.escape(text[index:])
    return re.compile("^%s$" % pattern)


def _python_format(text):
    return text.replace("%lld", "%d").replace("%ld", "%d")


def _md5_upper(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest().upper()


class Signer:
    """Checks the authentication header with the profile's formats."""

    def __init__(self, settings):
        self.digest_format = _python_format(
            settings.get("HTTP_AUTH_DIGEST_FORMAT", "%s|%s|%lld"))
        self.keyed_format = _python_format(
            settings.get("HTTP_AUTH_KEYED_FORMAT", "%s|%s"))
        line = settings.get("HTTP_AUTH_HEADER_FORMAT",
                            "X-Korvel-Auth: version=%s,time=%lld,app=%s,"
                            "sign=%s")
        name, _, value = line.partition(":")
        self.header = name.strip()
        self.value = _regex_of_format(value.strip())

    def signature(self, version, app, when, key):
        first = _md5_upper(self.digest_format % (version, app, when))
        return _md5_upper(self.keyed_format % (first, key))

    def check(self, headers, key, now):
        """The (version, app, time) of the one valid header, or
        SignatureError."""
        lines = headers.get_all(self.header) or []
        if len(lines) != 1:
            raise SignatureError("%d %s header lines" % (len(lines),
                                                         self.header))
        match = self.value.match(lines[0].strip())
        if not match:
            raise SignatureError("%s header is malformed" % self.header)
        version, when, app, sign = match.groups()
        when = int(when)
        if abs(now - when) > SIGNATURE_WINDOW:
            raise SignatureError("signature time is %d s away" % (when - now))
        if sign != self.signature(version, app, when, key):
            raise SignatureError("signature does not match the key")
        return version, app, when


def load_products(path=PRODUCTS_FILE):
    with open(path, encoding="utf-8") as stream:
        return json.load(stream)


def dictionary_answer(products):
    agreed = [product for product, info in sorted(products.items())
              if info.get("autoAgree")]
    return {"code": 200, "msg": "ok", "data": [
        {"dictType": "setupconfig", "dictName": "welcomeText",
         "dictValue": "Korvel"},
        {"dictType": "setupconfig", "dictName": "autoAgreeProtocol",
         "dictValue": json.dumps(agreed)},
    ]}


def product_info_answer(products, product_id):
    info = products.get(product_id)
    if info is None:
        return {"code": 404, "msg": "unknown product %s" % product_id}
    return {"code": 200, "msg": "ok", "data": {
        "displayName": info["displayName"],
        "assetBaseName": info["assetBaseName"],
    }}


def check_report(body, product_id):
    """The reason the report body is wrong, or None."""
    try:
        report = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as error:
        return "report is not JSON: %s" % error
    if not isinstance(report, dict) or report.get("action") != 1:
        return "report action is not 1"
    data = report.get("data")
    if not isinstance(data, dict) or set(data) != {"mac", "productId"}:
        return "report data members are wrong"
    if data["productId"] != product_id:
        return "report product %r is not the signed one %r" % (
            data["productId"], product_id)
    if not re.match(r"^([0-9A-F]{2}-){5}[0-9A-F]{2}$", str(data["mac"])):
        return "report MAC %r is malformed" % data["mac"]
    return None


class Inbox:
    """Requests and replaced answers per namespace."""

    def __init__(self):
        self._lock = threading.Lock()
        self._requests = {}
        self._answers = {}

    def add(self, namespace, entry):
        with self._lock:
            self._requests.setdefault(namespace, []).append(entry)

    def requests(self, namespace):
        with self._lock:
            return list(self._requests.get(namespace, []))

    def set_answer(self, namespace, kind, status, body):
        with self._lock:
            self._answers[(namespace, kind)] = (status, body)

    def answer(self, namespace, kind):
        with self._lock:
            return self._answers.get((namespace, kind))

    def forget(self, namespace):
        with self._lock:
            self._requests.pop(namespace, None)
            for kind in KINDS:
                self._answers.pop((namespace, kind), None)


def _served_path(value):
    """The path part of a "{server}..." setting, or None."""
    if not value or not value.startswith("{server}"):
        return None
    path = value[len("{server}"):]
    return path if path.startswith("/") else None


def register(app):
    inbox = Inbox()
    app.api_inbox = inbox
    signer = Signer(app.settings)
    products = load_products()

    def handle(request, kind, environment, key):
        namespace = request.params.get("ns") or "default"
        entry = {
            "kind": kind,
            "environment": environment,
            "headers": [[name, value] for name, value in
                        request.headers.items()],
            "body": request.body.decode("utf-8", "replace"),
            "received": time.time(),
        }
        try:
            version, product_id, _ = signer.check(request.headers, key,
                                                  int(time.time()))
            entry.update(signature="ok", version=version, app=product_id)
        except SignatureError as error:
            entry["signature"] = str(error)
            inbox.add(namespace, entry)
            return core.json_response({"code": 401, "msg": str(error)}, 401)
        if kind == "report":
            entry["problem"] = check_report(request.body, product_id)
        inbox.add(namespace, entry)

        replaced = inbox.answer(namespace, kind)
        if replaced is not None:
            status, body = replaced
            return core.Response(status, body, "application/json")
        if kind == "dictionary":
            return core.json_response(dictionary_answer(products))
        if kind == "productinfo":
            return core.json_response(product_info_answer(products,
                                                          product_id))
        if entry["problem"]:
            return core.json_response({"code": 400,
                                       "msg": entry["problem"]})
        return core.json_response({"code": 200, "msg": "ok"})

    def add_endpoint(setting, suffix, kind, environment, key_setting):
        path = _served_path(app.settings.get(setting))
        key = app.settings.get(key_setting)
        if path is None or key is None:
            return

        def endpoint(request):
            return handle(request, kind, environment, key)

        app.route(["POST"], _SPACE_PREFIX + re.escape(path + suffix),
                  endpoint)

    for environment in ENVIRONMENTS:
        upper = environment.upper()
        add_endpoint("API_SERVER_" + upper, DICTIONARY_PATH, "dictionary",
                     environment, "DICTIONARY_SIGNING_KEY_" + upper)
        add_endpoint("PRODUCT_INFO_URL_" + upper, "", "productinfo",
                     environment, "PRODUCT_API_KEY_" + upper)
        add_endpoint("INSTALL_REPORT_URL_" + upper, "", "report",
                     environment, "PRODUCT_API_KEY_" + upper)

    def asset(request):
        name = request.params["name"]
        base, extension = os.path.splitext(name)
        known = {info["assetBaseName"] for info in products.values()}
        path = ASSET_FILES.get(extension)
        if base not in known or path is None:
            return core.error_response(404)
        content_type = ("image/x-icon" if extension == ".ico" else
                        "image/png")
        return core.Response(200, path=path, ranges=True,
                             content_type=content_type)

    app.route(["GET"], r"/assets/(?P<name>[^/]+)", asset)

    def received(request):
        return core.json_response({"requests": inbox.requests(
            request.params["space"])})

    def forget(request):
        inbox.forget(request.params["space"])
        return core.Response(204)

    def set_answer(request):
        try:
            status = int(request.query.get("status", "200"))
        except ValueError:
            return core.error_response(400, "status is a number")
        inbox.set_answer(request.params["space"], request.params["kind"],
                         status, request.body)
        return core.Response(204)

    app.route(["GET"], r"/_test/api/%s" % _TEST_SPACE, received)
    app.route(["DELETE"], r"/_test/api/%s" % _TEST_SPACE, forget)
    app.route(["PUT"], r"/_test/api/%s/answer/(?P<kind>%s)" % (
        _TEST_SPACE, "|".join(KINDS)), set_answer)
