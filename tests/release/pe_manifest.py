#!/usr/bin/env python3
"""Prints the settings of a Windows executable's manifest, one NAME=value a line.

    pe_manifest.py FILE [NAME=VALUE ...]

Reads the RT_MANIFEST resource with wrestool (icoutils) and prints what
Windows takes from it: the execution level and the DPI settings. Windows
ignores an element outside the namespace it reads it from, so a setting is
printed only where Windows looks for it. With NAME=VALUE arguments it ends
non-zero when a setting is missing or has another value.
"""
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
SETTINGS = {
    "dpiAware": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
    "dpiAwareness": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
}


def settings(manifest):
    root = ElementTree.fromstring(manifest)
    if root.tag != "{%s}assembly" % ASM_V1:
        raise ValueError("the root element is not an assembly")
    found = {}
    level = root.find("{%s}trustInfo/{%s}security/{%s}requestedPrivileges/"
                      "{%s}requestedExecutionLevel" % ((ASM_V3,) * 4))
    if level is not None:
        found["requestedExecutionLevel"] = level.get("level", "")
    for name, namespace in SETTINGS.items():
        element = root.find("{%s}application/{%s}windowsSettings/{%s}%s" %
                            (ASM_V3, ASM_V3, namespace, name))
        if element is not None:
            found[name] = (element.text or "").strip()
    return found


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: pe_manifest.py FILE [NAME=VALUE ...]")
    data = subprocess.run(["wrestool", "--extract", "--raw", "--type=24", sys.argv[1]],
                          check=True, stdout=subprocess.PIPE).stdout
    if not data:
        sys.exit("%s: no manifest" % sys.argv[1])
    found = settings(data)
    for name, value in found.items():
        print("%s=%s" % (name, value))
    status = 0
    for expected in sys.argv[2:]:
        name, _, value = expected.partition("=")
        if found.get(name) != value:
            print("%s: %s is %r, not %r" % (sys.argv[1], name, found.get(name), value),
                  file=sys.stderr)
            status = 1
    sys.exit(status)


if __name__ == "__main__":
    main()
