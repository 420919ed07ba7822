#!/usr/bin/env python3
"""Writes the binary seeds of the fuzz corpora: small 7z packages (with
Debian's 7zz, one per method and filter the installer meets, and packages
with links and with names that try to leave the install folder) and small
skin archives. The text seeds (manifests, settings, layouts, records) are
written by hand.

    fuzz/make_seeds.py

The seeds are kept in the repository, so fuzzing never needs 7zz; run this
only to remake them. Every file carries a fixed time, so the same 7zz gives
the same bytes (but for the encrypted package, whose key salt is random).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import warnings
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TIME = 1614834367  # 2021-03-04 05:06:07 UTC

# Name and 7zz switches of each package of the small tree.
PACKAGES = {
    "lzma2.7z": ["-m0=LZMA2"],
    "lzma.7z": ["-m0=LZMA"],
    "ppmd.7z": ["-m0=PPMd"],
    "bzip2.7z": ["-m0=BZip2"],
    "deflate.7z": ["-m0=Deflate"],
    "copy.7z": ["-m0=Copy"],
    "bcj2.7z": ["-mf=BCJ2"],
    "nonsolid.7z": ["-m0=LZMA2", "-ms=off"],
    "encrypted.7z": ["-m0=LZMA2", "-pseed"],
}

# Renames that turn a well-formed package into a hostile one.
HOSTILE_NAMES = [
    ("a.txt", "../evil-parent.txt"),
    ("sub/b.txt", "/tmp/evil-absolute.txt"),
    ("sub/dir/c.bin", "sub/../../evil-climb.bin"),
    ("empty.txt", "C:evil-drive.txt"),
]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def make_tree(root):
    """A few small files (one with x86 call opcodes for the BCJ filters),
    an empty file and an empty folder."""
    os.makedirs(os.path.join(root, "sub", "dir"))
    os.makedirs(os.path.join(root, "emptydir"))
    write(os.path.join(root, "a.txt"), b"hello from the package\n" * 4)
    write(os.path.join(root, "sub", "b.txt"), "\u6570\u636e\n".encode())
    write(os.path.join(root, "sub", "dir", "c.bin"),
          bytes((0xE8 if i % 16 == 0 else (i * 37) & 0xFF)
                for i in range(256)))
    write(os.path.join(root, "empty.txt"), b"")


def add_links(root):
    """Links that stay below their folder and links that try to leave it."""
    os.symlink("a.txt", os.path.join(root, "down"))
    os.symlink("dir/c.bin", os.path.join(root, "sub", "down"))
    os.symlink("../../etc/passwd", os.path.join(root, "sub", "up"))
    os.symlink("/etc/passwd", os.path.join(root, "absolute"))
    os.link(os.path.join(root, "a.txt"), os.path.join(root, "hard.txt"))


def fix_times(root):
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            os.utime(os.path.join(folder, name), (TIME, TIME),
                     follow_symlinks=False)


def sevenzip(args, cwd):
    subprocess.run(["7zz"] + args, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL)


def make_packages(out, work):
    os.makedirs(out, exist_ok=True)
    tree = os.path.join(work, "tree")
    make_tree(tree)
    fix_times(tree)
    for name, switches in PACKAGES.items():
        target = os.path.join(out, name)
        if os.path.exists(target):
            os.remove(target)
        sevenzip(["a", "-bd"] + switches + [target, "."], tree)

    hostile = os.path.join(out, "hostile.7z")
    shutil.copy(os.path.join(out, "copy.7z"), hostile)
    for old, new in HOSTILE_NAMES:
        sevenzip(["rn", "-bd", hostile, old, new], work)

    linked = os.path.join(work, "linked")
    make_tree(linked)
    add_links(linked)
    fix_times(linked)
    target = os.path.join(out, "links.7z")
    if os.path.exists(target):
        os.remove(target)
    sevenzip(["a", "-bd", "-snl", "-snh", target, "."], linked)


def make_skins(out):
    """The default skin's resource list and question dialog with one image,
    packed as the build packs the skin; and a stored archive whose names
    differ in case, separators and leading slashes, with a folder entry and
    a name given twice."""
    os.makedirs(out, exist_ok=True)
    skin = os.path.join(ROOT, "skin")
    subprocess.run([sys.executable, os.path.join(skin, "zip_skin.py"),
                    os.path.join(out, "skin.zip"),
                    os.path.join(skin, "resources.xml"),
                    os.path.join(skin, "msg_wnd.xml"),
                    os.path.join(skin, "images", "check_on.png")],
                   check=True)

    stamp = (2025, 9, 23, 0, 0, 0)
    entries = [
        ("Layouts\\Main.XML", b"<Window><Button name=\"b\"/></Window>"),
        ("/lead.xml", b"<Resources/>"),
        ("images/", b""),
        ("same.txt", b"first"),
        ("same.txt", b"second, which hides the first"),
    ]
    with warnings.catch_warnings(), zipfile.ZipFile(
            os.path.join(out, "stored.zip"), "w",
            zipfile.ZIP_STORED) as archive:
        warnings.simplefilter("ignore")  # the name given twice, on purpose
        for name, data in entries:
            info = zipfile.ZipInfo(name, stamp)
            info.external_attr = (0o40755 if name.endswith("/") else
                                  0o100644) << 16
            archive.writestr(info, data)


def main():
    work = tempfile.mkdtemp()
    try:
        make_packages(os.path.join(HERE, "corpus", "extract_7z_fuzzer"), work)
        make_skins(os.path.join(HERE, "corpus", "skin_archive_fuzzer"))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
