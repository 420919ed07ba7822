#!/usr/bin/env python3
"""Prints the version resource of a Windows executable, one NAME=value a line.

    pe_version.py FILE

Reads the RT_VERSION resource with wrestool (icoutils) and decodes the
VS_VERSIONINFO tree by itself: the fixed part gives FixedFileVersion and
FixedProductVersion (a.b.c.d), each text of the StringFileInfo tables gives
its own line (FileVersion=..., ProductName=...). Ends non-zero when the file
has no version resource or it is malformed.
"""
import struct
import subprocess
import sys

FIXED_SIGNATURE = 0xFEEF04BD


def read_block(data, offset):
    """One node of the tree: (key, value, children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    if length < 6 or offset + length > len(data):
        raise ValueError("a block runs past the resource")
    end = offset + length
    pos = offset + 6
    key_end = pos
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
        if key_end >= end:
            raise ValueError("a key runs past its block")
    key = data[pos:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    if value_type == 1:  # text, its length in characters
        raw = data[pos:pos + 2 * value_length]
        value = raw.decode("utf-16-le").split("\0", 1)[0]
        pos += 2 * value_length
    else:
        value = data[pos:pos + value_length]
        pos += value_length
    pos = (pos + 3) & ~3
    children = []
    while pos < end:
        child = read_block(data, pos)
        children.append(child)
        pos = (child[3] + 3) & ~3
    return key, value, children, end


def dotted(ms, ls):
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: pe_version.py FILE")
    data = subprocess.run(["wrestool", "--extract", "--raw", "--type=16", sys.argv[1]],
                          check=True, stdout=subprocess.PIPE).stdout
    if not data:
        sys.exit("%s: no version resource" % sys.argv[1])
    key, fixed, children, _ = read_block(data, 0)
    if key != "VS_VERSION_INFO" or len(fixed) < 52:
        sys.exit("%s: not a VS_VERSIONINFO resource" % sys.argv[1])
    fields = struct.unpack_from("<13I", fixed)
    if fields[0] != FIXED_SIGNATURE:
        sys.exit("%s: the fixed version part has a wrong signature" % sys.argv[1])
    print("FixedFileVersion=" + dotted(fields[2], fields[3]))
    print("FixedProductVersion=" + dotted(fields[4], fields[5]))
    for name, _, tables, _ in children:
        if name != "StringFileInfo":
            continue
        for _, _, strings, _ in tables:
            for text_name, text, _, _ in strings:
                print("%s=%s" % (text_name, text))


if __name__ == "__main__":
    main()
