#!/usr/bin/env python3
"""Checks that the build compiles the program with the flags that the README
names for the Debian package's program, none of them undone.

    compile_flags.py README COMPILE_COMMANDS SOURCE

README is the project's README.md, whose sentence "compiled with `...`"
names the flags; COMPILE_COMMANDS the build's compile_commands.json, and
SOURCE the file whose command is checked. Each flag that the README names
must be in the command, and where a flag of the same kind comes after it
(an -O2 after -O3, -U_FORTIFY_SOURCE, -fno-stack-protector, -fno-PIE),
the last of its kind must be the README's.
"""

import json
import re
import shlex
import sys

from shared.failure import Failure
from shared.scripts import verdict

NAMED = re.compile(r"compiled with `([^`]+)`")
# Flags of one kind, each of which undoes the others: the last one counts.
KINDS = {
    "the optimisation": re.compile(r"-O.*"),
    "fortify": re.compile(r"-[DU]_FORTIFY_SOURCE(=.*)?"),
    "the stack protector": re.compile(r"-f(no-)?stack-protector(-.*)?"),
    "position independence": re.compile(r"-f(no-)?(pie|PIE|pic|PIC)"),
}


def named_flags(readme):
    with open(readme, encoding="utf-8") as text:
        found = NAMED.search(text.read())
    if not found:
        raise Failure(f"{readme} names no flags that the program is compiled with")
    return found[1].split()


def command_of(compile_commands, source):
    with open(compile_commands, encoding="utf-8") as listing:
        for entry in json.load(listing):
            if entry["file"] == source:
                return entry.get("arguments") or shlex.split(entry["command"])
    raise Failure(f"{compile_commands} has no command for {source}")


def problems_of(flags, command):
    """What the command lacks of `flags`, or undoes of them."""
    problems = []
    for flag in flags:
        kind = next((name for name, pattern in KINDS.items() if pattern.fullmatch(flag)), None)
        if kind is None:
            if flag not in command:
                problems.append(f"{flag}\n  expected in the command\n  got      none")
            continue
        last = [word for word in command if KINDS[kind].fullmatch(word)][-1:]
        if last != [flag]:
            problems.append(
                f"{kind}, the last flag of its kind\n  expected {flag}\n"
                f"  got      {last[0] if last else 'none'}"
            )
    return problems


def check(readme, compile_commands, source):
    flags = named_flags(readme)
    command = command_of(compile_commands, source)
    problems = problems_of(flags, command)
    if problems:
        raise Failure(f"the command that compiles {source}:\n" + "\n".join(problems))
    print(f"compiled with {' '.join(flags)}")


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return verdict(lambda: check(*argv))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
