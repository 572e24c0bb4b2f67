#!/usr/bin/env python3
"""Checks what a Linux program's image shows.

    elf_image.py hardening READELF PROGRAM
    elf_image.py static READELF PROGRAM --pie|--no-pie

hardening: the program is hardened as Debian's packages are: a
position-independent executable, its relocations read-only once made
(RELRO) and all made at the start (BIND_NOW). READELF is the toolchain's
readelf. (The stack protector guards only the functions that need it, so
whether the image calls it tells nothing of how it was built.)

static: a program linked statically is started without the dynamic
loader and takes no library: it has no INTERP segment and needs nothing.
Where the build made it a static PIE, as it does with GCC 13's runtime and
later, --pie, it is a position-independent executable, which the system
loads at a random address; else, --no-pie, a plain executable.
"""

import re
import sys

from shared.harness import listing_verdict

# What readelf -W -l -d shows of a hardened program, each a line of its own.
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


# What readelf -W -l -d shows of a static program, and of its kind.
DYNAMIC_LOADING = {
    "started by the dynamic loader": re.compile(r"^\s+INTERP\s"),
    "in need of a library": re.compile(r"\(NEEDED\)"),
}
KIND = {
    "--pie": ("a position-independent executable", re.compile(r"^Elf file type is DYN ")),
    "--no-pie": ("a plain executable", re.compile(r"^Elf file type is EXEC ")),
}


def static_of(kind):
    """The judge of a static program of `kind`, as KIND names it."""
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
            problems.append(f"the kind of the image\n  expected {what}\n  got      {kinds}")
        return problems, f"static, without the dynamic loader, and {what}"

    return judge


# How many words each command takes, itself among them.
WORDS = {"hardening": 3, "static": 4}


def main(argv):
    if not argv or WORDS.get(argv[0]) != len(argv) or argv[0] == "static" and argv[3] not in KIND:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    what, readelf, program, *kind = argv
    judge = hardening_of if what == "hardening" else static_of(*kind)
    return listing_verdict([readelf, "-W", "-l", "-d", program], judge)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
