#!/usr/bin/env python3
"""Writes the 7z archives that the extraction tests read, with Debian's 7zz.

Each archive holds the same small tree, packed with one method of the 7z
format: the methods real 7-Zip writes (LZMA2, its default, LZMA, PPMd,
BZip2, Deflate, Copy), the BCJ and BCJ2 filters, solid and non-solid.

    tests/download/data/make_7z_fixtures.py [output folder]

The tree's contents come from the same generator as in extract_7z_test.cpp
(fixtureBytes, fixtureText); change both together. The archives are kept in
the repository so the tests also run where 7zz cannot (under wine).
"""
import os
import shutil
import subprocess
import sys
import tempfile

# Every archive's entries carry these times (seconds since 1970 UTC).
APP_TIME = 1614834367      # 2021-03-04 05:06:07
README_TIME = 1614920767   # one day later

ARCHIVES = {
    "lzma2.7z": ["-m0=LZMA2"],
    "lzma.7z": ["-m0=LZMA"],
    "ppmd.7z": ["-m0=PPMd"],
    "bzip2.7z": ["-m0=BZip2"],
    "deflate.7z": ["-m0=Deflate"],
    "copy.7z": ["-m0=Copy"],
    "bcj.7z": ["-m0=BCJ", "-m1=LZMA2"],
    "bcj2.7z": ["-mf=BCJ2"],
    "nonsolid.7z": ["-m0=LZMA2", "-ms=off"],
}


def fixture_bytes(size, seed):
    """Pseudo-random bytes with an x86 call opcode every 16 bytes, so the
    BCJ filters have calls to convert."""
    out = bytearray()
    state = seed
    for i in range(size):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(0xE8 if i % 16 == 0 else (state >> 16) & 0xFF)
    return bytes(out)


def fixture_text():
    return "".join("line %d of the readme\n" % i for i in range(200)).encode()


def make_tree(root):
    os.makedirs(os.path.join(root, "sub", "dir"))
    os.makedirs(os.path.join(root, "emptydir"))
    files = {
        "app.dll.tmp": fixture_bytes(6000, 1),
        os.path.join("sub", "dir", "readme.txt"): fixture_text(),
        os.path.join("sub", "dir", "\u6570\u636e.bin"): fixture_bytes(500, 2),
        "empty.txt": b"",
    }
    for name, data in files.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
    readme = os.path.join(root, "sub", "dir", "readme.txt")
    for name in files:
        os.utime(os.path.join(root, name), (APP_TIME, APP_TIME))
    os.utime(readme, (README_TIME, README_TIME))
    os.chmod(readme, 0o444)


def main():
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                          os.path.dirname(os.path.abspath(__file__)))
    work = tempfile.mkdtemp()
    try:
        tree = os.path.join(work, "tree")
        make_tree(tree)
        for name, switches in ARCHIVES.items():
            target = os.path.join(out, name)
            if os.path.exists(target):
                os.remove(target)
            subprocess.run(["7zz", "a", "-bd", "-bso0"] + switches +
                           [target, "."], cwd=tree, check=True)
    finally:
        for folder, _, names in os.walk(work):
            for n in names:
                os.chmod(os.path.join(folder, n), 0o644)
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
