#!/usr/bin/env python3
"""Checks what a Linux program's image shows.

    elf_image.py hardening READELF PROGRAM
    elf_image.py static READELF PROGRAM

READELF is the toolchain's readelf.

hardening: the program is hardened as Debian's packages are. It is a
position-independent executable. Its relocations are read-only once made
(RELRO), and all are made at the start (BIND_NOW). The stack protector
guards only the functions that need it. So whether the image calls it
tells nothing of how it was built, and this does not look.

static: a program linked statically starts without the dynamic loader and
takes no library. It has no INTERP segment and needs nothing. It is a
static position-independent executable or a plain one. The build chooses
the kind by the GCC runtime that the link takes, as the README says. That
choice is judged by measure, in bench/startup.py: the kind chosen must be
the cheaper one to start.
"""

import re
import sys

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
KINDS = {
    "a position-independent executable": re.compile(r"^Elf file type is DYN "),
    "a plain executable": re.compile(r"^Elf file type is EXEC "),
}


def static_of(listing):
    """A static program needs neither the dynamic loader nor a library, and
    is an executable of either kind. Which kind the build links is judged by
    measure, in bench/startup.py, not here."""
    lines = listing.splitlines()
    problems = [
        f"a static program, yet {said}"
        for said, found in DYNAMIC_LOADING.items()
        if any(found.search(text) for text in lines)
    ]
    kind = next((what for what, line in KINDS.items() if any(map(line.search, lines))), None)
    if kind is None:
        kinds = [text for text in lines if text.startswith("Elf file type")]
        problems.append(
            f"the kind of the image\n  expected {' or '.join(KINDS)}\n  got      {kinds}"
        )
    return problems, f"static, without the dynamic loader: {kind}"


def main(argv):
    judges = {"hardening": hardening_of, "static": static_of}
    if len(argv) != 3 or argv[0] not in judges:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    what, readelf, program = argv
    judge = judges[what]
    return listing_verdict([readelf, "-W", "-l", "-d", program], judge)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
