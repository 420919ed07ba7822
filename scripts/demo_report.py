#!/usr/bin/env python3
"""Prints what a demo install did: the installer's exit code and log, the
installed files, the registry entries, the shortcut, the product's start,
and what the local maker server received (events, requests, the report).

Used by scripts/demo.sh; reads the demo's work folder and asks the server.
"""

import argparse
import glob
import json
import os
import struct
import subprocess
import sys
import urllib.parse
import urllib.request

REG_SZ = 1
TYPE_NAMES = {0: "REG_NONE", 1: "REG_SZ", 2: "REG_EXPAND_SZ", 3: "REG_BINARY",
              4: "REG_DWORD", 7: "REG_MULTI_SZ", 11: "REG_QWORD"}


def heading(text):
    print()
    print("== " + text)


def ansi(data):
    """Text of the installer's ANSI code page (936), without its NUL."""
    return data.rstrip(b"\0").decode("gbk", errors="replace")


def get_json(server, path):
    with urllib.request.urlopen(server + path, timeout=10) as answer:
        return json.load(answer)


def posix_registry(root):
    """(key path, [(name, type, data)]) of the POSIX registry stand-in."""
    keys = []
    for folder, _, files in sorted(os.walk(root)):
        if ".values" not in files:
            continue
        with open(os.path.join(folder, ".values"), "rb") as stream:
            blob = stream.read()
        values, pos = [], 4
        while pos < len(blob):
            (length,) = struct.unpack_from("<I", blob, pos)
            name = blob[pos + 4:pos + 4 + length]
            pos += 4 + length
            kind, length = struct.unpack_from("<II", blob, pos)
            data = blob[pos + 8:pos + 8 + length]
            pos += 8 + length
            values.append((ansi(name) or "(default)", kind, data))
        relative = os.path.relpath(folder, root)
        key = "\\".join(urllib.parse.unquote(part, encoding="gbk")
                        for part in relative.split(os.sep))
        keys.append((key, values))
    return keys


def show_value(name, kind, data):
    if kind == REG_SZ:
        shown = '"%s"' % ansi(data) if data else "(no data)"
    else:
        shown = data.hex()
    print("    %-16s %-9s %s" % (name, TYPE_NAMES.get(kind, kind), shown))


def list_files(folder):
    for path in sorted(glob.glob(os.path.join(folder, "**"), recursive=True)):
        if os.path.isfile(path):
            print("  %10d  %s" % (os.path.getsize(path),
                                  os.path.relpath(path, folder)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", choices=["linux", "windows"],
                        required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--exit-code", type=int, required=True)
    options = parser.parse_args()
    work = options.work

    heading("Installer exit code: %d" % options.exit_code)
    heading("Installer log (standard output)")
    # The diagnostic lines are in the ANSI code page, the analytics
    # client's "record :" lines in UTF-8.
    with open(os.path.join(work, "installer.log"), "rb") as stream:
        for line in stream:
            try:
                sys.stdout.write(line.decode("utf-8"))
            except UnicodeDecodeError:
                sys.stdout.write(line.decode("gbk", errors="replace"))

    if options.target == "linux":
        program_files = os.path.join(work, "ProgramFiles")
        desktop = os.path.join(work, "Desktop")
    else:
        drive = os.path.join(work, "wine", "drive_c")
        program_files = os.path.join(drive, "Program Files")
        desktop = next(iter(glob.glob(os.path.join(drive, "users", "*",
                                                   "Desktop"))), drive)

    heading("Installed files (below %s)" % program_files)
    list_files(program_files)

    heading("Product started")
    starts = glob.glob(os.path.join(program_files, "**", "korvel-started.txt"),
                       recursive=True)
    for path in starts:
        with open(path, "rb") as stream:
            sys.stdout.write(stream.read().decode("utf-8", errors="replace"))
    if not starts:
        print("  (no start record)")

    heading("Desktop shortcut")
    links = [p for p in glob.glob(os.path.join(desktop, "*"))
             if p.endswith((".lnk", ".desktop"))]
    for path in links:
        print("  " + os.path.basename(path))
        if path.endswith(".desktop"):
            with open(path, encoding="utf-8", errors="replace") as stream:
                for line in stream:
                    print("    " + line.rstrip())
    if not links:
        print("  (none)")

    heading("Registry")
    if options.target == "linux":
        for key, values in posix_registry(os.path.join(work, "registry")):
            print("  " + key)
            for value in values:
                show_value(*value)
    else:
        wine = ["/usr/lib/wine/wine64", "reg", "query"]
        for key in ("HKCR\\korvel",
                    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion"
                    "\\Uninstall\\korvel"):
            result = subprocess.run(wine + [key, "/s", "/reg:32"],
                                    capture_output=True)
            print(result.stdout.decode("gbk", errors="replace").rstrip())

    heading("Analytics events the receiver accepted")
    inbox = get_json(options.server, "/_test/analytics/default")
    for event in inbox.get("events", []):
        record = event["record"]
        for item in record.get("data", []):
            properties = item.get("properties", {})
            own = {k: v for k, v in properties.items()
                   if not k.startswith("#")}
            print("  %-22s %s" % (item.get("#event_name"),
                                  json.dumps(own, ensure_ascii=False)))
    for rejected in inbox.get("rejected", []):
        print("  REJECTED: %s" % rejected)

    heading("Requests to the maker's API and the install report")
    api = get_json(options.server, "/_test/api/default")
    for entry in api if isinstance(api, list) else api.get("requests", []):
        print("  %s %s" % (entry.get("kind", ""), entry.get("path", "")))
        if entry.get("kind") == "report":
            for line in entry.get("body", "").splitlines():
                print("    " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
