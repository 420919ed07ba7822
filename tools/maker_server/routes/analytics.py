"""Analytics receiver: the /sync endpoint that the installer's analytics
client posts one event to per request.

A request body is Base64 text of one gzip stream holding the JSON record
{"#app_id", "#flush_time", "data": [event]}. The receiver decodes it,
checks its shape strictly (see ``check_record``) and keeps what arrived,
per namespace, so that tests can ask for it:

    POST /sync                              namespace "default" (the demo)
    POST /analytics/<ns>/sync               namespace <ns>
    POST /files/<ns>/sync                   namespace <ns>, for a program
                                            whose whole server base is
                                            <server>/files/<ns>
    POST /analytics/<ns>/fault/<text>/sync  the same, with fault switches
                                            (faults.py) taken from the path,
                                            since the client appends /sync
                                            to its receiver address
    GET  /_test/analytics/<ns>              {"events": [...], "rejected": [...]}
    GET  /_test/analytics/<ns>/summary      counts only, for runs of many
                                            events (below)
    DELETE /_test/analytics/<ns>            forgets what <ns> received

An accepted record is answered 200 with {"code": 0}; a rejected one 400
with the reason, which the client prints in its failure line. Each entry of
"events" holds the parsed "record", the request "headers", the server time
"received" and the serial number of the "connection" it came on (the
request log's); each entry of "rejected" holds the "reason". The summary is
{"events": N, "rejected": N, "connections": how many different connections
the accepted events came on, "names": {event name: N}}.

With the fault switches a test plays a receiver that answers late or never
(``delay:S``, longer than the client waits); without them it answers at
once. A record is kept when it arrives, before any delay.
"""

import base64
import binascii
import gzip
import json
import re
import threading
import time
import zlib

from .. import core
from .. import faults

# The fixed texts the installer sends; docs/formats.md lists them.
HEADER_CONTENT_TYPE = ("Content-Type", "text/plain")
HEADER_COMPRESS = ("X-Korvel-Compress", "gzip")
PLAIN_EVENT_TYPE = "track"
PRESET_PROPERTIES = {"#lib": "Cpp", "#lib_version": "1.0.0", "#os": "Windows"}
COMMON_PROPERTIES = ("product_id", "device_gid", "installer_version",
                     "os_version", "steam_version")
BODY_KEYS = ("#app_id", "#flush_time", "data")
EVENT_KEYS = ("#account_id", "#distinct_id", "#event_name", "#time", "#type",
              "#uuid", "properties")
REQUIRED_EVENT_KEYS = ("#time", "#type", "#uuid", "properties")
MAX_TEXT_BYTES = 8192

_DATE_TIME = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}$")
# Groups 1-3 and 6-8 are 15-bit values, group 4 is 0x4000 | 12 bits, group
# 5 is 0x8000 + (value % 0x3FFF).
_UUID = re.compile(r"^([0-7][0-9a-f]{3}){2}-[0-7][0-9a-f]{3}-4[0-9a-f]{3}-"
                   r"[89ab][0-9a-f]{3}-([0-7][0-9a-f]{3}){3}$")
_SPACE = r"(?P<ns>%s)" % core.NAMESPACE_PATTERN
# Test endpoints name the namespace "space", so they are not logged in it.
_TEST_SPACE = r"(?P<space>%s)" % core.NAMESPACE_PATTERN


class RecordError(ValueError):
    """A record that does not have the agreed shape."""


def decode_body(body):
    """The record text of a request body: Base64, then exactly one gzip
    stream, then UTF-8."""
    try:
        compressed = base64.b64decode(body, validate=True)
    except (binascii.Error, ValueError) as error:
        raise RecordError("body is not Base64: %s" % error)
    if compressed[:2] != b"\x1f\x8b":
        raise RecordError("body is not a gzip stream")
    try:
        unpacker = zlib.decompressobj(16 + zlib.MAX_WBITS)
        text = unpacker.decompress(compressed)
        if not unpacker.eof or unpacker.unused_data:
            raise RecordError("body is not exactly one gzip stream")
    except zlib.error as error:
        raise RecordError("gzip stream is damaged: %s" % error)
    try:
        return text.decode("utf-8")
    except UnicodeDecodeError as error:
        raise RecordError("record is not UTF-8: %s" % error)


def _pairs_in_byte_order(pairs):
    keys = [key for key, _ in pairs]
    if len(set(keys)) != len(keys):
        raise RecordError("repeated key in %s" % keys)
    encoded = [key.encode("utf-8") for key in keys]
    if encoded != sorted(encoded):
        raise RecordError("keys not in byte order: %s" % keys)
    return dict(pairs)


def parse_record(text):
    """The record as a dict, checked for byte-ordered keys and for the
    compact form (no whitespace, no \\u escapes)."""
    try:
        record = json.loads(text, object_pairs_hook=_pairs_in_byte_order)
    except ValueError as error:
        if isinstance(error, RecordError):
            raise
        raise RecordError("record is not JSON: %s" % error)
    # The compact form is exactly what json writes with these options, since
    # the client escapes only \b \t \n \f \r \" \\ and lets no other control
    # byte into a text.
    compact = json.dumps(record, separators=(",", ":"), ensure_ascii=False)
    if compact != text:
        raise RecordError("record is not in the compact form")
    return record


def _check_texts(value, where):
    if isinstance(value, dict):
        for key, item in value.items():
            _check_texts(item, "%s.%s" % (where, key))
    elif isinstance(value, list):
        for index, item in enumerate(value):
            _check_texts(item, "%s[%d]" % (where, index))
    elif isinstance(value, str):
        if len(value.encode("utf-8")) > MAX_TEXT_BYTES:
            raise RecordError("%s is longer than %d bytes" % (where,
                                                              MAX_TEXT_BYTES))
        for char in value:
            if (ord(char) < 0x20 and char not in "\t\n\r") or char == "\x7f":
                raise RecordError("%s holds control character %r" % (where,
                                                                     char))


def check_record(record, app_ids=()):
    """Raises RecordError unless the record has the agreed shape: the three
    body members, a known app id when ``app_ids`` is given, a flush time not
    before the event time, exactly one event with its type, identifier, the
    preset properties and the five common properties."""
    if not isinstance(record, dict) or tuple(record) != BODY_KEYS:
        raise RecordError("body members are %s, not %s" % (
            list(record) if isinstance(record, dict) else record,
            list(BODY_KEYS)))
    app_id = record["#app_id"]
    if not isinstance(app_id, str) or not app_id:
        raise RecordError("#app_id is missing")
    if app_ids and app_id not in app_ids:
        raise RecordError("unknown #app_id %r" % app_id)
    flush_time = record["#flush_time"]
    if not isinstance(flush_time, str) or not _DATE_TIME.match(flush_time):
        raise RecordError("#flush_time %r is not a date-time" % flush_time)
    data = record["data"]
    if not isinstance(data, list) or len(data) != 1:
        raise RecordError("data must hold exactly one event")
    event = data[0]
    if not isinstance(event, dict):
        raise RecordError("the event is not an object")
    unknown = [key for key in event if key not in EVENT_KEYS]
    missing = [key for key in REQUIRED_EVENT_KEYS if key not in event]
    if unknown or missing:
        raise RecordError("event members: unknown %s, missing %s" % (
            unknown, missing))
    for key in ("#account_id", "#distinct_id", "#event_name"):
        if key in event and (not isinstance(event[key], str) or
                             not event[key]):
            raise RecordError("%s is present but empty" % key)
    event_time = event["#time"]
    if not isinstance(event_time, str) or not _DATE_TIME.match(event_time):
        raise RecordError("#time %r is not a date-time" % event_time)
    if flush_time < event_time:
        raise RecordError("#flush_time is earlier than #time")
    if event["#type"] != PLAIN_EVENT_TYPE:
        raise RecordError("#type is %r" % event["#type"])
    if not isinstance(event["#uuid"], str) or not _UUID.match(event["#uuid"]):
        raise RecordError("#uuid %r is malformed" % event["#uuid"])
    properties = event["properties"]
    if not isinstance(properties, dict):
        raise RecordError("properties is not an object")
    for key, value in PRESET_PROPERTIES.items():
        if properties.get(key) != value:
            raise RecordError("preset %s is %r" % (key, properties.get(key)))
    if not isinstance(properties.get("#device_id"), str):
        raise RecordError("preset #device_id is missing")
    for key in COMMON_PROPERTIES:
        if not isinstance(properties.get(key), str):
            raise RecordError("common property %s is missing" % key)
    for key, value in properties.items():
        if isinstance(value, (dict, list)) or value is None:
            raise RecordError("property %s is not a plain value" % key)
    _check_texts(record, "record")


def _check_headers(headers):
    for name, value in (HEADER_CONTENT_TYPE, HEADER_COMPRESS):
        if headers.get(name) != value:
            raise RecordError("header %s is %r" % (name, headers.get(name)))


class Inbox:
    """What each namespace received."""

    def __init__(self):
        self._lock = threading.Lock()
        self._spaces = {}

    def add(self, namespace, kind, entry):
        with self._lock:
            space = self._spaces.setdefault(namespace, {"events": [],
                                                        "rejected": []})
            space[kind].append(entry)

    def get(self, namespace):
        with self._lock:
            space = self._spaces.get(namespace, {"events": [], "rejected": []})
            return {"events": list(space["events"]),
                    "rejected": list(space["rejected"])}

    def summary(self, namespace):
        with self._lock:
            space = self._spaces.get(namespace, {"events": [], "rejected": []})
            names = {}
            for entry in space["events"]:
                name = entry["record"]["data"][0].get("#event_name", "")
                names[name] = names.get(name, 0) + 1
            return {
                "events": len(space["events"]),
                "rejected": len(space["rejected"]),
                "connections": len({entry["connection"]
                                    for entry in space["events"]}),
                "names": names,
            }

    def forget(self, namespace):
        with self._lock:
            self._spaces.pop(namespace, None)


def register(app):
    inbox = Inbox()
    app.analytics_inbox = inbox
    app_ids = tuple(value for name, value in app.settings.items()
                    if name.startswith("ANALYTICS_APP_ID_"))

    def receive(request, namespace):
        fault_text = request.params.get("fault")
        if fault_text:
            try:
                fault = faults.Fault(fault_text)
            except faults.FaultError as error:
                return core.error_response(400, str(error))
            if app.fault_counter.active(namespace, request.path, fault):
                request.fault = fault
        try:
            _check_headers(request.headers)
            record = parse_record(decode_body(request.body))
            check_record(record, app_ids)
        except RecordError as error:
            inbox.add(namespace, "rejected", {"reason": str(error)})
            return core.json_response({"code": 1, "reason": str(error)}, 400)
        inbox.add(namespace, "events", {
            "record": record,
            "headers": dict(request.headers.items()),
            "received": time.monotonic(),
            "connection": request.connection,
        })
        return core.json_response({"code": 0})

    def receive_default(request):
        return receive(request, "default")

    def receive_in_space(request):
        return receive(request, request.params["ns"])

    def received(request):
        return core.json_response(inbox.get(request.params["space"]))

    def summary(request):
        return core.json_response(inbox.summary(request.params["space"]))

    def forget(request):
        inbox.forget(request.params["space"])
        return core.Response(204)

    app.route(["POST"], r"/sync", receive_default)
    app.route(["POST"], r"/analytics/%s(?:/fault/(?P<fault>[^/]+))?/sync"
              % _SPACE, receive_in_space)
    app.route(["POST"], r"/files/%s/sync" % _SPACE, receive_in_space)
    app.route(["GET"], r"/_test/analytics/%s" % _TEST_SPACE, received)
    app.route(["GET"], r"/_test/analytics/%s/summary" % _TEST_SPACE, summary)
    app.route(["DELETE"], r"/_test/analytics/%s" % _TEST_SPACE, forget)
