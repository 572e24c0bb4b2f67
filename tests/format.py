#!/usr/bin/env python3
"""Checks that the sources are formatted as .clang-format says.

    format.py FILE...

Exits with 77, which CTest reports as skipped, when clang-format is missing,
except in CI.
"""

import shutil
import subprocess
import sys

from harness import skip


def main(files):
    clang_format = shutil.which("clang-format")
    if not clang_format:
        skip("clang-format not found")
    return 1 if subprocess.run([clang_format, "--dry-run", "--Werror", *files], check=False).returncode else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
