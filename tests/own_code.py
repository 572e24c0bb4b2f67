#!/usr/bin/env python3
"""Checks that the program's own code asks nothing of the system beyond its
standard streams. It judges what the code asks, the same on every target.

    own_code.py NM OBJECTS...

NM is the toolchain's nm. OBJECTS are the program's own, the object of
every source file that the target builds, as CMake lists them. They are
separated by semicolons: add_test does not split $<TARGET_OBJECTS>.

What the program's own code asks is what its objects leave to the
libraries that the program is linked with: the symbols that nm -P -C
lists as undefined in one object and defined in none. What the runtime
that the link adds asks for itself is not read.

Each symbol must be of a kind that ALLOWED names:
- the streams' operations, narrow or wide;
- the C library's streams on the standard ones, whatever their buffering;
- the text written to a standard stream, whatever writes it, and the
  locale set, whose effects the runs judge;
- an assertion, whose abort the runs would show;
- the start-up and the exit;
- the program's own memory, texts, containers and exceptions;
- the compiler's helpers, the sanitizers' among them.
Any other fails, and is named. Such are a variable of the environment
read, the clock read, a pause, a handler of a signal or of the console's
Ctrl-C installed, a file opened (one beside the program among them), and a
question to the system, the terminal or Windows.

An object of link-time optimisation is read as nm reads it, through the
compiler's plugin. On 32-bit Windows its names then keep the target's
leading underscore, which -C does not take off. There the underscore is
taken off every name, and c++filt demangles the C++ ones.
"""

import re
import sys

from shared.failure import Failure
from shared.processes import run_tool
from shared.scripts import verdict
from shared.tools import tools

# What nm -C writes of the C++ libraries' inline namespaces, libc++'s
# std::__1 and libstdc++'s strings' std::__cxx11, which are taken out, so
# that one pattern names each thing of either library.
INLINE_NAMESPACES = re.compile(r"\b(__1|__cxx11)::")
# How a Windows object names a function of a DLL that it imports as one,
# and the size of the arguments that a function of Windows' own calling
# convention ends its name with ("_imp__Sleep@4"), which are taken out too.
DLL_IMPORT, STDCALL = re.compile(r"^_?_imp__"), re.compile(r"@[0-9]+$")
# The characters of a stream, narrow or wide, and its traits.
CHARACTERS = r"<(char|wchar_t), std::char_traits<(char|wchar_t)> >"
# A stream, by either name that nm -C gives it.
STREAM = rf"std::w?(istream|ostream|iostream|basic_(istream|ostream|iostream){CHARACTERS})"
# nm -C writes a function template with its return type first: a member
# template of a stream, such as the insertion and the extraction of a number
# (_M_insert<unsigned long>, _M_extract<long long>), returns the stream.
RETURNS_STREAM = rf"(?:{STREAM}& )?"
# Each a pattern that a whole name must match, by what it asks.
ALLOWED = {
    # The standard streams and their own members, narrow and wide, whatever
    # form nm -C writes them in, and the functions on them, such as the
    # insertion of a text, std::endl, std::flush and std::ws; the ctype
    # facet that widens std::endl's line end; and the classic locale, kept,
    # looked into and let go, as libc++'s insertion of a text does.
    "the stream operations": (
        r"std::w?(cin|cout)",
        rf"{RETURNS_STREAM}std::w?(istream|ostream|iostream|ios_base)::.*",
        rf"{RETURNS_STREAM}std::basic_(ios|istream|ostream|iostream){CHARACTERS}::.*",
        rf"std::basic_(istream|ostream){CHARACTERS}& std::.*",
        r"std::ctype<(char|wchar_t)>::.*",
        r"std::locale::(classic\(\)|~locale\(\)|locale\(std::locale const&\))",
        r"std::locale::operator=\(std::locale const&\)",
        r"std::locale::(use_facet\(std::locale::id&\) const|id)",
        # What the streams' header makes every program call from GCC 13 on,
        # so that the standard streams are set up before it uses them.
        r"std::ios_base_library_init\(\)",
    ),
    # The C library's own streams on the standard ones, whatever their
    # buffering: their writes, reads and flushes, and whether one is a
    # terminal, which the library asks itself; not an open of another.
    # Windows' C runtime finds them through a function (__acrt_iob_func,
    # __iob_func) or its table (_iob), and keeps whether one translates its
    # line ends as a mode of the process's own, whose output the checks of
    # a run judge.
    "the C library's standard streams": (
        "std(in|out)",
        "__acrt_iob_func",
        "__iob_func",
        "_iob",
        "fwrite",
        "fputs",
        "fputc",
        "putc",
        "putchar",
        "puts",
        "fflush",
        "_flushall",
        "fgetc",
        "getc",
        "getchar",
        "ungetc",
        "setvbuf",
        "_?isatty",
        "_?fileno",
        "_setmode",
    ),
    # How the start-up calls the program's static constructors and has
    # their destructors called at the exit, and the exit itself.
    # The C library's formatted output and the system's own writes, whose
    # text the runs judge, whatever writes it.
    "the text that the program writes": (
        r"(__)?v?f?printf(_chk)?",
        r"__mingw_v?f?printf",
        r"_?write",
        "GetStdHandle",
        "WriteFile",
        "WriteConsole[AW]",
    ),
    # A locale made and set for the whole program, by the C library or by
    # C++'s, whose effect on the answers the locale checks judge, natively
    # and under wine.
    "a locale set": (
        r"_?w?setlocale",
        r"std::locale::(locale|global)\(.*\)",
    ),
    # An assertion, whose abort the runs of every input would show.
    "an assertion": (
        r"__assert(_fail|_perror_fail|_rtn)?",
        r"_w?assert",
        "abort",
    ),
    "the start-up and the exit": (
        "__main",
        "atexit",
        "__cxa_atexit",
        "__cxa_finalize",
        "__dso_handle",
        "exit",
    ),
    "the program's own memory and texts": (
        r"operator (new|delete)(\[\])?\(.*\)",
        "malloc",
        "calloc",
        "realloc",
        "free",
        r"w?mem(chr|cmp|cpy|move|set)",
        r"__(memcpy|memmove|memset)_chk",
        r"(str|wcs)len",
        r"std::basic_string<(char|wchar_t), std::char_traits<\w+>, std::allocator<\w+> >::.*",
        # What an unoptimised build leaves of a string's allocator.
        r"std::(allocator|__new_allocator)<(char|wchar_t)>::.*",
        r"__gnu_cxx::new_allocator<(char|wchar_t)>::.*",
        r"std::__basic_string_common<true>::.*",
    ),
    "the program's own exceptions": (
        r"__cxa_(allocate_exception|free_exception|throw|rethrow|begin_catch|end_catch)",
        "__cxa_get_exception_ptr",
        # A static local's guard, which makes its construction happen once.
        r"__cxa_guard_(acquire|release|abort)",
        r"(typeinfo|typeinfo name|vtable) for (std|__cxxabiv1)::.*",
        r"std::(exception|bad_alloc|bad_cast|logic_error|length_error|out_of_range)::.*",
        r"std::ios_base::failure(\[abi:cxx11\])?::.*",
        r"std::terminate\(\)",
        r"__gxx_personality_(v0|sj0)",
        r"_Unwind_(Resume|SjLj_Register|SjLj_Unregister|SjLj_Resume)",
    ),
    # The members that the containers' templates leave to the library, and
    # what they throw.
    "the program's own containers": (
        r"std::_Rb_tree_(increment|decrement|insert_and_rebalance|rebalance_for_erase)\(.*\)",
        r"std::__detail::_List_node_base::.*",
        r"std::__throw_(length_error|out_of_range|out_of_range_fmt|bad_alloc|logic_error)\(.*\)",
        r"std::__throw_(bad_array_new_length|bad_cast)\(\)",
    ),
    # What the compiler calls or reads of its own: the position-independent
    # code's table, the stack protector's guard, the stack's probe on
    # Windows, and the sanitizers' runtimes, which the dev build's checks
    # call.
    "the compiler's helpers": (
        "_GLOBAL_OFFSET_TABLE_",
        r"__stack_chk_(fail|fail_local|guard)",
        r"_{2,3}chkstk_ms",
        r"__(asan|ubsan)_\w+",
    ),
}
ALLOWED_NAME = re.compile(
    "|".join(f"(?:{pattern})" for patterns in ALLOWED.values() for pattern in patterns)
)
# A symbol of an object as nm -P writes it: its name, its type, and its
# value and size, where given (GNU nm writes blanks for an undefined one,
# llvm-nm "0 0"); the names of the objects stand on lines of their own,
# which end with a colon. An undefined symbol is of the type U, or w or v
# where it is weak.
SYMBOL = re.compile(r"^(?P<name>.*?\S) (?P<type>[A-Za-z?])(?: +[0-9a-f-]+){0,2} *$")
UNDEFINED = {"U", "w", "v"}


# A C++ name, mangled, behind the underscore that 32-bit Windows puts before
# every name. nm -C takes that underscore off before it demangles a name of
# a compiled object, but not one of a link-time optimisation's object,
# which it reads through the compiler's plugin.
PREFIXED_MANGLED = re.compile(r"^__Z")


def unprefixed(names):
    """`names`, each without the target's leading underscore, the C++ ones
    demangled, as nm -C gives them of a compiled object."""
    names = [name[1:] if name.startswith("_") else name for name in names]
    mangled = [name for name in names if name.startswith("_Z")]
    if not mangled:
        return names
    (cxxfilt,) = tools("c++filt")
    demangled = dict(zip(mangled, run_tool([cxxfilt, *mangled]).stdout.splitlines()))
    return sorted(demangled.get(name, name) for name in names)


def asked(name):
    """A symbol's name as the patterns take it."""
    return STDCALL.sub("", DLL_IMPORT.sub("", INLINE_NAMESPACES.sub("", name)))


def asked_of_libraries(listing):
    """The names that the objects of nm's `listing` leave undefined, but for
    those that another of them defines."""
    found = filter(None, map(SYMBOL.match, listing.splitlines()))
    symbols = [(match["name"], match["type"]) for match in found]
    undefined = {name for name, kind in symbols if kind in UNDEFINED}
    return sorted(undefined - {name for name, kind in symbols if kind not in UNDEFINED})


def check(nm, objects):
    names = asked_of_libraries(run_tool([nm, "-P", "-C", *objects]).stdout)
    if any(map(PREFIXED_MANGLED.match, names)):
        names = unprefixed(names)
    if not names:
        raise Failure(f"{' '.join(objects)}: asks nothing of a library: its symbols were not read")
    refused = [name for name in names if not ALLOWED_NAME.fullmatch(asked(name))]
    if refused:
        raise Failure(
            "what the program's own code asks of its libraries\n"
            "  expected only what its streams, its start and exit, its memory and its\n"
            "           exceptions need\n" + "\n".join(f"  got      {name}" for name in refused)
        )
    print(f"its own code asks {len(names)} things of its libraries, each one allowed")


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    nm, *listed = argv
    objects = [path for paths in listed for path in paths.split(";") if path]
    return verdict(lambda: check(nm, objects))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
