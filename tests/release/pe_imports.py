#!/usr/bin/env python3
"""Prints the DLLs a Windows executable names in its import tables.

    pe_imports.py FILE

One line per DLL, in table order: "import NAME" for the import table (the
loader loads these before the program runs) and "delay NAME" for the
delay-import table (loaded at the first call). Names as the file spells
them. GNU ld leaves the delay-import directory of the header empty (the
delay-load runtime needs no directory: each call's thunk names its
descriptor), so without one the descriptors are found by their shape. Ends non-zero when the file is not a PE image or a table is
malformed.
"""
import re
import struct
import sys

IMPORT_DIRECTORY = 1
DELAY_IMPORT_DIRECTORY = 13


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE header")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic == 0x10B:
            directories = optional + 96
        elif magic == 0x20B:
            directories = optional + 112
        else:
            raise ValueError("unknown optional header 0x%x" % magic)
        count = struct.unpack_from("<I", data, directories - 4)[0]
        self.directories = [
            struct.unpack_from("<II", data, directories + 8 * i)
            for i in range(count)
        ]
        self.image_size = struct.unpack_from("<I", data, optional + 56)[0]
        self.sections = []
        self.raw = []
        table = optional + optional_size
        for i in range(sections):
            size, address, raw_size, raw = struct.unpack_from(
                "<IIII", data, table + 40 * i + 8)
            self.sections.append((address, max(size, raw_size), raw))
            self.raw.append((raw, min(raw_size, len(data) - raw)))

    def offset(self, rva):
        for address, size, raw in self.sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise ValueError("address 0x%x lies in no section" % rva)

    def text(self, rva):
        start = self.offset(rva)
        end = self.data.index(b"\0", start)
        return self.data[start:end].decode("ascii")

    def directory(self, index):
        if index >= len(self.directories):
            return None
        rva, size = self.directories[index]
        return rva if rva and size else None


def names(image, index, entry_size, name_field):
    """The DLL names of a table of `entry_size` byte entries, ended by an
    all-zero entry, with the name's address at `name_field`."""
    rva = image.directory(index)
    if rva is None:
        return []
    result = []
    pos = image.offset(rva)
    while True:
        entry = image.data[pos:pos + entry_size]
        if len(entry) < entry_size:
            raise ValueError("a table runs past the file")
        if entry == b"\0" * entry_size:
            return result
        name = struct.unpack_from("<I", entry, name_field)[0]
        result.append(image.text(name))
        pos += entry_size


def delay_descriptor_names(image):
    """The DLL names of the delay-import descriptors in the sections: 32
    bytes of attributes 1 (addresses are RVAs), the addresses of a name, a
    module handle, an address table and a name table inside the image, and
    a zero time stamp, with a name that reads as a DLL's file name."""
    result = []
    for raw, size in image.raw:
        for pos in range(raw, raw + size - 31, 4):
            attributes, name, module, table, names_table = struct.unpack_from(
                "<5I", image.data, pos)
            stamp = struct.unpack_from("<I", image.data, pos + 28)[0]
            if attributes != 1 or stamp != 0:
                continue
            if not all(0 < rva < image.image_size
                       for rva in (name, module, table, names_table)):
                continue
            try:
                text = image.text(name)
            except (ValueError, UnicodeDecodeError):
                continue
            if re.fullmatch(r"[A-Za-z0-9_.-]+\.dll", text, re.IGNORECASE):
                result.append(text)
    return result


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        with open(sys.argv[1], "rb") as file:
            image = Image(file.read())
        # IMAGE_IMPORT_DESCRIPTOR: 20 bytes, the name at 12;
        # IMAGE_DELAYLOAD_DESCRIPTOR: 32 bytes, the name at 4.
        for name in names(image, IMPORT_DIRECTORY, 20, 12):
            print("import", name)
        if image.directory(DELAY_IMPORT_DIRECTORY) is None:
            delayed = delay_descriptor_names(image)
        else:
            delayed = names(image, DELAY_IMPORT_DIRECTORY, 32, 4)
        for name in delayed:
            print("delay", name)
    except (ValueError, struct.error, OSError) as error:
        sys.exit("%s: %s" % (sys.argv[1], error))


if __name__ == "__main__":
    main()
