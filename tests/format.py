#!/usr/bin/env python3
"""Checks that the code is formatted as the project formats it.

    format.py cxx FILE...     clang-format, as .clang-format says, finds nothing to change
    format.py python ROOT     black, as pyproject.toml says, finds nothing to change in the
                              Python under ROOT, and flake8, as .flake8 says, finds nothing
    format.py scripts ROOT    of the files that git tracks in the checkout ROOT, those that
                              start with #! are executable, and only those
    format.py widths ROOT     no line of a file that git tracks in the checkout ROOT is wider
                              than the project's width, or the file's own (WIDTHS)

Each tool's own report says what it would change, or what it found where.

A check exits with 77, which CTest reports as skipped, in three cases:
- a tool is missing, but for where CI is set;
- ROOT is no checkout of git's, as checkout.py says;
- a formatter is of another version than those that the project is
  formatted by (FORMATTED_BY). This holds where CI is set too. Where
  GAME_MENU_FORMATTERS is set, as the project's CI sets it, the check
  fails instead.
"""

import concurrent.futures
import pathlib
import re
import subprocess
import sys

from shared import checkout
from shared.deadline import TOOL_TIMEOUT, Deadline
from shared.failure import Failure
from shared.processes import c_locale, finished
from shared.scripts import verdict
from shared.tools import skip, tools

# The mode that git gives an executable file, and a plain one.
EXECUTABLE, PLAIN = "100755", "100644"
# The project's width, in characters, which black and clang-format hold as
# well; the width of a text whose convention is narrower: the .zip's
# README.txt, shown whole in a Windows console of 80 columns; and the files
# whose lines have no width: the presets' JSON, and of Markdown, a table's
# rows, each of which is one line.
WIDTH = 100
WIDTHS = {"packaging/windows-readme.txt": 75}
UNBOUNDED = {"CMakePresets.json"}


def tracked(root):
    """[(mode, path)] of the files that git's index tracks in the checkout
    `root`, where it is one (checkout.py)."""
    (git,) = tools("git")
    return checkout.tracked(git, root)


def check_scripts(root):
    """Every tracked file that starts with #! is executable in git's index,
    which a clone and the source package give it, and every other one is not."""
    problems = []
    for mode, path in tracked(root):
        if mode not in (EXECUTABLE, PLAIN):
            continue
        with open(pathlib.Path(root) / path, "rb") as file:
            script = file.read(2) == b"#!"
        wanted = EXECUTABLE if script else PLAIN
        if mode != wanted:
            what = "starts with #!" if script else "does not start with #!"
            problems.append(f"{path}, which {what}\n  expected {wanted}\n  got      {mode}")
    if problems:
        raise Failure("the modes of the tracked files:\n" + "\n".join(problems))


def check_widths(root):
    """No line of a tracked text is wider than WIDTH, or the file's own width
    in WIDTHS, but for the lines that have none."""
    problems = []
    for _, path in tracked(root):
        if path in UNBOUNDED:
            continue
        width = WIDTHS.get(path, WIDTH)
        text = (pathlib.Path(root) / path).read_text(encoding="utf-8")
        for number, line in enumerate(text.splitlines(), 1):
            table_row = path.endswith(".md") and line.startswith("|")
            if len(line) > width and not table_row:
                problems.append(
                    f"{path}:{number}\n  expected at most {width} characters\n"
                    f"  got      {len(line)}: {line}"
                )
    if problems:
        raise Failure("the widths of the tracked texts:\n" + "\n".join(problems))


# The versions of the formatters that the project is formatted by, Debian
# 12's and 13's, by the number that each keeps its style by (black changes
# its stable style once a year, in its first release of the year, which
# the number names): another's taste may differ, and is no fault of the
# project's. And how each says its version, as black 23 to 26 and
# clang-format 14 to 21 say it: "black, 23.1.0 (compiled: no)" and
# "Debian clang-format version 14.0.6".
FORMATTED_BY = {"black": ("23", "25"), "clang-format": ("14", "19")}
VERSION = {
    "black": re.compile(r"^black, (([0-9]+)\.\S+)"),
    "clang-format": re.compile(r"clang-format version (([0-9]+)\.\S+)"),
}
# What says that the formatters here are those, as the project's CI sets it.
FORMATTERS_TOLD = "GAME_MENU_FORMATTERS"


def formatted_by(name, path):
    """Ends the check where the formatter `name`, at `path`, is of another
    version than those that the project is formatted by: skipped, where CI
    is set too, but for where FORMATTERS_TOLD is set."""
    said = finished([path, "--version"], capture_output=True, text=True, env=c_locale()).stdout
    found = VERSION[name].search(said)
    if not found or found[2] not in FORMATTED_BY[name]:
        version = f"{name} {found[1]}" if found else f"{name} of a version that it does not say"
        ours = " and ".join(f"{name} {number}" for number in FORMATTED_BY[name])
        skip(f"{version} found, and the project is formatted by {ours}", unless=FORMATTERS_TOLD)


def main(argv):
    if len(argv) < 2 or argv[0] not in ("cxx", "python", "scripts", "widths"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    what, paths = argv[0], argv[1:]
    if what == "scripts":
        return verdict(lambda: check_scripts(paths[0]))
    if what == "widths":
        return verdict(lambda: check_widths(paths[0]))
    if what == "cxx":
        (clang_format,) = tools("clang-format")
        formatted_by("clang-format", clang_format)
        runs = [[clang_format, "--dry-run", "--Werror", *paths]]
        where = None
    else:
        black, flake8 = tools("black", "flake8")
        formatted_by("black", black)
        # The project's own Python, not that of a build tree in the source,
        # which holds the tests' copies of it; both tools read their
        # settings from the root.
        where = paths[0]
        scripts = [path for path in checkout.project_files(where) if path.endswith(".py")]
        runs = [[black, "--check", "--diff", "--quiet", "--", *scripts], [flake8, "--", *scripts]]
    return verdict(lambda: check_format(runs, where))


def check_format(runs, where):
    """Runs the tools of `runs` side by side, within one deadline, and tells
    each one's report whole, in turn; fails where one finds anything."""
    deadline = Deadline.loaded(TOOL_TIMEOUT)

    def report(command):
        return finished(
            command, deadline, cwd=where, stdout=subprocess.PIPE, stderr=subprocess.STDOUT
        )

    with concurrent.futures.ThreadPoolExecutor(len(runs)) as pool:
        results = list(pool.map(report, runs))
    for result in results:
        sys.stdout.buffer.write(result.stdout)
    failed = [pathlib.Path(result.args[0]).name for result in results if result.returncode]
    if failed:
        raise Failure(f"{' and '.join(failed)} found what the report above says")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
