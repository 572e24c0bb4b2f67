#!/usr/bin/env python3
"""Runs game-menu as a separate process and checks what it does.

    driver.py list TABLE                 print the names of the table's cases
    driver.py checks                     print each check: its label, its name and what it needs
    driver.py case TABLE NAME [--crlf] -- COMMAND...
    driver.py CHECK [--crlf] -- COMMAND...

COMMAND starts the program, an emulator in front of it if need be. --crlf
expects the CR LF line ends of a platform whose text output translates them.
CHECK is one of the checks that `driver.py checks` lists, each a function
below. What a check needs of the build: "native", a program that runs as a
process of this system, not under an emulator; "memcheck", one that
valgrind's memcheck can run, linked dynamically and without sanitizers.
"""

import argparse
import ast
import functools
import os
import re
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from harness import Failure, skip, split_command, verdict

MENU = b"1. Play game\n2. Load game\n3. Play multiplayer\n4. Exit\n"
PROMPT = b"Selection: "
ANSWERS = {
    "1": b"You selected : Play game\n",
    "2": b"You selected : Load game\n",
    "3": b"You selected : Play multiplayer\n",
    "4": b"Thank you for playing!\n",
    "error": b"Error, bad input, quitting\n",
}

# Generous, because a sanitized build or an emulator starts slowly; a check
# whose runs take this long together has hung.
TIMEOUT = 30.0
# When the check under way must come to its verdict: every wait ends there.
deadline = 0.0

CASE_LINE = re.compile(r'^(?P<name>[a-z0-9-]+)\s+(?P<input>"(?:[^"\\]|\\.)*")\s+(?P<answer>\S+)$')


def left():
    """The seconds left before the deadline."""
    return max(deadline - time.monotonic(), 0.0)


def timed(function):
    """Gives each call of a check one deadline, TIMEOUT from its start, for all its runs."""

    @functools.wraps(function)
    def in_time(*args):
        global deadline
        deadline = time.monotonic() + TIMEOUT
        return function(*args)

    return in_time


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

    def output(self, answer):
        """The whole standard output of a run that gives `answer`."""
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


def run_and_check(command, expected_stdout, **options):
    """Runs the program to its end and checks the run; standard output is
    captured unless `options` sends it elsewhere."""
    options.setdefault("stdout", subprocess.PIPE)
    try:
        result = subprocess.run(command, stderr=subprocess.PIPE, timeout=left(), check=False, **options)
    except subprocess.TimeoutExpired:
        raise Failure(f"no end after {TIMEOUT:g} s") from None
    check_run(result.stdout, result.stderr, result.returncode, expected_stdout)


def each(runs):
    """Makes every run of `runs`, pairs of a description and a callable that
    raises Failure, and fails with what went wrong in all of them."""
    problems = []
    for description, run in runs:
        try:
            run()
        except Failure as failure:
            problems.append(f"{description}: {failure}")
    if problems:
        raise Failure("\n".join(problems))


@timed
def run_case(table, name, command, expect):
    cases = read_table(table)
    if name not in cases:
        raise Failure(f"no case {name} in {table}")
    data, answer = cases[name]
    run_and_check(command, expect.output(answer), input=data)


class Streams:
    """Collects what several descriptors deliver, reading all of them at once
    so that none fills up while another is awaited, and never past the
    deadline."""

    def __init__(self, **fds):
        self.data = {name: b"" for name in fds}
        self.fds = fds
        self.ended = set()
        self.selector = selectors.DefaultSelector()
        for name, fd in fds.items():
            self.selector.register(fd, selectors.EVENT_READ, name)

    def so_far(self):
        return "; ".join(f"{name} so far: {show(data)}" for name, data in self.data.items())

    def read_some(self):
        seconds = left()
        events = self.selector.select(seconds) if seconds > 0 else []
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
        streams = Streams(output=output_fd, error=program.stderr.fileno())
        streams.read_prompt("output", before_input)
        give_input(streams)
        streams.read_to_end()
        try:
            status = program.wait(timeout=left())
        except subprocess.TimeoutExpired:
            raise Failure(f"no end after {TIMEOUT:g} s, although its output has ended") from None
    except BaseException:
        program.kill()
        raise
    return streams.data["output"], streams.data["error"], status


def piped(command, **options):
    return subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **options)


# The checks, by name: {name: (function, label, what it needs)}.
CHECKS = {}


def check(label, *needs):
    """Registers the function as the check of its name, with hyphens, in the
    group `label`; `needs` says what the build must be for it to run."""

    def register(function):
        function = timed(function)
        CHECKS[function.__name__.replace("_", "-")] = (function, label, needs)
        return function

    return register


@check("stream")
def prompt_before_read(command, expect):
    """The menu and the prompt arrive through a pipe while the program still waits for input."""
    with piped(command) as program:
        result = converse(program, program.stdout.fileno(), expect.text(MENU + PROMPT), lambda streams: give(program, b"2\n"))
    check_run(*result, expect.output("2"))


@check("stream", "native")
def terminal(command, expect):
    """What a person sees who types 2 and Enter on a terminal, which turns
    each line feed into CR LF and echoes what is typed. An emulated console
    turns output into control sequences of its own."""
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
# unread, and the answer. A read that fails takes no more than one that
# succeeds: none of "abc", the digits of a number out of range, and the white
# space and the sign before a character that cannot start a number.
FILE_INPUTS = (
    (b"2", b" tail\nnext line\n", "2"),
    (b"2", b"abc\n", "2"),
    (b"\n\n  2", b"\nnext line\n", "2"),
    (b"+04", b" 1\n", "4"),
    (b"-7", b"\nnext line\n", "error"),
    (b"", b"abc\nnext line\n", "error"),
    (b"99999999999", b" tail\n", "error"),
    (b"  \n-", b"\nnext\n", "error"),
)


@check("stream", "native")
def stdin_file_rest(command, expect):
    """A regular file on standard input is left positioned right after what
    the read took, for whatever reads it next. The stream library reads
    ahead, and the C library gives back what it has not handed on when the
    program ends; a seekable file shows where that leaves the descriptor it
    shares with us. Wine's C runtime keeps what it read ahead."""
    with tempfile.TemporaryFile(buffering=0) as file:

        def left_after(taken, rest, answer):
            data = taken + rest
            file.seek(0)
            file.truncate()
            file.write(data)
            file.seek(0)
            run_and_check(command, expect.output(answer), stdin=file)
            left_at = file.tell()
            if left_at != len(taken):
                raise Failure(f"left {show(data[left_at:])} unread, expected {show(rest)}")

        each((f"input {show(taken + rest)}", functools.partial(left_after, taken, rest, answer)) for taken, rest, answer in FILE_INPUTS)


# Command lines that a program reading its arguments would answer otherwise:
# a selection, the usual requests for help and version, an empty argument,
# and several at once.
ARGUMENTS = (["4"], ["--help"], ["--version"], [""], ["-h", "1", "--", "3"])


@check("environment")
def arguments(command, expect):
    """The command line is not read: with any arguments, the input 2 gives entry 2's answer."""
    each((f"arguments {arguments!r}", functools.partial(run_and_check, command + arguments, expect.output("2"), input=b"2\n"))
         for arguments in ARGUMENTS)


# Locales whose numbers read otherwise than the C locale's: "." groups the
# thousands in German and "," in American English, and French groups them
# with a narrow no-break space, which libstdc++ reads as a blank.
LOCALES = {"de_DE": ".", "en_US": ",", "fr_FR": "\u202f"}
# Inputs that a stream imbued with one of them would read as another number.
LOCALE_INPUTS = ((b"2.9\n", "2"), (b"1.000\n", "1"), (b"1,000\n", "1"), (b"2 4\n", "2"))
MISSING_LOCALE = "xx_XX.UTF-8"


def make_locales(directory):
    """Compiles the locales into `directory` from the system's locale
    sources, which needs no root; skips the check where they cannot be made."""
    localedef = shutil.which("localedef")
    if not localedef:
        skip("localedef not found (the C library's locale compiler)")
    builds = [
        (name, subprocess.Popen([localedef, "-i", name, "-f", "UTF-8", os.path.join(directory, f"{name}.UTF-8")],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT))
        for name in LOCALES
    ]
    for name, build in builds:
        try:
            said, _ = build.communicate(timeout=left())
        except subprocess.TimeoutExpired:
            build.kill()
            raise Failure(f"localedef did not end within {TIMEOUT:g} s") from None
        if build.returncode:
            skip(f"localedef could not make {name}.UTF-8 (the locale sources are Debian's locales package): "
                 f"{said.decode(errors='replace').strip()}")


def locale_environment(directory, name):
    return {**os.environ, "LOCPATH": directory, "LANG": name, "LC_ALL": name}


@check("environment", "native")
def locale(command, expect):
    """The program sets no locale: under locales whose numbers read otherwise
    every input gives the C locale's answer, and a locale that does not exist
    changes nothing either. Wine has no locales of this kind."""
    with tempfile.TemporaryDirectory() as directory:
        make_locales(directory)
        # The locales must load, or the check would pass whatever the program did.
        for name, separator in LOCALES.items():
            probe = [sys.executable, "-c", "import locale; locale.setlocale(locale.LC_ALL, ''); print(locale.localeconv()['thousands_sep'])"]
            loaded = subprocess.run(probe, env=locale_environment(directory, f"{name}.UTF-8"), capture_output=True, text=True,
                                    timeout=left(), check=False)
            if loaded.stdout != separator + "\n":
                raise Failure(f"the locale {name}.UTF-8 made here does not load: {loaded.stdout!r} {loaded.stderr!r}")
        runs = [
            (f"{name}.UTF-8, input {show(data)}",
             functools.partial(run_and_check, command, expect.output(answer), input=data, env=locale_environment(directory, f"{name}.UTF-8")))
            for name in LOCALES for data, answer in LOCALE_INPUTS
        ]
        runs.append((f"{MISSING_LOCALE}, which does not exist, input '2\\n'",
                     functools.partial(run_and_check, command, expect.output("2"), input=b"2\n", env=locale_environment(directory, MISSING_LOCALE))))
        each(runs)


def closing(fd):
    return lambda: os.close(fd)


@check("fault")
def stdin_closed(command, expect):
    run_and_check(command, expect.output("error"), stdin=subprocess.DEVNULL, preexec_fn=closing(0))


@check("fault")
def stdin_directory(command, expect):
    directory = os.open(os.path.dirname(os.path.abspath(__file__)), os.O_RDONLY)
    try:
        run_and_check(command, expect.output("error"), stdin=directory)
    finally:
        os.close(directory)


@check("fault")
def stdout_full(command, expect):
    """Every write fails with no space left on the device."""
    with open("/dev/full", "wb") as full:
        run_and_check(command, None, input=b"2\n", stdout=full)


@check("fault")
def stdout_closed(command, expect):
    run_and_check(command, None, input=b"2\n", stdout=subprocess.DEVNULL, preexec_fn=closing(1))


def lose_reader(command, expect, expected_status, **options):
    """The reader of the output pipe leaves once it has read the prompt, as
    `| head -c1` does, and then the input 2 comes."""

    def leave_then_answer(streams):
        streams.stop_reading("output")
        program.stdout.close()
        give(program, b"2\n")

    with piped(command, **options) as program:
        _, error, status = converse(program, program.stdout.fileno(), expect.text(MENU + PROMPT), leave_then_answer)
    check_run(None, error, status, None, expected_status)


@check("fault", "native")
def stdout_no_reader(command, expect):
    """Once the reader of the output pipe has left, the write of the answer
    ends the program by SIGPIPE, the platform's default for a program that
    installs no handler of its own, and nothing reaches standard error.
    (subprocess gives the program that default, although Python itself
    ignores the signal.) Under wine such a write is an error, not a signal."""
    lose_reader(command, expect, -signal.SIGPIPE)


# Signals that end the program while it waits for input, whatever the
# terminal or the job control that sends them.
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def await_state(program, ready, awaited):
    """Polls the kernel's status of the program until ready(fields) holds
    or the program has ended; `awaited` says what it waits for."""
    while True:
        try:
            with open(f"/proc/{program.pid}/status", encoding="ascii") as status:
                fields = dict(line.split(":", 1) for line in status)
        except FileNotFoundError:
            return
        state = fields["State"].split()[0]
        if state == "Z" or ready(fields):
            return
        if not left():
            raise Failure(f"still waiting after {TIMEOUT:g} s for {awaited}, in the state {state}")
        time.sleep(0.01)


def sleeping(program):
    """Returns once the program sleeps, which after its prompt means that it
    waits in the read of its input, or once it has ended."""
    await_state(program, lambda fields: fields["State"].split()[0] == "S", "it to wait for input")


def delivered(program, signum):
    """Returns once the signal is no longer pending, so that a handler, if the
    program has one, has run, or once the program has ended; an ignored
    signal is never pending."""
    bit = 1 << (signum - 1)
    await_state(program, lambda fields: not (int(fields["SigPnd"], 16) | int(fields["ShdPnd"], 16)) & bit,
                f"{signal.Signals(signum).name} to be delivered")


@check("signal", "native")
def signals(command, expect):
    """The program installs no handler and changes no disposition. Started
    with the default ones, which the check sets itself since a test started
    in the background inherits SIGINT ignored: INT, TERM and HUP, sent while
    it waits for input, end it by that signal with nothing on standard error;
    a terminal's resize (WINCH) does not disturb the read. Started with
    SIGPIPE ignored, as many daemons and job runners start their children,
    it keeps that: a write to a pipe whose reader has gone then fails, and
    the status stays 0."""
    for signum in (*ENDING_SIGNALS, signal.SIGWINCH):
        signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {*ENDING_SIGNALS, signal.SIGWINCH, signal.SIGPIPE})

    def send_then_answer(program, signum):
        def give_input(streams):
            sleeping(program)
            program.send_signal(signum)
            delivered(program, signum)
            give(program, b"2\n")

        return give_input

    def signalled(signum, expected_stdout, expected_status):
        with piped(command) as program:
            result = converse(program, program.stdout.fileno(), expect.text(MENU + PROMPT), send_then_answer(program, signum))
        check_run(*result, expected_stdout, expected_status)

    runs = [(f"{signum.name} while it waits", functools.partial(signalled, signum, expect.text(MENU + PROMPT), -signum))
            for signum in ENDING_SIGNALS]
    runs.append(("WINCH while it waits, then 2", functools.partial(signalled, signal.SIGWINCH, expect.output("2"), 0)))
    # Python ignores SIGPIPE itself; unless told otherwise, subprocess gives
    # the child the default.
    runs.append(("SIGPIPE ignored, its reader gone", functools.partial(lose_reader, command, expect, 0, restore_signals=False)))
    each(runs)


# Inputs on which a value read before it is set, or a buffer used after it
# has gone, would show: no input, white space only, a number, no number.
MEMCHECK_INPUTS = ((b"", "error"), (b"  \n\t", "error"), (b"2\n", "2"), (b"abc\n", "error"))
# The status valgrind ends with when memcheck found an error.
MEMCHECK_FOUND = 99


@check("memcheck", "memcheck")
def memcheck(command, expect):
    """valgrind's memcheck finds no use of an unset value and no access to
    memory the program does not own. A static program gives false alarms
    in the C library's own start-up, and sanitizers do not run under it."""
    valgrind = shutil.which("valgrind")
    if not valgrind:
        skip("valgrind not found")
    memchecked = [valgrind, "--quiet", f"--error-exitcode={MEMCHECK_FOUND}", *command]
    each((f"input {show(data)}", functools.partial(run_and_check, memchecked, expect.output(answer), input=data))
         for data, answer in MEMCHECK_INPUTS)


def main(argv):
    argv, command = split_command(argv)
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=["list", "checks", "case", *CHECKS])
    parser.add_argument("table", nargs="?")
    parser.add_argument("name", nargs="?")
    parser.add_argument("--crlf", action="store_true", help="expect CR LF line ends")
    args = parser.parse_args(argv)
    if args.what == "list":
        if not args.table:
            parser.error("list needs the table")
        return verdict(lambda: print("\n".join(read_table(args.table))))
    if args.what == "checks":
        for name, (_, label, needs) in CHECKS.items():
            print(label, name, *needs)
        return 0
    if not command:
        parser.error("no program command after --")
    expect = Expect(args.crlf)
    if args.what == "case":
        if not args.name:
            parser.error("case needs the table and a case name")
        return verdict(lambda: run_case(args.table, args.name, command, expect))
    return verdict(lambda: CHECKS[args.what][0](command, expect))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
