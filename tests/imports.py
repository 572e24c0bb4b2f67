#!/usr/bin/env python3
"""Checks that a dynamically linked program takes nothing from its libraries
beyond what it needs: the stream operations, the C library's start-up and
exit, and the compiler's runtime helpers.

    imports.py NM PROGRAM

NM is the toolchain's nm, whose -D --undefined-only -C lists the symbols
that the program takes from the libraries it is linked with. Each must be
of a kind that ALLOWED names; any other fails, named: a variable of the
environment or the clock read, a sleep, a signal's handler, a question to
the terminal or a change of its settings, a descriptor's flags or its
close, a locale set or named, a wide stream, a string, a write that is no
stream's. What a change that breaks nothing brings in (a flush,
std::endl, std::exit, the classic locale imbued) is of those kinds too.
"""

import re
import subprocess
import sys

NARROW = "<char, std::char_traits<char> >"
# Each a pattern that a whole name must match.
ALLOWED = {
    # The char streams' own members, and the functions on them, such as the
    # insertion of a text, std::endl, std::flush and std::ws; the ctype facet
    # that widens std::endl's line end; and the classic locale, kept and let go.
    "the stream operations": (
        r"std::(istream|ostream|iostream|ios_base)::.*",
        rf"std::basic_(ios|istream|ostream|iostream){NARROW}::.*",
        rf"std::basic_(istream|ostream){NARROW}& std::.*",
        r"std::ctype<char>::.*",
        r"std::locale::(classic\(\)|~locale\(\)|locale\(std::locale const&\))",
    ),
    "the C library's start-up and exit": (
        "__libc_start_main",
        "__cxa_atexit",
        "__cxa_finalize",
        "exit",
        # The length of a text that the stream writes.
        "strlen",
    ),
    "the compiler's runtime helpers": (
        "__gmon_start__",
        "_ITM_deregisterTMCloneTable",
        "_ITM_registerTMCloneTable",
        "__stack_chk_fail",
        r"std::__throw_bad_cast\(\)",
        "__gxx_personality_v0",
        "_Unwind_Resume",
    ),
}
ALLOWED_NAME = re.compile(
    "|".join(f"(?:{pattern})" for patterns in ALLOWED.values() for pattern in patterns)
)
# "  U name@VERSION", or "w name" for a weak one.
UNDEFINED = re.compile(r"^\s+[Uvw] (?P<name>.+?)(@\S+)?$")


def problems_of(listing):
    names = [match["name"] for match in map(UNDEFINED.match, listing.splitlines()) if match]
    if not names:
        return ["takes nothing from a library: it is no dynamically linked program"], names
    return [
        f"takes from its libraries what it may not: {name}"
        for name in names
        if not ALLOWED_NAME.fullmatch(name)
    ], names


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    nm, program = argv
    result = subprocess.run(
        [nm, "-D", "--undefined-only", "-C", program], capture_output=True, text=True, check=False
    )
    if result.returncode:
        print(f"FAIL: {nm} -D {program}: {result.stderr}", file=sys.stderr)
        return 1
    problems, names = problems_of(result.stdout)
    if problems:
        print(f"FAIL: {program}:", *problems, sep="\n", file=sys.stderr)
        return 1
    print(f"takes {len(names)} symbols from its libraries, each one allowed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
