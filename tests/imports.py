#!/usr/bin/env python3
"""Checks that a dynamically linked program takes nothing from its libraries
beyond what it needs: the stream operations, the C library's start-up and
exit, and the compiler's runtime helpers.

    imports.py NM PROGRAM

NM is the toolchain's nm, whose -D --undefined-only -C lists the symbols
that the program takes from the libraries it is linked with. Each must be
one that ALLOWED names; any other fails, named: a variable of the
environment or the clock read, a sleep, a signal's handler, a question to
the terminal or a change of its settings, a descriptor's flags or its
close, a locale set or named, a wide stream, a write that is no stream's.
What a change that breaks nothing brings in (a flush, std::endl, std::exit,
the classic locale imbued) is allowed as well.
"""

import re
import subprocess
import sys

OSTREAM = "std::basic_ostream<char, std::char_traits<char> >"
IOS = "std::basic_ios<char, std::char_traits<char> >"
INSERT = f"std::__ostream_insert<char, std::char_traits<char> >({OSTREAM}&, char const*, long)"
ALLOWED = {
    "the stream operations": {
        f"{OSTREAM}& {INSERT}",
        f"{OSTREAM}& std::operator<< <std::char_traits<char> >({OSTREAM}&, char const*)",
        "std::istream::operator>>(int&)",
        "std::ios_base::Init::Init()",
        "std::ios_base::Init::~Init()",
        f"{IOS}::clear(std::_Ios_Iostate)",
        "std::ostream::flush()",
        "std::ostream::put(char)",
        # The line end of std::endl, widened by the stream's own ctype facet.
        "std::ctype<char>::_M_widen_init() const",
        "std::locale::classic()",
        "std::locale::~locale()",
        f"{IOS}::imbue(std::locale const&)",
    },
    "the C library's start-up and exit": {
        "__libc_start_main",
        "__cxa_atexit",
        "__cxa_finalize",
        "exit",
        # The length of a text that the stream writes.
        "strlen",
    },
    "the compiler's runtime helpers": {
        "__gmon_start__",
        "_ITM_deregisterTMCloneTable",
        "_ITM_registerTMCloneTable",
        "__stack_chk_fail",
        "std::__throw_bad_cast()",
        "__gxx_personality_v0",
        "_Unwind_Resume",
    },
}
# "  U name@VERSION", or "w name" for a weak one.
UNDEFINED = re.compile(r"^\s+[Uvw] (?P<name>.+?)(@\S+)?$")


def problems_of(listing):
    names = [match["name"] for match in map(UNDEFINED.match, listing.splitlines()) if match]
    if not names:
        return ["takes nothing from a library: it is no dynamically linked program"], names
    allowed = set().union(*ALLOWED.values())
    return [
        f"takes from its libraries what it may not: {name}" for name in names if name not in allowed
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
