#!/usr/bin/env python3
"""Checks what a Linux program's image shows.

    elf_image.py hardening READELF PROGRAM
    elf_image.py static READELF PROGRAM CXX [FLAG...]

READELF is the toolchain's readelf.

hardening: the program is hardened as Debian's packages are. It is a
position-independent executable. Its relocations are read-only once made
(RELRO), and all are made at the start (BIND_NOW). The stack protector
guards only the functions that need it. So whether the image calls it
tells nothing of how it was built, and this does not look.

static: a program linked statically starts without the dynamic loader and
takes no library. It has no INTERP segment and needs nothing. Its kind
follows the GCC runtime that the link takes, as the README says:
- with GCC 13's runtime or later, it is a position-independent
  executable, which the system loads at a random address;
- with an older one, it is a plain executable.
CXX, the compiler, is asked which runtime the link takes, given the
build's FLAGs. The answer is the folder of its libgcc,
<libdir>/gcc/<target>/<version>, whatever the compiler's own version:
clang takes the GCC runtime that it finds.
"""

import re
import sys

from shared.failure import Failure
from shared.processes import run_tool
from shared.scripts import listing_verdict

# What readelf -W -l -d shows of a hardened program, each a line of its own,
# as the readelf of binutils 2.40, 2.44 and 2.47 (Debian 12's, 13's and
# unstable's) writes it.
HARDENED = {
    "a position-independent executable": re.compile(
        r"^Elf file type is DYN \(Position-Independent"
    ),
    "its relocations read-only once made": re.compile(r"^\s+GNU_RELRO\s"),
    "all its relocations made at the start": re.compile(r"\((FLAGS|FLAGS_1)\)\s.*\bNOW\b"),
}


def hardening_of(listing):
    lines = listing.splitlines()
    problems = [
        f"not {what}"
        for what, line in HARDENED.items()
        if not any(line.search(text) for text in lines)
    ]
    return problems, f"hardened: {', '.join(HARDENED)}"


# What readelf -W -l -d shows of a static program, and of its kind, as
# those versions write it.
DYNAMIC_LOADING = {
    "started by the dynamic loader": re.compile(r"^\s+INTERP\s"),
    "in need of a library": re.compile(r"\(NEEDED\)"),
}
KIND = {
    "pie": ("a position-independent executable", re.compile(r"^Elf file type is DYN ")),
    "plain": ("a plain executable", re.compile(r"^Elf file type is EXEC ")),
}
# Where the compiler's libgcc lies, which names the version of the GCC
# runtime; from which version on a static program is a static PIE.
LIBGCC = re.compile(r"/gcc/[^/]+/(?P<major>[0-9]+)[^/]*/libgcc[.]a$")
PIE_FROM = 13


def runtime_kind(compiler):
    """The kind of static program that the GCC runtime of `compiler`, a
    command, calls for, as KIND names it, and the runtime as it is named."""
    libgcc = run_tool([*compiler, "-print-libgcc-file-name"]).stdout.strip()
    found = LIBGCC.search(libgcc)
    kind = "pie" if found and int(found["major"]) >= PIE_FROM else "plain"
    return kind, f"the runtime of {libgcc}"


def static_of(kind, runtime):
    """The judge of a static program of `kind`, as KIND names it, which
    `runtime` calls for."""
    what, line = KIND[kind]

    def judge(listing):
        lines = listing.splitlines()
        problems = [
            f"a static program, yet {said}"
            for said, found in DYNAMIC_LOADING.items()
            if any(found.search(text) for text in lines)
        ]
        if not any(line.search(text) for text in lines):
            kinds = [text for text in lines if text.startswith("Elf file type")]
            problems.append(
                f"the kind of the image, linked with {runtime}\n  expected {what}\n"
                f"  got      {kinds}"
            )
        return problems, f"static, without the dynamic loader, and {what}, as {runtime} calls for"

    return judge


def main(argv):
    if argv[:1] == ["hardening"] and len(argv) == 3:
        judge = hardening_of
    elif argv[:1] == ["static"] and len(argv) >= 4:
        try:
            judge = static_of(*runtime_kind(argv[3:]))
        except Failure as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    _, readelf, program, *_ = argv
    return listing_verdict([readelf, "-W", "-l", "-d", program], judge)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
