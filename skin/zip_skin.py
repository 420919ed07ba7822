#!/usr/bin/env python3
"""Packs the default skin into a ZIP: zip_skin.py OUT.zip FILE...

Every file goes to the archive's root under its own name, in the order
given, with a fixed time stamp so that the same sources give the same bytes.
"""
import os
import sys
import zipfile


def main():
    out, files = sys.argv[1], sys.argv[2:]
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as archive:
        for path in files:
            info = zipfile.ZipInfo(os.path.basename(path), (2025, 9, 23, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(path, "rb") as f:
                archive.writestr(info, f.read())
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
