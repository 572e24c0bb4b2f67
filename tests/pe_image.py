#!/usr/bin/env python3
"""Checks that a Windows executable runs on a bare 32-bit Windows console.

    pe_image.py OBJDUMP EXE

OBJDUMP is the toolchain's objdump. Its -p prints the image's headers and
its import table.

The image must be a PE32 image for the Intel 386, of the console
subsystem. It must import no DLL beyond the ones that every Windows has.
A C++ runtime, libgcc or threads library linked as a DLL would be missing
on a machine that only has the .exe. So would a DLL that is loaded only
once it is called (a delay-loaded DLL).

The functions that the image asks of those DLLs are not judged here. They
are the runtimes' as much as the program's. What the program's own code
asks is judged from its objects, as on every target (own_code.py).
"""

import re
import sys

from shared.scripts import listing_verdict

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
# What objdump -p prints of such an image, each a line of its own, as the
# binutils of mingw-w64 print it in 2.40, 2.44 and 2.47, Debian 12's, 13's
# and unstable's.
REQUIRED = {
    "an image for the Intel 386": re.compile(r"file format pei-i386$"),
    "PE32": re.compile(r"^Magic\s+010b\s+\(PE32\)$"),
    "the console subsystem": re.compile(r"^Subsystem\s+00000003\s+\(Windows CUI\)$"),
}
DLL_NAME = re.compile(r"^\s*DLL Name: (\S+)$")
# objdump names the DLLs of the import table only; delay-loaded ones would go unseen.
DELAY_IMPORTS = re.compile(r"^Entry d ([0-9a-f]{8}) ([0-9a-f]{8}) Delay Import Directory$")


def problems_of(headers):
    lines = headers.splitlines()
    problems = [
        f"not {what}"
        for what, line in REQUIRED.items()
        if not any(line.search(text) for text in lines)
    ]
    dlls = [match[1] for match in map(DLL_NAME.match, lines) if match]
    if not dlls:
        problems.append("imports nothing, so its import table was not read")
    foreign = [dll for dll in dlls if dll.lower() not in SYSTEM_DLLS]
    if foreign:
        problems.append(f"imports DLLs that a bare Windows lacks: {', '.join(foreign)}")
    delay = [match for match in map(DELAY_IMPORTS.match, lines) if match]
    if not delay or int(delay[0][2], 16):
        problems.append(
            "delay-loads DLLs, or has no delay import directory entry to say it does not"
        )
    return problems, f"PE32 console image for the Intel 386, imports of {', '.join(dlls)} alone"


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    objdump, exe = argv
    return listing_verdict([objdump, "-p", exe], problems_of)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
