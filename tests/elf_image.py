#!/usr/bin/env python3
"""Checks what a Linux program's image shows.

    elf_image.py imports NM PROGRAM
    elf_image.py hardening READELF PROGRAM
    elf_image.py static READELF PROGRAM --pie|--no-pie

imports: a dynamically linked program takes nothing from its libraries
beyond what it needs, judged by what each asks: the stream operations,
narrow or wide, and the C library's streams on the standard ones, the C
library's start-up and exit, and the compiler's runtime helpers; and what
is the program's own business, its memory, its exceptions and the
containers' templates. NM is the toolchain's nm, whose -D --undefined-only
-C lists the symbols that the program takes from the libraries it is
linked with. Each must be of a kind that ALLOWED names; any other fails,
named: a variable of the environment or the clock read, a sleep, a
signal's handler, a question to the terminal or a change of its settings,
a descriptor's flags or its close, a file opened, a locale set or named, a
string, a write that is no stream's. What a change that breaks nothing
brings in (a flush, std::endl, std::exit, the classic locale imbued, a
failed read caught as an exception, the answers held in a std::map, an
answer written with fputs, the output written through std::wcout) is of
those kinds too.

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

# The characters of a stream, narrow or wide, and its traits.
CHARACTERS = r"<(char|wchar_t), std::char_traits<(char|wchar_t)> >"
# A stream, by either name that nm -C gives it.
STREAM = rf"std::w?(istream|ostream|iostream|basic_(istream|ostream|iostream){CHARACTERS})"
# nm -C writes a function template with its return type first: a member
# template of a stream, such as the insertion and the extraction of a number
# (_M_insert<unsigned long>, _M_extract<long long>), returns the stream.
RETURNS_STREAM = rf"(?:{STREAM}& )?"
# Each a pattern that a whole name must match.
ALLOWED = {
    # The streams' own members, narrow and wide, whatever form nm -C writes
    # them in, and the functions on them, such as the insertion of a text,
    # std::endl, std::flush and std::ws; the ctype facet that widens
    # std::endl's line end; and the classic locale, kept and let go.
    "the stream operations": (
        rf"{RETURNS_STREAM}std::w?(istream|ostream|iostream|ios_base)::.*",
        rf"{RETURNS_STREAM}std::basic_(ios|istream|ostream|iostream){CHARACTERS}::.*",
        rf"std::basic_(istream|ostream){CHARACTERS}& std::.*",
        r"std::ctype<(char|wchar_t)>::.*",
        r"std::locale::(classic\(\)|~locale\(\)|locale\(std::locale const&\))",
        # What the streams' header makes every program call from GCC 13 on,
        # so that the standard streams are set up before it uses them.
        r"std::ios_base_library_init\(\)",
    ),
    # The C library's own streams on the standard ones: their writes and
    # reads, not an open of another.
    "the C library's standard streams": (
        "std(in|out)",
        "fwrite",
        "fputs",
        "fputc",
        "putc",
        "putchar",
        "puts",
        "fflush",
        "fgetc",
        "getc",
        "getchar",
        "ungetc",
    ),
    "the C library's start-up and exit": (
        "__libc_start_main",
        "__cxa_atexit",
        "__cxa_finalize",
        "exit",
        # The length of a text that the stream writes, narrow or wide.
        "strlen",
        "wcslen",
    ),
    "the program's own memory": (
        r"operator (new|delete)(\[\])?\(.*\)",
        "malloc",
        "calloc",
        "realloc",
        "free",
    ),
    "the program's own exceptions": (
        r"__cxa_(allocate_exception|free_exception|throw|rethrow|begin_catch|end_catch)",
        "__cxa_get_exception_ptr",
        r"(typeinfo|typeinfo name|vtable) for (std|__cxxabiv1)::.*",
        r"std::(exception|bad_alloc|bad_cast|ios_base::failure)::.*",
        r"std::terminate\(\)",
    ),
    # The members that the containers' templates leave to the library, and
    # what they throw.
    "the containers' templates": (
        r"std::_Rb_tree_(increment|decrement|insert_and_rebalance|rebalance_for_erase)\(.*\)",
        r"std::__detail::_List_node_base::.*",
        r"std::__throw_(length_error|out_of_range|out_of_range_fmt|bad_alloc|logic_error)\(.*\)",
        r"std::__throw_bad_array_new_length\(\)",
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
# "  U name@VERSION", or "w name" for a weak one. What nm and readelf print
# is read as binutils 2.40 and 2.44 print it, Debian 12's and 13's.
UNDEFINED = re.compile(r"^\s+[Uvw] (?P<name>.+?)(@\S+)?$")


def problems_of(listing):
    """What the program takes that it may not, and what it takes."""
    names = [match["name"] for match in map(UNDEFINED.match, listing.splitlines()) if match]
    if not names:
        return ["takes nothing from a library: it is no dynamically linked program"], ""
    problems = [
        f"takes from its libraries what it may not: {name}"
        for name in names
        if not ALLOWED_NAME.fullmatch(name)
    ]
    return problems, f"takes {len(names)} symbols from its libraries, each one allowed"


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
WORDS = {"imports": 3, "hardening": 3, "static": 4}


def main(argv):
    if not argv or WORDS.get(argv[0]) != len(argv) or argv[0] == "static" and argv[3] not in KIND:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    what, tool, program, *kind = argv
    if what == "imports":
        return listing_verdict([tool, "-D", "--undefined-only", "-C", program], problems_of)
    judge = hardening_of if what == "hardening" else static_of(*kind)
    return listing_verdict([tool, "-W", "-l", "-d", program], judge)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
