#!/usr/bin/env python3
"""Measures what one whole run of game-menu costs, beside two yardsticks.

For game-menu, /bin/true and a statically linked C program that prints the
same texts with stdio, each run once with the input "2", it reports the
instructions executed (counted by valgrind's callgrind, so the figure does
not depend on how busy the machine is) and the peak resident memory (from
GNU time). It exits with status 1 when game-menu misses one of its targets.

The subjects run in the environment the script is given. The C library's
start-up scans it, at a cost that grows with its size and that all three
pay alike, so the ratios shift with it: compare figures taken in the same
environment.
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
INPUT = b"2\n"

MAX_INSTRUCTIONS_OVER_TRUE = 1.0
MAX_INSTRUCTIONS_OVER_C = 2.5
MAX_PEAK_KIB = 1536


def run(command, **options):
    return subprocess.run(command, input=INPUT, stdout=subprocess.DEVNULL, check=True, **options)


def instructions(program, workdir):
    out = workdir / "callgrind.out"
    run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", program], stderr=subprocess.DEVNULL)
    for line in out.read_text().splitlines():
        if line.startswith("summary:"):
            return int(line.split()[1])
    sys.exit(f"no instruction count in {out}")


def peak_kib(program, workdir, gnu_time):
    out = workdir / "time.out"
    run([gnu_time, "--format=%M", f"--output={out}", program])
    return int(out.read_text().split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=ROOT / "build" / "release" / "game-menu", type=pathlib.Path,
                        help="the program to measure (default: the release build)")
    parser.add_argument("--cc", default=os.environ.get("CC", "cc"), help="C compiler for the baseline")
    args = parser.parse_args()

    if not args.program.is_file():
        sys.exit(f"{args.program} does not exist: build it first (cmake --workflow --preset release)")
    gnu_time = "/usr/bin/time"
    for tool in ("valgrind", gnu_time, args.cc):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing")

    with tempfile.TemporaryDirectory() as tmp:
        workdir = pathlib.Path(tmp)
        baseline = workdir / "baseline"
        subprocess.run([args.cc, "-O2", "-static", "-o", baseline, ROOT / "bench" / "baseline.c"], check=True)

        subjects = [("game-menu", args.program), ("/bin/true", "/bin/true"), ("C stdio baseline", baseline)]
        figures = {name: (instructions(path, workdir), peak_kib(path, workdir, gnu_time)) for name, path in subjects}

    print(f"one run with the input 2, in an environment of {len(os.environ)} variables")
    print(f"{'':<20} {'instructions':>13} {'peak memory':>14}")
    for name, (count, kib) in figures.items():
        print(f"{name:<20} {count:>13,} {kib:>10,} KiB")
    print()

    menu_count, menu_kib = figures["game-menu"]
    checks = [
        ("instructions, game-menu / /bin/true", menu_count / figures["/bin/true"][0], MAX_INSTRUCTIONS_OVER_TRUE),
        ("instructions, game-menu / C baseline", menu_count / figures["C stdio baseline"][0], MAX_INSTRUCTIONS_OVER_C),
        ("peak memory of game-menu, MiB", menu_kib / 1024, MAX_PEAK_KIB / 1024),
    ]
    missed = 0
    for label, value, limit in checks:
        verdict = "ok" if value <= limit else "MISSED"
        missed += value > limit
        print(f"{label:<38} {value:6.2f}   target at most {limit:.2f}   {verdict}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
