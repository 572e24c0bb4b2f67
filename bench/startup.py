#!/usr/bin/env python3
"""Measures what one whole run of game-menu costs, beside two yardsticks.

The subjects are game-menu, /bin/true, and a statically linked C program
that prints the same texts with stdio. Each runs once with the input "2".
For each, the benchmark reports two figures:
- the instructions executed, which valgrind's callgrind counts, so the
  figure does not depend on how busy the machine is;
- the peak resident memory, which GNU time measures.

When the libc++ and the deb builds exist, their programs are reported
beside the release one. The libc++ program is static, on LLVM's libc++.
The deb program is the Debian package's, linked dynamically. The
benchmark exits with status 1 when the release or the libc++ program
misses one of its targets.

A static program can be linked in two ways: as a plain static program, or
as a static PIE with packed relative relocations. Which one is cheaper
depends on the C library and the compiler's runtime: GCC 13 and later
register a plain static program's frames at its start. So the C program
is linked both ways, and the cheaper one here is the yardstick.
game-menu's source is compiled and linked both ways too, for each build
measured that links statically, by that build's compiler and with its
flags. The way that the build chose, which its image's kind tells, must be
the cheaper one here.

The C library's start-up scans the environment. Its cost grows with the
environment's size, and every subject pays it alike. So the targets are
set on what does not move with it:
- game-menu starts in fewer instructions than /bin/true, on libstdc++ and
  on libc++;
- the release program takes no more than a fixed allowance over the C
  yardstick, which is the C++ stream library's own start-up;
- each static program is linked the cheaper way.

Run it with valgrind and GNU time installed (Debian's valgrind and time).
"""

import argparse
import os
import pathlib
import shlex
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
INPUT = b"2\n"

MAX_INSTRUCTIONS_OVER_C = 60_000
MAX_PEAK_KIB = 1536
# The two ways to link a program statically, the C yardstick and game-menu
# alike, and the kind of ELF image that each makes (e_type): a plain
# executable, or a position-independent one.
STATIC_LINKS = {
    "static": (["-static"], 2),
    "static PIE": (["-static-pie", "-fPIE", "-Wl,-z,pack-relative-relocs"], 3),
}


def run_once(command, **options):
    """Runs `command` once with the input, its output dropped."""
    return subprocess.run(command, input=INPUT, stdout=subprocess.DEVNULL, check=True, **options)


def image_kind(program):
    """The kind of an ELF image, its e_type, which its header holds."""
    with open(program, "rb") as image:
        header = image.read(18)
    return int.from_bytes(header[16:18], "little" if header[5] == 1 else "big")


def cache_of(program):
    """{variable: value} of the CMake cache of the build tree of `program`."""
    cache = {}
    for line in (pathlib.Path(program).parent / "CMakeCache.txt").read_text().splitlines():
        name, typed, value = line.partition("=")
        if typed and not name.startswith(("#", "//")):
            cache[name.split(":", 1)[0]] = value
    return cache


def compile_both_ways(program, workdir):
    """game-menu's source compiled and linked both ways, by the compiler
    and with the flags of the build of `program`: {link: path}."""
    cache = cache_of(program)
    flags = " ".join(
        cache.get(name, "")
        for name in (
            "CMAKE_CXX_FLAGS",
            f"CMAKE_CXX_FLAGS_{cache.get('CMAKE_BUILD_TYPE', '').upper()}",
            "CMAKE_EXE_LINKER_FLAGS",
        )
    )
    built = {}
    for link, (options, _) in STATIC_LINKS.items():
        path = workdir / f"{pathlib.Path(program).parent.name}-{link.replace(' ', '-')}"
        subprocess.run(
            [cache["CMAKE_CXX_COMPILER"], *shlex.split(flags), "-std=c++17", *options]
            + ["-Wl,--gc-sections", "-o", path, ROOT / "src" / "main.cpp"],
            check=True,
        )
        built[link] = path
    return built


def instructions(program, workdir):
    out = workdir / "callgrind.out"
    run_once(
        ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", program],
        stderr=subprocess.DEVNULL,
    )
    for line in out.read_text().splitlines():
        if line.startswith("summary:"):
            return int(line.split()[1])
    sys.exit(f"no instruction count in {out}")


def peak_kib(program, workdir, gnu_time):
    out = workdir / "time.out"
    run_once([gnu_time, "--format=%M", f"--output={out}", program])
    return int(out.read_text().split()[-1])


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument(
        "--program",
        default=ROOT / "build" / "release" / "game-menu",
        type=pathlib.Path,
        help="the program to measure (default: the release build)",
    )
    parser.add_argument(
        "--libcxx",
        default=ROOT / "build" / "libcxx" / "game-menu",
        type=pathlib.Path,
        help="the libc++ build, reported when it exists (default: the libcxx preset's)",
    )
    parser.add_argument(
        "--dynamic",
        default=ROOT / "build" / "deb" / "game-menu",
        type=pathlib.Path,
        help="a dynamically linked build, reported when it exists (default: the deb preset's)",
    )
    parser.add_argument(
        "--cc", default=os.environ.get("CC", "cc"), help="C compiler for the baseline"
    )
    args = parser.parse_args()

    if not args.program.is_file():
        sys.exit(
            f"{args.program} does not exist: build it first (cmake --workflow --preset release)"
        )
    gnu_time = "/usr/bin/time"
    for tool in ("valgrind", gnu_time, args.cc):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing")

    with tempfile.TemporaryDirectory() as tmp:
        workdir = pathlib.Path(tmp)
        subjects = [("game-menu", args.program)]
        if args.libcxx.is_file():
            subjects.append(("game-menu on libc++", args.libcxx))
        if args.dynamic.is_file():
            subjects.append(("game-menu, dynamic", args.dynamic))
        subjects.append(("/bin/true", "/bin/true"))
        for link, (options, _) in STATIC_LINKS.items():
            baseline = workdir / f"baseline-{len(subjects)}"
            compiled = subprocess.run(
                [args.cc, "-O2", *options, "-o", baseline, ROOT / "bench" / "baseline.c"],
                stderr=subprocess.PIPE,
                text=True,
                check=False,
            )
            if compiled.returncode:
                print(f"the C yardstick is not linked as a {link} here: {compiled.stderr}")
                continue
            subjects.append((f"C stdio, {link}", baseline))
        figures = {
            name: (instructions(path, workdir), peak_kib(path, workdir, gnu_time))
            for name, path in subjects
        }
        # Each static build beside its source linked both ways: the way
        # that it chose, and what each way costs.
        links = {}
        for name, path in subjects[: subjects.index(("/bin/true", "/bin/true"))]:
            if cache_of(path).get("GAME_MENU_STATIC") == "ON":
                kinds = {kind: link for link, (_, kind) in STATIC_LINKS.items()}
                counts = {
                    link: instructions(built, workdir)
                    for link, built in compile_both_ways(path, workdir).items()
                }
                links[name] = kinds.get(image_kind(path)), counts

    for name, (chosen, counts) in links.items():
        ways = ", ".join(f"{link} {count:,}" for link, count in counts.items())
        print(f"{name}, its source linked both ways: {ways}; the build's is {chosen}")
    c_links = [name for name in figures if name.startswith("C stdio")]
    if not c_links:
        sys.exit("the C yardstick links in none of the ways")
    yardstick = min(c_links, key=lambda name: figures[name][0])
    c_count = figures[yardstick][0]
    print(f"one run with the input 2, in an environment of {len(os.environ)} variables")
    print(f"{'':<20} {'instructions':>13} {'over C':>10} {'peak memory':>14}")
    for name, (count, kib) in figures.items():
        mark = "  (the yardstick)" if name == yardstick else ""
        print(f"{name:<20} {count:>13,} {count - c_count:>+10,} {kib:>10,} KiB{mark}")
    print()

    # Each program's targets: (what, measured, at most); the release
    # program's allowance over the C yardstick is the C++ streams' own.
    fewer = figures["/bin/true"][0] - 1
    targets = {}
    for name in ("game-menu", "game-menu on libc++"):
        if name in figures:
            count, kib = figures[name]
            over = [("instructions over the C yardstick", count - c_count, MAX_INSTRUCTIONS_OVER_C)]
            targets[name] = [
                ("instructions (fewer than /bin/true's)", count, fewer),
                *(over if name == "game-menu" else []),
                ("peak memory in KiB", kib, MAX_PEAK_KIB),
            ]
            if name in links:
                chosen, counts = links[name]
                targets[name].append(
                    (
                        f"its link ({chosen}): the cheaper",
                        counts.get(chosen, max(counts.values()) + 1),
                        min(counts.values()),
                    )
                )
    missed = 0
    for name, checks in targets.items():
        print(f"{name:<38} {'measured':>10} {'at most':>10}")
        for label, value, limit in checks:
            verdict = "ok" if value <= limit else "MISSED"
            missed += value > limit
            print(f"  {label:<36} {value:>10,} {limit:>10,}   {verdict}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
