#!/usr/bin/env python3
"""Runs game-menu as a separate process and checks what it does.

    driver.py list TABLE                 print the names of the table's cases, each with
                                         the most seconds that it may take
    driver.py tool-seconds               print the most seconds that a tool run by a
                                         script may take
    driver.py checks [--describe]        print each check: label, name, needs, tools, the
                                         files of the system that its tools read, the
                                         variables it takes from the build, and the
                                         processes and the most seconds it takes; with
                                         --describe, what it checks as well
    driver.py answers [--crlf] [--emulated] [--tree TREE [--preset PRESET]] -- COMMAND...
    driver.py case TABLE NAME [--crlf] [--emulated] -- COMMAND...
    driver.py CHECK [--crlf] [--emulated] -- COMMAND...

COMMAND starts the program, with an emulator in front of it if need be.
Its last word is the program. Two options tell facts of the build, which
knows them:
- --crlf expects CR LF line ends, as on a platform whose text output
  translates them;
- --emulated says that the words before the program start the build's
  emulator, which is wine.

Every other test of the program waits for `answers`. It checks that the
program is there and answers 2 in time. Where the program is not there,
it names the command that builds it, quoted for a shell: by the build
preset PRESET, or else by the build tree TREE (by default the program's
folder).

CHECK is one of the checks that `driver.py checks` lists: the checks of
the modules of checks/. Each says what it needs of the build in the words
of NEEDS. This module holds their registry, the command line and the
cases.
"""

import argparse
import ast
import functools
import importlib
import inspect
import os
import pathlib
import pkgutil
import re
import shlex
import sys
import textwrap

import checks
from shared.contract import ANSWERS, Expect
from shared.conversation import run_and_check
from shared.deadline import TIMEOUT, TOOL_TIMEOUT, Deadline, most
from shared.failure import Failure
from shared.emulator import run_under_emulator
from shared.listings import listed
from shared.processes import split_command
from shared.scripts import verdict
from shared.tools import skip, tools

CASE_LINE = re.compile(r'^(?P<name>[a-z0-9-]+)\s+(?P<input>"(?:[^"\\]|\\.)*")\s+(?P<answer>\S+)$')


def read_table(path):
    """Returns {name: (input bytes, answer key)} in the table's order."""
    cases = {}
    with open(path, encoding="ascii") as table:
        for number, line in enumerate(table, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            match = CASE_LINE.match(line)
            where = f"{path}:{number}"
            if not match:
                raise Failure(f"{where}: not a case line: {line}")
            name, answer = match["name"], match["answer"]
            if name in cases:
                raise Failure(f"{where}: case {name} is there twice")
            if answer not in ANSWERS:
                raise Failure(f"{where}: unknown answer {answer}")
            cases[name] = (ast.literal_eval("b" + match["input"]), answer)
    return cases


def run_case(table, name, command, expect, deadline):
    cases = read_table(table)
    if name not in cases:
        raise Failure(f"no case {name} in {table}")
    data, answer = cases[name]
    run_and_check(command, expect.output(answer), deadline, data=data)


def answers(command, expect, deadline, tree=None, preset=None):
    """The program is there, and answers 2 within the deadline; where it is
    not, the failure names the command that builds it, as a shell takes it:
    by `preset`, the build preset, where given, or else by `tree`, the
    build tree, by default the program's folder."""
    program = pathlib.Path(command[-1])
    if not program.is_file():
        where = ["--preset", preset] if preset else [str(tree or program.parent)]
        build = shlex.join(["cmake", "--build", *where])
        raise Failure(f"{program} is not there: build the program first ({build})")
    run_and_check(command, expect.output("2"), deadline, data=b"2\n")


# What a check can need of the build. These are the words' one definition;
# tests/CMakeLists.txt says which of them a build meets.
NEEDS = {
    "native": "a program that runs as a process of this system, not under an emulator",
    "unsanitized": "a native program without sanitizers, whose runtime makes system calls "
    "of its own",
    "dynamic-unsanitized": "an unsanitized program linked dynamically, as Debian packages it, "
    "which valgrind's memcheck can run",
    "windows": "a Windows program under its emulator",
    "wide": "the native, unsanitized program of the release preset or of a build without a "
    "preset, where a run costs the least, which the widest sweeps of inputs take",
}


@functools.lru_cache(maxsize=None)
def registry():
    """Every check of the modules of checks/, by name, each module's in its
    order, the modules in the order of their names; imported once asked
    for, since a case, which most tests are, needs none of them, and the
    import costs it more than its run."""
    found = {}
    for module in pkgutil.iter_modules(checks.__path__):
        labelled = importlib.import_module(f"checks.{module.name}")
        for value in vars(labelled).values():
            entry = getattr(value, "check", None)
            if not isinstance(entry, checks.Check) or entry.label != module.name:
                continue
            unknown = set(entry.needs) - set(NEEDS)
            if unknown:
                raise ValueError(f"check {entry.name} needs {', '.join(sorted(unknown))}")
            if entry.name in found:
                raise ValueError(f"two checks are named {entry.name}")
            found[entry.name] = entry
    return found


# What the driver does besides running a check.
COMMANDS = ("list", "tool-seconds", "checks", "answers", "case")


class Choices:
    """What the driver can be asked to do, as argparse takes its choices:
    the checks are looked for only where the command is none of COMMANDS."""

    def __contains__(self, what):
        return what in COMMANDS or what in registry()

    def __iter__(self):
        return iter((*COMMANDS, *registry()))


def run_check(entry, command, expect, deadline):
    """Runs the check `entry`, handing it each tool it declares as the
    argument of the tool's name, the path where it was found; skips it where
    one is missing, or one of the files it declares."""
    found = tools(*entry.tools)
    missing = [path for path in entry.files if not os.path.exists(path)]
    if missing:
        skip(f"{' and '.join(missing)} not found")
    entry.function(
        command,
        expect,
        deadline,
        **{name.replace("-", "_"): path for name, path in zip(entry.tools, found)},
    )


def main(argv):
    argv, command = split_command(argv)
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    # Named, not listed, in the usage line, which would import the checks.
    what = f"{{{','.join(COMMANDS)},CHECK}}"
    parser.add_argument("what", choices=Choices(), metavar=what)
    parser.add_argument("table", nargs="?")
    parser.add_argument("name", nargs="?")
    parser.add_argument("--crlf", action="store_true", help="expect CR LF line ends")
    parser.add_argument(
        "--emulated", action="store_true", help="the program runs under the emulator before it"
    )
    parser.add_argument("--describe", action="store_true", help="with checks: what each checks")
    parser.add_argument("--tree", help="with answers: the build tree of the program")
    parser.add_argument("--preset", help="with answers: the build preset of that tree")
    args = parser.parse_args(argv)
    if args.what == "list":
        if not args.table:
            parser.error("list needs the table")
        seconds = f"seconds={most(TIMEOUT):.0f}"
        return verdict(lambda: listed(f"{name} {seconds}" for name in read_table(args.table)))
    if args.what == "tool-seconds":
        return verdict(lambda: listed([f"{most(TOOL_TIMEOUT):.0f}"]))
    if args.what == "checks":
        lines = []
        for entry in registry().values():
            declared = (
                f"{kind}={','.join(words)}"
                for kind, words in (
                    ("needs", entry.needs),
                    ("tools", entry.tools),
                    ("files", entry.files),
                    ("variables", entry.variables),
                    ("processes", [str(entry.processes)]),
                    ("seconds", [f"{most(entry.seconds):.0f}"]),
                )
            )
            lines.append(" ".join((entry.label, entry.name, *declared)))
            if args.describe:
                # Python 3.13 takes the indentation out of docstrings, and
                # older ones keep it: cleaned, they are alike.
                described = inspect.cleandoc(entry.function.__doc__)
                lines.append(textwrap.indent(described, "    ") + "\n")
        listed(lines)
        return 0
    if not command:
        parser.error("no program command after --")
    if args.emulated:
        if len(command) < 2:
            parser.error("--emulated needs the emulator's command before the program")
        run_under_emulator()
    # Every run starts in a directory of its own, where a path relative to
    # this one would not be found.
    command = [
        os.path.abspath(word) if index in (0, len(command) - 1) and os.sep in word else word
        for index, word in enumerate(command)
    ]
    expect = Expect(args.crlf)
    deadline = Deadline.loaded()
    if args.what == "answers":
        return verdict(lambda: answers(command, expect, deadline, args.tree, args.preset))
    if args.what == "case":
        if not args.name:
            parser.error("case needs the table and a case name")
        return verdict(lambda: run_case(args.table, args.name, command, expect, deadline))
    return verdict(lambda: run_check(registry()[args.what], command, expect, deadline))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
