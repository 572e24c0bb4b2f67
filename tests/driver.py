#!/usr/bin/env python3
"""Runs game-menu as a separate process and checks what it does.

    driver.py list TABLE                 print the names of the table's cases
    driver.py case TABLE NAME [--crlf] -- COMMAND...
    driver.py CHECK [--crlf] -- COMMAND...

COMMAND starts the program, an emulator in front of it if need be. --crlf
expects the CR LF line ends of a platform whose text output translates them.
CHECK is one of prompt-before-read, terminal, stdin-file-rest, stdin-closed,
stdin-directory, stdout-full, stdout-closed and stdout-no-reader, each a
function below.
"""

import argparse
import ast
import os
import re
import selectors
import signal
import subprocess
import sys
import tempfile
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


def describe(status):
    """A status as subprocess gives it: the exit status, or minus the signal that ended the process."""
    if status < 0:
        return f"the end by {signal.Signals(-status).name}"
    return f"exit status {status}"


def check_run(stdout, stderr, status, expected_stdout, expected_status=0):
    """Checks one finished run; an expected_stdout of None leaves standard output unchecked."""
    problems = []
    if expected_stdout is not None and stdout != expected_stdout:
        problems.append(f"standard output\n  expected {show(expected_stdout)}\n  got      {show(stdout)}")
    if stderr:
        problems.append(f"standard error is not empty: {show(stderr)}")
    if status != expected_status:
        problems.append(f"{describe(status)}, expected {describe(expected_status)}")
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
        self.fds = fds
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

    def read_prompt(self, name, before_input):
        """Reads until `name` has delivered `before_input`, and fails unless that is all it has delivered."""
        self.read_until(name, before_input)
        if self.data[name] != before_input:
            raise Failure(f"before any input, expected {show(before_input)}, got {show(self.data[name])}")

    def stop_reading(self, name):
        """Leaves `name` unread from now on, so that its descriptor can be closed."""
        if name not in self.ended:
            self.selector.unregister(self.fds[name])
            self.ended.add(name)


def give(program, data):
    """Writes the program's whole input and ends it."""
    try:
        program.stdin.write(data)
        program.stdin.close()
    except BrokenPipeError:  # it stopped reading; what it wrote shows how
        pass


def converse(program, output_fd, before_input, give_input):
    """Waits until the program has written exactly `before_input`, then calls
    give_input(streams) and reads on to the end of its output and standard
    error. Returns the whole output, standard error and the exit status."""
    try:
        deadline = time.monotonic() + TIMEOUT
        streams = Streams(deadline, output=output_fd, error=program.stderr.fileno())
        streams.read_prompt("output", before_input)
        give_input(streams)
        streams.read_to_end()
        try:
            status = program.wait(timeout=max(deadline - time.monotonic(), 0))
        except subprocess.TimeoutExpired:
            raise Failure(f"no end after {TIMEOUT:g} s, although its output has ended") from None
    except BaseException:
        program.kill()
        raise
    return streams.data["output"], streams.data["error"], status


def piped(command):
    return subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def prompt_before_read(command, expect):
    """The menu and the prompt arrive through a pipe while the program still waits for input."""
    with piped(command) as program:
        result = converse(program, program.stdout.fileno(), expect.text(MENU + PROMPT), lambda streams: give(program, b"2\n"))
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
            result = converse(program, master, screen.text(MENU + PROMPT), lambda streams: os.write(master, b"2\r"))
    finally:
        os.close(master)
    check_run(*result, screen.text(MENU + PROMPT + b"2\n" + ANSWERS["2"]))


# Inputs from a regular file: what the read takes, the rest that it must leave
# unread, and the answer.
FILE_INPUTS = (
    (b"2", b" tail\nnext line\n", "2"),
    (b"2", b"abc\n", "2"),
    (b"\n\n  2", b"\nnext line\n", "2"),
    (b"+04", b" 1\n", "4"),
    (b"-7", b"\nnext line\n", "error"),
)


def stdin_file_rest(command, expect):
    """A regular file on standard input is left positioned right after the
    number, for whatever reads it next. The stream library reads ahead, and
    the C library gives back what it has not handed on when the program ends;
    a seekable file shows where that leaves the descriptor it shares with us."""
    problems = []
    with tempfile.TemporaryFile(buffering=0) as file:
        for taken, rest, answer in FILE_INPUTS:
            data = taken + rest
            file.seek(0)
            file.truncate()
            file.write(data)
            file.seek(0)
            try:
                run_and_check(command, expect.run(answer), stdin=file)
            except Failure as failure:
                problems.append(f"input {show(data)}: {failure}")
                continue
            left_at = file.tell()
            if left_at != len(taken):
                problems.append(f"input {show(data)}: left {show(data[left_at:])} unread, expected {show(rest)}")
    if problems:
        raise Failure("\n".join(problems))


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


def stdout_no_reader(command, expect):
    """The reader of the output pipe leaves once it has read the prompt, as
    `| head -c1` does. The write of the answer then ends the program by
    SIGPIPE, the platform's default for a program that installs no handler
    of its own, and nothing reaches standard error. (subprocess gives the
    program that default, although Python itself ignores the signal.)"""

    def leave_then_answer(streams):
        streams.stop_reading("output")
        program.stdout.close()
        give(program, b"2\n")

    with piped(command) as program:
        _, error, status = converse(program, program.stdout.fileno(), expect.text(MENU + PROMPT), leave_then_answer)
    check_run(None, error, status, None, expected_status=-signal.SIGPIPE)


CHECKS = {
    f.__name__.replace("_", "-"): f
    for f in (prompt_before_read, terminal, stdin_file_rest, stdin_closed, stdin_directory, stdout_full, stdout_closed, stdout_no_reader)
}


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
