#!/usr/bin/env python3
"""Checks a Windows launcher build: a console program whose resources hold the icon group A2
with one 32x32 256-colour image, and no version resource.

Usage: check_pe_resources.py PROGRAM.exe
Prints what it read; exits non-zero, naming the first thing that is not so.
"""
import struct
import sys

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
IMAGE_SUBSYSTEM_WINDOWS_CUI = 3


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic == 0x10B:
            directories = optional + 96
        elif magic == 0x20B:
            directories = optional + 112
        else:
            raise ValueError(f"unknown optional header magic {magic:#x}")
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        self.resource_rva, self.resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            _, virtual_size, rva, raw_size, raw_offset = struct.unpack_from(
                "<8sIIII", data, table + 40 * i)
            self.sections.append((rva, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"address {rva:#x} lies in no section")

    def resources(self):
        """{type: {name: {language: bytes}}}; names are ints or strings."""
        if self.resource_rva == 0:
            return {}
        base = self.offset(self.resource_rva)

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
                if name & 0x80000000:
                    at = base + (name & 0x7FFFFFFF)
                    length = struct.unpack_from("<H", self.data, at)[0]
                    name = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                yield name, target

        def leaf(target):
            rva, size = struct.unpack_from("<II", self.data, base + target)
            at = self.offset(rva)
            return self.data[at:at + size]

        tree = {}
        for kind, kinds in entries(0):
            tree[kind] = {}
            for name, names in entries(kinds & 0x7FFFFFFF):
                tree[kind][name] = {language: leaf(target)
                                    for language, target in entries(names & 0x7FFFFFFF)}
        return tree


def check(path):
    with open(path, "rb") as f:
        pe = PeFile(f.read())
    problems = []
    print(f"{path}: subsystem {pe.subsystem}")
    if pe.subsystem != IMAGE_SUBSYSTEM_WINDOWS_CUI:
        problems.append(f"subsystem is {pe.subsystem}, not the console ({IMAGE_SUBSYSTEM_WINDOWS_CUI})")

    tree = pe.resources()
    for kind, names in tree.items():
        print(f"  resource type {kind}: {sorted(names, key=str)}")
    if RT_VERSION in tree:
        problems.append("the program has a version resource")
    groups = tree.get(RT_GROUP_ICON, {})
    if list(groups) != ["A2"]:
        problems.append(f"icon groups are {list(groups)}, not exactly A2")
        return problems
    if len(groups["A2"]) != 1:
        problems.append("icon group A2 exists in more than one language")
    group = next(iter(groups["A2"].values()))
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    if kind != 1 or count != 1:
        problems.append(f"icon group A2 holds {count} images, not one")
        return problems
    width, height, colours, _, planes, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6)
    print(f"  A2: {width or 256}x{height or 256}, colour count {colours}, {bits} bits, icon {icon_id}")
    if (width, height) != (32, 32):
        problems.append(f"the image is {width}x{height}, not 32x32")
    if colours != 0 or bits != 8:
        problems.append(f"the image has colour count {colours} and {bits} bits, not 256 colours")
    image = tree.get(RT_ICON, {}).get(icon_id)
    if not image:
        problems.append(f"icon {icon_id} named by the group is missing")
        return problems
    data = next(iter(image.values()))
    size, bmp_width, bmp_height, _, bmp_bits, _, _, _, _, used = struct.unpack_from(
        "<IiiHHIIiiI", data, 0)
    if (size, bmp_width, bmp_height, bmp_bits) != (40, 32, 64, 8) or used not in (0, 256):
        problems.append(f"icon {icon_id} is no 32x32 bitmap of 8 bits with 256 colours")
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_pe_resources.py PROGRAM.exe")
    problems = check(sys.argv[1])
    for problem in problems:
        print(f"FAIL: {problem}")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
