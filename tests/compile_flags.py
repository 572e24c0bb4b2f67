#!/usr/bin/env python3
"""Checks the lines that compile and link the program.

    compile_flags.py NINJA BUILD [README SOURCE]

NINJA is the build's ninja, and BUILD its tree. The lines are those that
`ninja -t commands game-menu` prints: every command that builds the
program, as the build runs it.

No line may tie the program to the processor of the machine that builds
it (-march=native, -mtune=native, -mcpu=native). Its bytes must not depend
on where it is built, nor its instructions on where it runs.

With README and SOURCE, the line that compiles SOURCE must hold the flags
that the README names for the Debian package's program, in its sentence
"compiled with `...`". Where a flag of the same kind comes after one of
them (an -O2 after -O3, -U_FORTIFY_SOURCE, -fno-stack-protector, -fno-PIE),
the last of its kind must be the README's.
"""

import os
import re
import shlex
import sys

from shared.failure import Failure
from shared.processes import run_tool
from shared.scripts import verdict

TARGET = "game-menu"
NAMED = re.compile(r"compiled with `([^`]+)`")
# A flag that makes the compiler pick the processor it runs on.
NATIVE = re.compile(r"-m(arch|tune|cpu)=native")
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


def commands_of(ninja, build):
    """The commands that build the program, each a list of its words."""
    said = run_tool([ninja, "-C", build, "-t", "commands", TARGET]).stdout
    commands = [shlex.split(line) for line in said.splitlines() if line.strip()]
    if not commands:
        raise Failure(f"ninja names no command that builds {TARGET} in {build}")
    return commands


def compiles(command, source, build):
    """Whether `command` compiles `source`: its words hold -c and the source."""
    return any(
        word == "-c" and os.path.normpath(os.path.join(build, path)) == source
        for word, path in zip(command, command[1:])
    )


def native_problems(commands):
    """Each flag of `commands` that picks the building machine's processor."""
    return [
        f"{word}\n  expected no flag that picks the processor of the machine that builds\n"
        f"  got      {word} in {' '.join(command)}"
        for command in commands
        for word in command
        if NATIVE.fullmatch(word)
    ]


def named_problems(flags, command):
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


def check(ninja, build, readme=None, source=None):
    commands = commands_of(ninja, build)
    problems = native_problems(commands)
    if readme:
        flags = named_flags(readme)
        source = os.path.normpath(os.path.abspath(source))
        compiling = [command for command in commands if compiles(command, source, build)]
        if not compiling:
            raise Failure(f"ninja names no command that compiles {source}")
        problems += named_problems(flags, compiling[0])
    if problems:
        raise Failure(f"the lines that build {TARGET}:\n" + "\n".join(problems))
    print(f"{len(commands)} lines build {TARGET}, none for this machine's processor alone")
    if readme:
        print(f"compiled with {' '.join(flags)}")


def main(argv):
    if len(argv) not in (2, 4):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return verdict(lambda: check(*argv))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
