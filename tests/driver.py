#!/usr/bin/env python3
"""Runs game-menu as a separate process and checks what it does.

    driver.py list TABLE                 print the names of the table's cases
    driver.py case TABLE NAME [--crlf] -- COMMAND...
    driver.py CHECK [--crlf] -- COMMAND...

COMMAND starts the program, an emulator in front of it if need be. --crlf
expects the CR LF line ends of a platform whose text output translates them.
CHECK is one of prompt-before-read, terminal, stdin-closed, stdin-directory,
stdout-full and stdout-closed, each a function below.
"""

import argparse
import ast
import os
import re
import selectors
import subprocess
import sys
import time

MENU = b"1. Play game\n2. Load game\n3. Play multiplayer\n4. Exit\n"
PROMPT = b"Selection: "
ANSWERS = {
    "1": b"You selected : Play game\n",
    "2": b"You selected : Load game\n",
    "3": b"You selected : Play multiplayer\n",
    "4": b"Thank you for playing!\n",
    "error": b"Error, bad input, quitting\n",
}

# Generous, because a sanitized build or an emulator starts slowly; a run
# that takes this long has hung.
TIMEOUT = 30.0

CASE_LINE = re.compile(r'^(?P<name>[a-z0-9-]+)\s+(?P<input>"(?:[^"\\]|\\.)*")\s+(?P<answer>\S+)$')


class Failure(Exception):
    pass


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


class Expect:
    """The output expected on one platform's standard output."""

    def __init__(self, crlf):
        self.crlf = crlf

    def text(self, data):
        return data.replace(b"\n", b"\r\n") if self.crlf else data

    def run(self, answer):
        return self.text(MENU + PROMPT + ANSWERS[answer])


def show(data):
    return repr(data)[1:]


def check_run(stdout, stderr, status, expected_stdout):
    """Checks one finished run; an expected_stdout of None leaves standard output unchecked."""
    problems = []
    if expected_stdout is not None and stdout != expected_stdout:
        problems.append(f"standard output\n  expected {show(expected_stdout)}\n  got      {show(stdout)}")
    if stderr:
        problems.append(f"standard error is not empty: {show(stderr)}")
    if status != 0:
        problems.append(f"exit status {status}, expected 0")
    if problems:
        raise Failure("\n".join(problems))


def run_and_check(command, expected_stdout, **streams):
    """Runs the program to its end and checks the run; standard output is
    captured unless `streams` sends it elsewhere."""
    streams.setdefault("stdout", subprocess.PIPE)
    try:
        result = subprocess.run(command, stderr=subprocess.PIPE, timeout=TIMEOUT, check=False, **streams)
    except subprocess.TimeoutExpired:
        raise Failure(f"no end after {TIMEOUT:.0f} s") from None
    check_run(result.stdout, result.stderr, result.returncode, expected_stdout)


def run_case(table, name, command, expect):
    cases = read_table(table)
    if name not in cases:
        raise Failure(f"no case {name} in {table}")
    data, answer = cases[name]
    run_and_check(command, expect.run(answer), input=data)


class Reader:
    """Collects what a descriptor delivers, waiting at most until a deadline."""

    def __init__(self, fd):
        self.fd = fd
        self.data = b""
        self.selector = selectors.DefaultSelector()
        self.selector.register(fd, selectors.EVENT_READ)

    def read_until(self, wanted, deadline):
        """Reads until the data ends with `wanted`, or until the end if `wanted` is None."""
        while wanted is None or not self.data.endswith(wanted):
            left = deadline - time.monotonic()
            if left <= 0 or not self.selector.select(left):
                raise Failure(f"waited in vain; read so far: {show(self.data)}")
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:  # a terminal's master side once the program has closed it
                chunk = b""
            if not chunk:
                if wanted is None:
                    return
                raise Failure(f"output ended early: {show(self.data)}")
            self.data += chunk


def converse(program, output_fd, before_input, give_input):
    """Waits until the program has written exactly `before_input`, then calls
    give_input() and reads on to the end. Returns the whole output, standard
    error and the exit status."""
    try:
        deadline = time.monotonic() + TIMEOUT
        output = Reader(output_fd)
        output.read_until(before_input, deadline)
        if output.data != before_input:
            raise Failure(f"before any input, expected {show(before_input)}, got {show(output.data)}")
        give_input()
        output.read_until(None, deadline)
        stderr = program.stderr.read()
        status = program.wait(timeout=max(deadline - time.monotonic(), 0.1))
    except BaseException:
        program.kill()
        raise
    return output.data, stderr, status


def prompt_before_read(command, expect):
    """The menu and the prompt arrive through a pipe while the program still waits for input."""

    def answer():
        program.stdin.write(b"2\n")
        program.stdin.close()

    with subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as program:
        result = converse(program, program.stdout.fileno(), expect.text(MENU + PROMPT), answer)
    check_run(*result, expect.run("2"))


def terminal(command, expect):
    """What a person sees who types 2 and Enter on a terminal, which turns
    each line feed into CR LF and echoes what is typed."""
    screen = Expect(crlf=True)
    master, slave = os.openpty()
    try:
        try:
            program = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=subprocess.PIPE, start_new_session=True)
        finally:
            os.close(slave)
        with program:
            result = converse(program, master, screen.text(MENU + PROMPT), lambda: os.write(master, b"2\r"))
    finally:
        os.close(master)
    check_run(*result, screen.text(MENU + PROMPT + b"2\n" + ANSWERS["2"]))


def closing(fd):
    return lambda: os.close(fd)


def stdin_closed(command, expect):
    run_and_check(command, expect.run("error"), stdin=subprocess.DEVNULL, preexec_fn=closing(0))


def stdin_directory(command, expect):
    directory = os.open(os.path.dirname(os.path.abspath(__file__)), os.O_RDONLY)
    try:
        run_and_check(command, expect.run("error"), stdin=directory)
    finally:
        os.close(directory)


def stdout_full(command, expect):
    """Every write fails with no space left on the device."""
    with open("/dev/full", "wb") as full:
        run_and_check(command, None, input=b"2\n", stdout=full)


def stdout_closed(command, expect):
    run_and_check(command, None, input=b"2\n", stdout=subprocess.DEVNULL, preexec_fn=closing(1))


CHECKS = {f.__name__.replace("_", "-"): f for f in (prompt_before_read, terminal, stdin_closed, stdin_directory, stdout_full, stdout_closed)}


def main(argv):
    if "--" in argv:
        split = argv.index("--")
        argv, command = argv[:split], argv[split + 1:]
    else:
        command = []
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=["list", "case", *CHECKS])
    parser.add_argument("table", nargs="?")
    parser.add_argument("name", nargs="?")
    parser.add_argument("--crlf", action="store_true", help="expect CR LF line ends")
    args = parser.parse_args(argv)
    try:
        if args.what == "list":
            if not args.table:
                parser.error("list needs the table")
            print("\n".join(read_table(args.table)))
            return 0
        if not command:
            parser.error("no program command after --")
        expect = Expect(args.crlf)
        if args.what == "case":
            if not args.name:
                parser.error("case needs the table and a case name")
            run_case(args.table, args.name, command, expect)
        else:
            CHECKS[args.what](command, expect)
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
