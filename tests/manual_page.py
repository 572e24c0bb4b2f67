#!/usr/bin/env python3
"""Checks that the manual page lints clean and reads right at every width.

    manual_page.py PAGE CHANGELOG

PAGE is the built page, not compressed. Its version must be that of the
newest entry of CHANGELOG, the release's. mandoc must find nothing to warn
about. Both man (groff) and mandoc must render it at every width from 40
to 120 columns, and each rendering must meet these:
- no warning;
- no line wider than the width;
- the prompt, every answer and the signal's name whole on one line;
- a footer whose source and date stand apart.

It exits with 77, which CTest reports as skipped, when man or mandoc is
missing, but for where CI is set.
"""

import concurrent.futures
import os
import re
import shlex
import sys

from shared.contract import ANSWERS, PROMPT
from shared.failure import Failure
from shared.processes import finished
from shared.scripts import verdict
from shared.tools import tools
from shared.machine import processors
from shared.release import check_version

WIDTHS = range(40, 121)
# What must stand whole on one line: the prompt in its quotes, every answer,
# and the signal's name.
WHOLE = [
    f"“{PROMPT.decode()}”",
    *(answer.decode().rstrip("\n") for answer in ANSWERS.values()),
    "SIGPIPE",
]
# Bold and underlined letters come out as overstrikes: a letter, a backspace.
OVERSTRIKE = re.compile(".\b")
# mandoc writes the unbreakable blank as a no-break space.
NO_BREAK_SPACE = "\u00a0"
# Rendered in UTF-8, as a user's terminal shows it.
ENVIRONMENT = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8"}


def renderers(man, mandoc, page):
    yield "man", lambda width: ([man, "-l", page], {"MANWIDTH": str(width)})
    yield "mandoc", lambda width: ([mandoc, "-T", "utf8", "-O", f"width={width}", page], {})


def footer_words(page):
    """The source and the date that .TH gives, which the footer shows."""
    with open(page, encoding="utf-8") as source:
        for line in source:
            if line.startswith(".TH "):
                _, _, _, date, origin, *_ = shlex.split(line)
                return origin, date
    raise SystemExit(f"{page}: no .TH line")


def problems_at(text, width, origin, date):
    lines = OVERSTRIKE.sub("", text).replace(NO_BREAK_SPACE, " ").splitlines()
    found = [f"{len(line)} columns: {line!r}" for line in lines if len(line) > width]
    found += [
        f"{whole!r} is not whole on one line"
        for whole in WHOLE
        if not any(whole in line for line in lines)
    ]
    footer = [line for line in lines if line.strip()][-1].split()
    if origin not in footer or date not in footer:
        found.append(
            f"footer lacks {origin!r} and {date!r} as words of their own: {' '.join(footer)!r}"
        )
    return found


def check(page, changelog):
    man, mandoc = tools("man", "mandoc")
    failures = []
    origin, date = footer_words(page)
    try:
        check_version("the manual page", origin, changelog)
    except Failure as failure:
        failures.append(str(failure))
    lint = finished([mandoc, "-T", "lint", page], capture_output=True, text=True)
    if lint.returncode or lint.stdout or lint.stderr:
        failures.append(f"mandoc -T lint:\n{lint.stdout}{lint.stderr}")

    def render(name, command_at, width):
        command, extra = command_at(width)
        result = finished(command, capture_output=True, text=True, env={**ENVIRONMENT, **extra})
        found = problems_at(result.stdout, width, origin, date)
        if result.returncode or result.stderr:
            found.append(f"status {result.returncode}, standard error {result.stderr!r}")
        return [f"{name} at {width} columns: {problem}" for problem in found]

    # Each rendering is a process of its own; they are made side by side.
    renderings = [
        (name, at, width) for name, at in renderers(man, mandoc, page) for width in WIDTHS
    ]
    with concurrent.futures.ThreadPoolExecutor(processors()) as pool:
        for found in pool.map(lambda rendering: render(*rendering), renderings):
            failures += found
    if failures:
        raise Failure("\n".join(failures))
    print(
        f"lints clean and reads right at {WIDTHS.start} to {WIDTHS.stop - 1} columns "
        "in man and mandoc"
    )


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return verdict(lambda: check(*argv))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
