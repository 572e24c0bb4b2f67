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
        raise Failure(f"no end after {TIMEOUT:g} s") from None
    check_run(result.stdout, result.stderr, result.returncode, expected_stdout)


def run_case(table, name, command, expect):
    cases = read_table(table)
    if name not in cases:
        raise Failure(f"no case {name} in {table}")
    data, answer = cases[name]
    run_and_check(command, expect.run(answer), input=data)


class Streams:
    """Collects what several descriptors deliver, reading all of them at once
    so that none fills up while another is awaited, and never past one
    deadline."""

    def __init__(self, deadline, **fds):
        self.deadline = deadline
        self.data = {name: b"" for name in fds}
        self.ended = set()
        self.selector = selectors.DefaultSelector()
        for name, fd in fds.items():
            self.selector.register(fd, selectors.EVENT_READ, name)

    def so_far(self):
        return "; ".join(f"{name} so far: {show(data)}" for name, data in self.data.items())

    def read_some(self):
        left = self.deadline - time.monotonic()
        events = self.selector.select(left) if left > 0 else []
        if not events:
            raise Failure(f"still waiting after {TIMEOUT:g} s; {self.so_far()}")
        for key, _ in events:
            try:
                chunk = os.read(key.fd, 4096)
            except OSError:  # a terminal's master side once the program has closed it
                chunk = b""
            if chunk:
                self.data[key.data] += chunk
            else:
                self.selector.unregister(key.fd)
                self.ended.add(key.data)

    def read_until(self, name, wanted):
        """Reads until the data of `name` ends with `wanted`."""
        while not self.data[name].endswith(wanted):
            if name in self.ended:
                raise Failure(f"{name} ended early; {self.so_far()}")
            self.read_some()

    def read_to_end(self):
        while len(self.ended) < len(self.data):
            self.read_some()


def converse(program, output_fd, before_input, give_input):
    """Waits until the program has written exactly `before_input`, then calls
    give_input() and reads on to the end of its output and standard error.
    Returns the whole output, standard error and the exit status."""
    try:
        deadline = time.monotonic() + TIMEOUT
        streams = Streams(deadline, output=output_fd, error=program.stderr.fileno())
        streams.read_until("output", before_input)
        if streams.data["output"] != before_input:
            raise Failure(f"before any input, expected {show(before_input)}, got {show(streams.data['output'])}")
        give_input()
        streams.read_to_end()
        try:
            status = program.wait(timeout=max(deadline - time.monotonic(), 0))
        except subprocess.TimeoutExpired:
            raise Failure(f"no end after {TIMEOUT:g} s, although its output has ended") from None
    except BaseException:
        program.kill()
        raise
    return streams.data["output"], streams.data["error"], status


def prompt_before_read(command, expect):
    """The menu and the prompt arrive through a pipe while the program still waits for input."""

    def answer():
        try:
            program.stdin.write(b"2\n")
            program.stdin.close()
        except BrokenPipeError:  # it stopped reading; what it wrote shows how
            pass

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
