#!/usr/bin/env python3
"""Checks that a Windows executable runs on a bare 32-bit Windows console.

    pe_image.py EXE

It must be a PE32 image for the Intel 386, of the console subsystem, and
import no DLL beyond the ones every Windows has: a C++ runtime, libgcc or
threads library linked as a DLL would be missing on a machine that only has
the .exe.
"""

import struct
import sys

MACHINE_I386 = 0x14C
PE32_MAGIC = 0x10B
SUBSYSTEM_CONSOLE = 3
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}

IMPORT_DIRECTORY = 1
DELAY_IMPORT_DIRECTORY = 13


class Failure(Exception):
    pass


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise Failure("no MZ header: not a Windows executable")
        (pe,) = self.unpack("<I", 0x3C)
        if data[pe : pe + 4] != b"PE\0\0":
            raise Failure("no PE signature")
        self.machine, sections, _, _, _, optional_size, _ = self.unpack("<HHIIIHH", pe + 4)
        optional = pe + 24
        (self.magic,) = self.unpack("<H", optional)
        if self.magic != PE32_MAGIC:
            raise Failure(f"optional header magic {self.magic:#x}, not PE32 ({PE32_MAGIC:#x})")
        (self.subsystem,) = self.unpack("<H", optional + 68)
        (directories,) = self.unpack("<I", optional + 92)
        self.directories = [self.unpack("<II", optional + 96 + 8 * i) for i in range(directories)]
        table = optional + optional_size
        self.sections = []
        for i in range(sections):
            size, address, raw_size, raw_offset = self.unpack("<IIII", table + 40 * i + 8)
            self.sections.append((address, max(size, raw_size), raw_offset))

    def unpack(self, layout, offset):
        end = offset + struct.calcsize(layout)
        if end > len(self.data):
            raise Failure(f"truncated at offset {offset:#x}")
        return struct.unpack_from(layout, self.data, offset)

    def offset(self, rva):
        for address, size, raw_offset in self.sections:
            if address <= rva < address + size:
                return raw_offset + rva - address
        raise Failure(f"address {rva:#x} lies in no section")

    def string(self, rva):
        start = self.offset(rva)
        end = self.data.find(b"\0", start)
        if end < 0:
            raise Failure(f"unterminated name at {rva:#x}")
        return self.data[start:end].decode("ascii")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def imported_dlls(self):
        """The DLLs named by the import table and the delay-load table."""
        names = []
        for index, entry_size, name_field in ((IMPORT_DIRECTORY, 20, 12), (DELAY_IMPORT_DIRECTORY, 32, 4)):
            rva, _ = self.directory(index)
            if not rva:
                continue
            entry = self.offset(rva)
            while any(self.data[entry : entry + entry_size]):
                (name,) = self.unpack("<I", entry + name_field)
                names.append(self.string(name))
                entry += entry_size
        return names


def check(path):
    with open(path, "rb") as exe:
        image = Image(exe.read())
    problems = []
    if image.machine != MACHINE_I386:
        problems.append(f"machine {image.machine:#x}, not Intel 386 ({MACHINE_I386:#x})")
    if image.subsystem != SUBSYSTEM_CONSOLE:
        problems.append(f"subsystem {image.subsystem}, not the console ({SUBSYSTEM_CONSOLE})")
    dlls = image.imported_dlls()
    if not dlls:
        problems.append("imports nothing, so its import table was not read")
    foreign = [dll for dll in dlls if dll.lower() not in SYSTEM_DLLS]
    if foreign:
        problems.append(f"imports DLLs that a bare Windows lacks: {', '.join(foreign)}")
    if problems:
        raise Failure("\n".join(problems))
    print(f"PE32 console image for the Intel 386, imports {', '.join(dlls)}")


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        check(argv[0])
    except (Failure, OSError) as failure:
        print(f"FAIL: {argv[0]}: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
