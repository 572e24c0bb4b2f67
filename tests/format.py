#!/usr/bin/env python3
"""Checks that the code is formatted as the project formats it.

    format.py cxx FILE...     clang-format, as .clang-format says, finds nothing to change
    format.py python ROOT     black, as pyproject.toml says, finds nothing to change in the
                              Python under ROOT, and flake8, as .flake8 says, finds nothing

Exits with 77, which CTest reports as skipped, when a tool is missing,
except in CI. Each tool's own report says what it would change, or what it
found where.
"""

import subprocess
import sys

from shared.harness import tools


def main(argv):
    if len(argv) < 2 or argv[0] not in ("cxx", "python"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    what, paths = argv[0], argv[1:]
    if what == "cxx":
        (clang_format,) = tools("clang-format")
        runs = [[clang_format, "--dry-run", "--Werror", *paths]]
        where = None
    else:
        black, flake8 = tools("black", "flake8")
        # Both read their settings from the root, and black leaves out what git ignores.
        runs = [[black, "--check", "--diff", "--quiet", "."], [flake8, "."]]
        where = paths[0]
    # Side by side, each one's report told whole, in turn.
    started = [
        subprocess.Popen(command, cwd=where, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        for command in runs
    ]
    failed = False
    for tool in started:
        said, _ = tool.communicate()
        sys.stdout.buffer.write(said)
        failed |= tool.returncode != 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
