#!/usr/bin/env python3
"""Checks that a Windows executable runs on a bare 32-bit Windows console,
and asks Windows for nothing beyond what its streams need.

    pe_image.py OBJDUMP EXE

OBJDUMP is the toolchain's objdump, whose -p prints the image's headers and
its import table. The image must be a PE32 image for the Intel 386, of the
console subsystem, and import no DLL beyond the ones every Windows has: a
C++ runtime, libgcc or threads library linked as a DLL would be missing on
a machine that only has the .exe. And each function that it imports is
judged by what it asks, as elf_image.py judges a Linux program's: each
must be of a kind that ALLOWED names, what the C and C++ runtimes that it
is linked with need for the streams, the start and the exit. Any other
fails, named: one that starts a process, drives the console, or touches
files, the registry, the environment or the clock, as a branch for Windows
alone would ask. What the runtimes ask themselves, and so allow, is seen
with mingw-w64's GCC 12 and 14, Debian 12's and 13's: a file's open, the
environment and the system's time among it, which the checks of a run see
instead.
"""

import re
import sys

from shared.harness import listing_verdict

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
# What objdump -p prints of such an image, each a line of its own, as the
# binutils of mingw-w64 print it in 2.40 and 2.44, Debian 12's and 13's.
REQUIRED = {
    "an image for the Intel 386": re.compile(r"file format pei-i386$"),
    "PE32": re.compile(r"^Magic\s+010b\s+\(PE32\)$"),
    "the console subsystem": re.compile(r"^Subsystem\s+00000003\s+\(Windows CUI\)$"),
}
DLL_NAME = re.compile(r"^\s*DLL Name: (\S+)$")
# A function that the image imports by name, below its DLL's name: as
# binutils 2.40 prints it, "<address> <hint> <name>", and as 2.44 does,
# "<address> <none> <hint in hex> <name>", where <none> is its ordinal.
IMPORTED = re.compile(r"^\t[0-9a-f]+\s+(?:<none>\s+)?[0-9a-f]+\s+(\S+)$")
# What the runtimes that the image is linked with statically import, each
# function a pattern that its whole name must match, by what it asks.
ALLOWED = {
    # mingw-w64's start-up code: the command line and the environment that
    # it hands main, the C runtime's start and exit, and the look for
    # libgcc's DLL, which registers the frames of a program that has one.
    "the start and the exit": (
        "__getmainargs",
        "__initenv",
        "__p__acmdln",
        "__p__commode",
        "__p__fmode",
        "__set_app_type",
        "__setusermatherr",
        "_amsg_exit",
        "_cexit",
        "_initterm",
        "_onexit",
        "exit",
        "abort",
        "signal",
        "GetStartupInfoA",
        "SetUnhandledExceptionFilter",
        "GetModuleHandle[AW]",
        "LoadLibrary[AW]",
        "GetProcAddress",
        "FreeLibrary",
        # The runtime's pseudo-relocations.
        "VirtualProtect",
        "VirtualQuery",
        # GCC 14's exception handling sizes its emergency pool at the start
        # from the environment (GLIBCXX_TUNABLES): the runtime's, not the
        # program's, so that a read of the environment shows here no more.
        "getenv",
        "strtoul",
    ),
    # The C runtime's streams and its descriptors, which the C++ streams
    # are built on; its file streams are linked in with them, whether or
    # not a program opens a file, which places.py sees it do.
    "the streams": (
        "_iob",
        r"f(write|read|puts|putc|flush|getpos|setpos|printf|open|close)",
        "vfprintf",
        "_wfopen",
        "_fdopen",
        "setvbuf",
        r"(put|get|unget)w?c",
        "_fileno",
        "_get_osfhandle",
        r"_fstat(64|i64)",
        "_lseeki64",
        "_filelengthi64",
        "_read",
        "_write",
        "_close",
    ),
    # The locale of the C++ library, which it takes from the C runtime's.
    "the locale's facets": (
        "setlocale",
        "localeconv",
        r"(str|wcs)(coll|xfrm|ftime)",
        r"tow(lower|upper)",
        "iswctype",
        "__mb_cur_max",
        "IsDBCSLeadByteEx",
        "MultiByteToWideChar",
        "WideCharToMultiByte",
    ),
    "memory and texts": (
        r"(malloc|calloc|realloc|free)",
        r"mem(chr|cmp|cpy|move|set)",
        r"str(len|chr|cmp|ncmp|error)",
        "wcslen",
        "atoi",
    ),
    # The threads library's locks, and the C++ runtime's errors. GCC 14's
    # waits on a condition with a time limit, which reads the system's
    # time: the runtime's, so that a read of the clock shows here no more.
    "the runtime's locks and errors": (
        r"(Initialize|Enter|TryEnter|Leave|Delete)CriticalSection",
        r"(Initialize|Sleep|Wake|WakeAll)ConditionVariable(CS)?",
        "GetSystemTimeAsFileTime",
        "GetThreadId",
        "CreateSemaphoreW",
        "ReleaseSemaphore",
        "WaitForSingleObject",
        "CloseHandle",
        "Sleep",
        r"Tls(Alloc|Free|GetValue|SetValue)",
        "GetCurrentThreadId",
        r"(Get|Set)LastError",
        "FormatMessageA",
        "LocalFree",
        "_errno",
    ),
}
ALLOWED_NAME = re.compile(
    "|".join(f"(?:{pattern})" for patterns in ALLOWED.values() for pattern in patterns)
)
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
    imports, dll = [], None
    for line in lines:
        named = DLL_NAME.match(line)
        if named:
            dll = named[1]
        imported = IMPORTED.match(line)
        if imported and dll:
            imports.append((dll, imported[1]))
    if dlls and not imports:
        problems.append("imports no function by name, so its import table was not read")
    problems += [
        f"imports what it may not: {name} of {dll}"
        for dll, name in imports
        if not ALLOWED_NAME.fullmatch(name)
    ]
    delay = [match for match in map(DELAY_IMPORTS.match, lines) if match]
    if not delay or int(delay[0][2], 16):
        problems.append(
            "delay-loads DLLs, or has no delay import directory entry to say it does not"
        )
    return problems, (
        f"PE32 console image for the Intel 386, imports {len(imports)} functions of "
        f"{', '.join(dlls)}, each one allowed"
    )


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    objdump, exe = argv
    return listing_verdict([objdump, "-p", exe], problems_of)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
