#!/usr/bin/env python3
"""Runs game-menu as a separate process and checks what it does.

    driver.py list TABLE                 print the names of the table's cases
    driver.py checks [--describe]        print each check: label, name, needs, tools and
                                         the variables it takes from the build; with
                                         --describe, what it checks as well
    driver.py answers [--crlf] -- COMMAND...
    driver.py case TABLE NAME [--crlf] -- COMMAND...
    driver.py CHECK [--crlf] -- COMMAND...

COMMAND starts the program, an emulator in front of it if need be; its last
word is the program. --crlf expects the CR LF line ends of a platform whose
text output translates them. `answers` is what every other test of the
program waits for: the program is there and answers 2 in time. CHECK is
one of the checks that `driver.py checks` lists, each a function below,
which says what it needs of the build in the words of NEEDS.
"""

import argparse
import ast
import collections
import concurrent.futures
import functools
import multiprocessing
import os
import pathlib
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

from shared import procfs, strace
from shared.contract import ANSWERS, MENU, PROMPT, Expect
from shared.conversation import OUTPUT, Conversation, piped, run_and_check, talk_through_pipes
from shared.deadline import Deadline
from shared.failure import Failure, differences, show
from shared.harness import Runs, skip, split_command, verdict
from shared.terminal import END_OF_INPUT, FILE, INTERRUPT, PIPE, Situation, controlled_by, meet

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


def each_input(runs, command, expect, deadline, inputs, environment=None, named=""):
    """A run of each of `inputs`, (bytes, answer), as the whole input on a
    pipe, under `environment` where given, each named after `named`."""
    for data, answer in inputs:
        expected = expect.output(answer)
        runs.run(
            f"{named}input {show(data)}",
            run_and_check,
            command,
            expected,
            deadline,
            data=data,
            env=environment,
        )


def answers(command, expect, deadline):
    """The program is there, and answers 2 within the deadline."""
    program = pathlib.Path(command[-1])
    if not program.is_file():
        raise Failure(f"{program} is not there: build the program first (cmake --build)")
    run_and_check(command, expect.output("2"), deadline, data=b"2\n")


# What a check can need of the build. These are the words' one definition;
# tests/CMakeLists.txt says which of them a build meets.
NEEDS = {
    "native": "a program that runs as a process of this system, not under an emulator",
    "unsanitized": "a native program without sanitizers, whose runtime makes system calls "
    "of its own",
    "memcheck": "an unsanitized program linked dynamically, which valgrind's memcheck can run",
    "windows": "a Windows program under its emulator",
}
# The checks, by name: {name: (function, label, needs, tools, variables)}.
CHECKS = {}


def check(label, *needs, tools=(), variables=(), name=None):
    """Registers the function as the check of its name, with hyphens, or of
    `name`, in the group `label`; `needs` says what the build must be for it
    to run, `tools` what it runs beside the program, which it skips
    without, and `variables` what it takes from the build's environment."""
    unknown = set(needs) - set(NEEDS)
    if unknown:
        raise ValueError(f"no need {', '.join(sorted(unknown))}")

    def register(function):
        CHECKS[name or function.__name__.replace("_", "-")] = (
            function,
            label,
            needs,
            tools,
            variables,
        )
        return function

    return register


@check("stream")
def prompt_before_read(command, expect, deadline):
    """The menu and the prompt arrive through a pipe while the program still waits for input."""
    with piped(command) as program, talk_through_pipes(
        program, deadline, expect.output("2")
    ) as talk:
        talk.wait_for(OUTPUT, expect.text(MENU + PROMPT), "before any input")
        talk.send(b"2\n")
        talk.close_input()
        talk.finish()


# Inputs that end the number while more may follow: a line end, and a
# blank with no line end after it.
KEPT_OPEN_INPUTS = (b"2\n", b"2 ")


@check("stream")
def stdin_kept_open(command, expect, deadline):
    """The program ends once it has answered, although its input stays open:
    it answers when the number ends, not when the line does, and waits for
    no further key, as a console program that keeps its window open until
    Enter would."""

    def kept_open(data):
        with piped(command) as program, talk_through_pipes(
            program, deadline, expect.output("2")
        ) as talk:
            talk.send(expect.text(data))
            talk.finish()

    runs = Runs(deadline)
    for data in KEPT_OPEN_INPUTS:
        runs.run(f"input {show(data)}", kept_open, data)
    runs.verdict()


# Variables that console programs commonly read, each set to a value that a
# program reading it would act upon: language and locale, colour and the
# terminal, its size, debugging and verbosity, the program's own with the
# usual suffixes, POSIX's, the time zone and the home, and a large random one.
CROWDED = {
    "LANG": "de_DE.UTF-8",
    "LANGUAGE": "de:fr",
    "LC_ALL": "fr_FR.UTF-8",
    "LC_CTYPE": "de_DE.UTF-8",
    "LC_NUMERIC": "de_DE.UTF-8",
    "LC_MESSAGES": "fr_FR.UTF-8",
    "COLORTERM": "truecolor",
    "NO_COLOR": "1",
    "CLICOLOR": "1",
    "CLICOLOR_FORCE": "1",
    "FORCE_COLOR": "3",
    "TERM": "xterm-256color",
    "COLUMNS": "20",
    "LINES": "5",
    "DEBUG": "1",
    "VERBOSE": "2",
    "V": "1",
    "GAME_MENU": "4",
    "GAME_MENU_SELECTION": "4",
    "GAME_MENU_OPTS": "--help",
    "GAME_MENU_OPTIONS": "--version",
    "GAME_MENU_DEBUG": "1",
    "GAME_MENU_VERBOSE": "1",
    "GAME_MENU_LOG": "/dev/stderr",
    "GAME_MENU_CONFIG": "/nonexistent/game-menu.conf",
    "GAME_MENU_HOME": "/nonexistent",
    "GAME_MENU_LANG": "de",
    "POSIXLY_CORRECT": "1",
    "TZ": "XST-14",
    "HOME": "/nonexistent",
    "GAME_MENU_NOISE": random.Random(2026).randbytes(50_000).hex(),
}
CROWDED_INPUTS = ((b"1\n", "1"), (b"2\n", "2"), (b"3\n", "3"), (b"4\n", "4"), (b"abc\n", "error"))


@check("environment")
def crowded(command, expect, deadline):
    """An environment crowded with the variables that console programs
    commonly read changes nothing: each entry and an error give the answers
    of a clean one, on a pipe here, and at a terminal in the terminal and
    system-call checks. Wine hands the environment on to a Windows program."""
    runs = Runs(deadline)
    each_input(runs, command, expect, deadline, CROWDED_INPUTS, {**os.environ, **CROWDED})
    runs.verdict()


# How a person meets the program at a terminal of 80 by 24, each situation a row.
SITUATIONS = (
    Situation("everything on the terminal"),
    Situation(
        "input piped, output on the terminal",
        keys=b"4\n",
        echo=b"",
        answer="4",
        stdin=PIPE,
        ahead=True,
    ),
    Situation("typed, output to a file", stdout=FILE),
    Situation("typed ahead, before the start", ahead=True),
    Situation(
        "2, Backspace, 3 and Enter", keys=b"2\x7f3\r", echo=b"2\b \b3\r\n", answer="3", stderr=PIPE
    ),
    Situation("Ctrl-D typed: the end of input", keys=END_OF_INPUT, echo=b"", answer="error"),
    Situation(
        "an error typed, and a line after it",
        keys=b"abc\r4\r",
        echo=b"abc\r\n4\r\n",
        answer="error",
        left=b"4\n",
    ),
    Situation("in a crowded environment", environment=tuple(CROWDED.items())),
)


@check("stream", "native")
def terminal(command, expect, deadline):
    """What a person sees at a terminal of 80 by 24, in each of the
    situations: the screen holds the menu, the prompt, the echo of what was
    typed and the answer, and nothing else, and what was typed after the
    line that the read took is left for the next reader. An emulated
    console turns output into control sequences of its own."""
    runs = Runs(deadline)
    for situation in SITUATIONS:
        runs.run(situation.name, meet, command, deadline, situation)
    runs.verdict()


# Inputs from a regular file: what the read takes, the rest that it must leave
# unread, and the answer. A read that fails takes no more than one that
# succeeds: none of "abc", the digits of a number out of range, the white
# space and the sign before a character that cannot start a number, and the
# bytes of a character that is no ASCII white space.
FILE_INPUTS = (
    (b"2", b" tail\nnext line\n", "2"),
    (b"2", b"abc\n", "2"),
    (b"\n\n  2", b"\nnext line\n", "2"),
    (b"+04", b" 1\n", "4"),
    (b"-7", b"\nnext line\n", "error"),
    (b"", b"abc\nnext line\n", "error"),
    (b"99999999999", b" tail\n", "error"),
    (b"  \n-", b"\nnext\n", "error"),
    (b"", b"\xc2\xa02\nnext line\n", "error"),
)


@check("stream", "native")
def stdin_file_rest(command, expect, deadline):
    """A regular file on standard input is left positioned right after what
    the read took, for whatever reads it next. The stream library reads
    ahead, and the C library gives back what it has not handed on when the
    program ends; a seekable file shows where that leaves the descriptor it
    shares with us. Wine's C runtime keeps what it read ahead."""

    def from_file(file, taken, rest, answer):
        file.seek(0)
        file.truncate()
        file.write(taken + rest)
        file.seek(0)
        run_and_check(command, expect.output(answer), deadline, stdin=file)
        left_at = file.tell()
        if left_at != len(taken):
            unread = (taken + rest)[left_at:]
            raise Failure("\n".join(differences({"unread input": (unread, rest)})))

    runs = Runs(deadline)
    with tempfile.TemporaryFile(buffering=0) as file:
        for taken, rest, answer in FILE_INPUTS:
            runs.run(f"input {show(taken + rest)}", from_file, file, taken, rest, answer)
    runs.verdict()


def third_descriptor(write_end):
    """A start that gives the program `write_end` as descriptor 3 as well."""
    return lambda: os.dup2(write_end, 3)


def held_at_3(program, read_end):
    """Fails unless the program still holds the pipe of `read_end` as descriptor 3."""
    wanted = f"pipe:[{os.fstat(read_end).st_ino}]"
    held = procfs.descriptor(program.pid, 3)
    if held != wanted:
        raise Failure(
            f"descriptor 3 while it waits for input\n  expected {wanted}\n  got      {held}"
        )


def descriptor_3_open(command, expect, deadline):
    """Descriptor 3 is a pipe whose reading end the check holds."""
    read_end, write_end = os.pipe()
    try:
        with piped(command, close_fds=False, preexec_fn=third_descriptor(write_end)) as program:
            os.close(write_end)
            write_end = None
            with talk_through_pipes(program, deadline, expect.output("2")) as talk:
                talk.wait_for(OUTPUT, expect.text(MENU + PROMPT), "before any input")
                talk.wait_until_reading()
                held_at_3(program, read_end)
                talk.send(b"2\n")
                talk.close_input()
                talk.finish()
        arrived = os.read(read_end, 4096)
        if arrived:
            raise Failure("\n".join(differences({"descriptor 3": (arrived, b"")})))
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)


def non_blocking_input(data, answer):
    """Standard input is a pipe in non-blocking mode, which holds `data`
    and stays open; once the program has ended, the pipe is still non-blocking."""

    def run(command, expect, deadline):
        read_end, write_end = os.pipe()
        try:
            os.set_blocking(read_end, False)
            os.write(write_end, data)
            with subprocess.Popen(
                command, stdin=read_end, stdout=subprocess.PIPE, stderr=subprocess.PIPE
            ) as program, talk_through_pipes(program, deadline, expect.output(answer)) as talk:
                talk.finish()
            if os.get_blocking(read_end):
                raise Failure("standard input\n  expected non-blocking\n  got      blocking")
        finally:
            os.close(read_end)
            os.close(write_end)

    return run


# The descriptors that the program is given, each a row: what it must leave
# of them. With nothing to read yet, a non-blocking read fails at once, and
# the stream library takes that for a failed read.
DESCRIPTORS = (
    ("descriptor 3 open, a pipe whose reader is the check", descriptor_3_open),
    ("standard input non-blocking, with 2 there", non_blocking_input(b"2\n", "2")),
    ("standard input non-blocking, with nothing there yet", non_blocking_input(b"", "error")),
)


@check("stream", "native")
def descriptors(command, expect, deadline):
    """The descriptors are the caller's: one beyond 0, 1 and 2 receives
    nothing and stays open while the program waits for input, and a
    non-blocking standard input keeps its flags, which it shares with the
    caller's end of the pipe."""
    runs = Runs(deadline)
    for name, run in DESCRIPTORS:
        runs.run(name, run, command, expect, deadline)
    runs.verdict()


# Around the entries, natively; under an emulator, where a run costs ten
# times as long, a narrower span.
SPAN, EMULATED_SPAN = 1100, 100
# The bits of the integer types whose edges a narrowing or a wrap would cross.
TYPE_BITS = (7, 8, 15, 16, 31, 32, 63, 64)


def selections(span):
    """Every number from -span to span, and ±2^k and ±2^k ± 1 for each of TYPE_BITS."""
    numbers = set(range(-span, span + 1))
    for bits in TYPE_BITS:
        for edge in (2**bits - 1, 2**bits, 2**bits + 1):
            numbers |= {edge, -edge}
    return sorted(numbers)


def model_answer(number):
    """The answer to a number: its entry's for 1 to 4, the error line for any other."""
    return str(number) if 1 <= number <= 4 else "error"


def run_selections(command, expect, deadline, numbers):
    """Runs the program on each of `numbers`, several at once: [(number, what went wrong)]."""

    def run(number):
        if deadline.passed():
            return number, f"not run, the check's {deadline.seconds:g} s are used up"
        try:
            data = f"{number}\n".encode("ascii")
            run_and_check(command, expect.output(model_answer(number)), deadline, data=data)
        except Failure as failure:
            return number, str(failure)
        return None

    with concurrent.futures.ThreadPoolExecutor(THREADS) as pool:
        return [problem for problem in pool.map(run, numbers) if problem]


# The runs are shared among processes, each with threads of its own, since
# one process's threads wait on its interpreter's lock.
PROCESSES, THREADS = min(8, os.cpu_count() or 2), 8


@check("input", name="range")
def selection_range(command, expect, deadline):
    """Every selection in a range around the entries, and the edges of the
    integer types, give the answer of the model: the entry's for 1 to 4,
    the error line for every other number. The runs are made side by side."""
    numbers = selections(EMULATED_SPAN if expect.crlf else SPAN)
    shares = [numbers[start::PROCESSES] for start in range(PROCESSES)]
    context = multiprocessing.get_context("fork")
    with concurrent.futures.ProcessPoolExecutor(PROCESSES, mp_context=context) as pool:
        made = pool.map(functools.partial(run_selections, command, expect, deadline), shares)
        problems = dict(problem for share in made for problem in share)
    if problems:
        failed = spans(numbers, problems)
        problems = [f"{number}: {problems[number]}" for number in numbers if number in problems]
        raise Failure(
            f"{len(problems)} of {len(numbers)} selections: {failed}\n" + "\n".join(problems[:3])
        )


def spans(numbers, chosen):
    """The chosen of `numbers`, each run of them that follow one another in it told as one."""
    runs, run = [], []
    for number in numbers:
        if number in chosen:
            run.append(number)
        elif run:
            runs.append(run)
            run = []
    runs += [run] if run else []
    return ", ".join(f"{run[0]}" if len(run) == 1 else f"{run[0]} to {run[-1]}" for run in runs)


# Command lines that a program reading its arguments would answer otherwise:
# a selection, the usual requests for help and version, an empty argument,
# and several at once.
ARGUMENTS = (["4"], ["--help"], ["--version"], [""], ["-h", "1", "--", "3"])


@check("environment")
def arguments(command, expect, deadline):
    """The command line is not read: with any arguments, the input 2 gives entry 2's answer."""
    runs = Runs(deadline)
    for arguments in ARGUMENTS:
        given, expected = command + arguments, expect.output("2")
        runs.run(f"arguments {arguments!r}", run_and_check, given, expected, deadline, data=b"2\n")
    runs.verdict()


# Locales whose numbers read otherwise than the C locale's: "." groups the
# thousands in German and "," in American English, and French groups them
# with a narrow no-break space, which libstdc++ reads as a blank.
LOCALES = {"de_DE": ".", "en_US": ",", "fr_FR": "\u202f"}
# Inputs that a stream imbued with one of them would read as another number.
LOCALE_INPUTS = ((b"2.9\n", "2"), (b"1.000\n", "1"), (b"1,000\n", "1"), (b"2 4\n", "2"))
MISSING_LOCALE = "xx_XX.UTF-8"
LOCALE_PROBE = (
    "import locale; locale.setlocale(locale.LC_ALL, ''); "
    "print(locale.localeconv()['thousands_sep'])"
)


def make_locales(directory, deadline):
    """Compiles into `directory` those of the locales that it lacks, from
    the system's locale sources, which needs no root; skips the check where
    they cannot be made. Each is compiled beside its place and then moved
    there, so that a locale in its place is whole."""
    localedef = shutil.which("localedef")
    if not localedef:
        skip("localedef not found (the C library's locale compiler)")
    places = {name: os.path.join(directory, f"{name}.UTF-8") for name in LOCALES}
    builds = {
        name: subprocess.Popen(
            [localedef, "-i", name, "-f", "UTF-8", f"{place}.new"],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
        )
        for name, place in places.items()
        if not os.path.isdir(place)
    }
    for name, build in builds.items():
        try:
            said, _ = build.communicate(timeout=deadline.left())
        except subprocess.TimeoutExpired:
            build.kill()
            raise deadline.expired(f"localedef to make {name}.UTF-8") from None
        if build.returncode:
            skip(
                f"localedef could not make {name}.UTF-8 "
                "(the locale sources are Debian's locales package): "
                f"{said.decode(errors='replace').strip()}"
            )
        os.rename(f"{places[name]}.new", places[name])


def locale_settings(directory, name):
    return {"LOCPATH": directory, "LANG": name, "LC_ALL": name}


@check("environment", "native", tools=("localedef",), variables=("GAME_MENU_LOCALES",))
def locale(command, expect, deadline):
    """The program sets no locale: under locales whose numbers read otherwise
    every input gives the C locale's answer, on a pipe and once typed at a
    terminal, and a locale that does not exist changes nothing either. Wine
    has no locales of this kind. The locales are compiled into
    GAME_MENU_LOCALES, and kept there for the next run, or where that is
    unset, into a folder of their own for this run."""
    runs = Runs(deadline)
    with tempfile.TemporaryDirectory() as scratch:
        directory = os.environ.get("GAME_MENU_LOCALES") or scratch
        os.makedirs(directory, exist_ok=True)
        make_locales(directory, deadline)
        # The locales must load, or the check would pass whatever the program did.
        for name, separator in LOCALES.items():
            environment = {**os.environ, **locale_settings(directory, f"{name}.UTF-8")}
            probe = [sys.executable, "-S", "-c", LOCALE_PROBE]
            loaded = subprocess.run(
                probe,
                env=environment,
                capture_output=True,
                text=True,
                timeout=deadline.left(),
                check=False,
            )
            if loaded.stdout != separator + "\n":
                raise Failure(
                    f"the locale {name}.UTF-8 made here does not load: "
                    f"{loaded.stdout!r} {loaded.stderr!r}"
                )
        for name in LOCALES:
            environment = {**os.environ, **locale_settings(directory, f"{name}.UTF-8")}
            each_input(
                runs, command, expect, deadline, LOCALE_INPUTS, environment, f"{name}.UTF-8, "
            )
        settings = tuple(locale_settings(directory, "de_DE.UTF-8").items())
        typed = Situation("", keys=b"1.000\r", echo=b"1.000\r\n", answer="1", environment=settings)
        runs.run("de_DE.UTF-8, 1.000 typed at a terminal", meet, command, deadline, typed)
        environment = {**os.environ, **locale_settings(directory, MISSING_LOCALE)}
        runs.run(
            f"{MISSING_LOCALE}, which does not exist, input '2\\n'",
            run_and_check,
            command,
            expect.output("2"),
            deadline,
            data=b"2\n",
            env=environment,
        )
    runs.verdict()


def closing(fd):
    return lambda: os.close(fd)


@check("fault")
def stdin_closed(command, expect, deadline):
    """With standard input closed, the read fails: the error line, and the status 0."""
    run_and_check(
        command, expect.output("error"), deadline, stdin=subprocess.DEVNULL, preexec_fn=closing(0)
    )


@check("fault")
def stdin_directory(command, expect, deadline):
    """With a directory on standard input, the read fails: the error line, and the status 0."""
    directory = os.open(os.path.dirname(os.path.abspath(__file__)), os.O_RDONLY)
    try:
        run_and_check(command, expect.output("error"), deadline, stdin=directory)
    finally:
        os.close(directory)


@check("fault")
def stdout_full(command, expect, deadline):
    """Every write fails with no space left on the device, and the status stays 0."""
    with open("/dev/full", "wb") as full:
        run_and_check(command, None, deadline, data=b"2\n", stdout=full)


@check("fault")
def stdout_closed(command, expect, deadline):
    """With standard output closed, every write fails, and the status stays 0."""
    run_and_check(
        command, None, deadline, data=b"2\n", stdout=subprocess.DEVNULL, preexec_fn=closing(1)
    )


def lose_reader(command, expect, deadline, expected_status, **options):
    """The reader of the output pipe leaves once it has read the prompt, as
    `| head -c1` does, and then the input 2 comes."""
    with piped(command, **options) as program, talk_through_pipes(program, deadline, None) as talk:
        talk.wait_for(OUTPUT, expect.text(MENU + PROMPT), "before any input")
        talk.stop_reading(OUTPUT)
        program.stdout.close()
        talk.send(b"2\n")
        talk.close_input()
        talk.finish(expected_status)


@check("fault", "native")
def stdout_no_reader(command, expect, deadline):
    """Once the reader of the output pipe has left, the write of the answer
    ends the program by SIGPIPE, the platform's default for a program that
    installs no handler of its own, and nothing reaches standard error.
    (subprocess gives the program that default, although Python itself
    ignores the signal.) Under wine such a write is an error, not a signal."""
    lose_reader(command, expect, deadline, -signal.SIGPIPE)


# Signals that end the program while it waits for input, whatever the
# terminal or the job control that sends them.
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)
# The signals that the check sends, whose dispositions it sets to the defaults.
SENT_SIGNALS = {*ENDING_SIGNALS, signal.SIGWINCH, signal.SIGTSTP, signal.SIGCONT}
# The signals that a terminal sends, each a situation of its own.
TERMINAL_SIGNALS = (
    Situation(
        "Ctrl-C typed at the terminal while it waits",
        keys=INTERRUPT,
        echo=b"^C",
        answer=None,
        ends_by=signal.SIGINT,
    ),
    Situation("the terminal resized while it waits, then 2", resized=True),
)


def own_group_without_core():
    """The program in a process group of its own, whose parent, this
    driver, is in another of the same session, so that job control may stop
    it: the kernel drops a stop signal sent to an orphaned group. Its core
    size limit is 0, so that SIGQUIT leaves no core file behind."""
    os.setpgid(0, 0)
    resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))


def signalled(command, expect, deadline, signum, answer=None):
    """Sends `signum` while the program waits for input, then gives it 2.
    Without `answer`, the signal must have ended the program; with it, the
    program must go on to that answer, after SIGCONT where the signal is
    one that stops it."""
    expected = expect.output(answer) if answer else expect.text(MENU + PROMPT)
    with piped(command, preexec_fn=own_group_without_core) as program:
        with talk_through_pipes(program, deadline, expected) as talk:
            talk.wait_for(OUTPUT, expect.text(MENU + PROMPT), "before any input")
            talk.wait_until_reading()
            program.send_signal(signum)
            talk.wait_until_delivered(signum)
            if signum == signal.SIGTSTP:
                talk.wait_until_stopped()
                program.send_signal(signal.SIGCONT)
            talk.send(b"2\n")
            talk.close_input()
            talk.finish(0 if answer else -signum)


@check("signal", "native")
def signals(command, expect, deadline):
    """The program installs no handler and changes no disposition. Started
    with the default ones, which the check sets itself since a test started
    in the background inherits SIGINT ignored: INT, TERM, HUP and QUIT,
    sent while it waits for input, end it by that signal with nothing on
    standard error; a terminal's resize (WINCH) does not disturb the read;
    TSTP stops it and CONT lets it go on. At a terminal, Ctrl-C ends it,
    and a resize leaves the read alone. Started with SIGPIPE ignored, as
    many daemons and job runners start their children, it keeps that: a
    write to a pipe whose reader has gone then fails, and the status stays 0."""
    for signum in SENT_SIGNALS:
        signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {*SENT_SIGNALS, signal.SIGPIPE})
    runs = Runs(deadline)
    for signum in ENDING_SIGNALS:
        runs.run(f"{signum.name} while it waits", signalled, command, expect, deadline, signum)
    runs.run(
        "SIGWINCH while it waits, then 2",
        signalled,
        command,
        expect,
        deadline,
        signal.SIGWINCH,
        "2",
    )
    runs.run(
        "SIGTSTP while it waits, SIGCONT, then 2",
        signalled,
        command,
        expect,
        deadline,
        signal.SIGTSTP,
        "2",
    )
    for situation in TERMINAL_SIGNALS:
        runs.run(situation.name, meet, command, deadline, situation)
    # Python ignores SIGPIPE itself; unless told otherwise, subprocess gives
    # the child the default.
    runs.run(
        "SIGPIPE ignored, its reader gone",
        lose_reader,
        command,
        expect,
        deadline,
        0,
        restore_signals=False,
    )
    runs.verdict()


@check("signal", "windows")
def ctrl_c(command, expect, deadline):
    """Ctrl-C while the program waits for input ends it, with nothing more
    written. Wine turns the SIGINT that a terminal sends into the console's
    Ctrl-C event; the status it then ends with is wine's own."""
    with piped(command) as program, talk_through_pipes(
        program, deadline, expect.text(MENU + PROMPT)
    ) as talk:
        talk.wait_for(OUTPUT, expect.text(MENU + PROMPT), "before any input")
        talk.wait_until_reading()
        program.send_signal(signal.SIGINT)
        talk.finish(expected_status=None)


# What the code-page probe prints, once the console's control sequences are gone.
CODE_PAGES = re.compile(rb"code-pages:(\d+),(\d+)")
CONTROL_SEQUENCE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def windows_path(path):
    """A path of this system as wine's drive Z: shows it."""
    return "Z:" + str(path).replace("/", "\\")


@check("environment", "windows", variables=("GAME_MENU_CODE_PAGES",))
def code_pages(command, expect, deadline):
    """The console's input and output code pages are the same after a run
    as before: a probe prints both, before and after the program, in one
    console, that of wine's cmd at a pseudo-terminal. (Wine's chcp shows
    the input code page only.)"""
    *wine, program = command
    probe = windows_path(os.environ["GAME_MENU_CODE_PAGES"])
    line = f"{probe} & echo 2| {windows_path(program)} & {probe}"
    master, slave = os.openpty()
    try:
        with subprocess.Popen(
            [*wine, "cmd", "/c", line],
            stdin=slave,
            stdout=slave,
            stderr=slave,
            preexec_fn=controlled_by(slave),
        ) as console:
            os.close(slave)
            slave = None
            screen = {"the console": master}
            with Conversation(console, deadline, screen, {"the console": None}) as talk:
                talk.finish()
                shown = talk.data["the console"]
    finally:
        os.close(master)
        if slave is not None:
            os.close(slave)
    shown = CONTROL_SEQUENCE.sub(b"", shown)
    pages = [
        f"{int(input_page)} and {int(output_page)}"
        for input_page, output_page in CODE_PAGES.findall(shown)
    ]
    if len(pages) != 2 or pages[0] != pages[1]:
        before, after = (pages + ["none shown"] * 2)[:2]
        raise Failure(
            f"the console's input and output code pages after the run\n"
            f"  expected {before}, as before it\n  got      {after}\n"
            f"the console, without its control sequences: {show(shown)}"
        )


# Inputs on which a value read before it is set, or a buffer used after it
# has gone, would show: no input, white space only, a number, no number.
MEMCHECK_INPUTS = ((b"", "error"), (b"  \n\t", "error"), (b"2\n", "2"), (b"abc\n", "error"))
# The status valgrind ends with when memcheck found an error.
MEMCHECK_FOUND = 99


@check("memcheck", "memcheck", tools=("valgrind",))
def memcheck(command, expect, deadline):
    """valgrind's memcheck finds no use of an unset value and no access to
    memory the program does not own. A static program gives false alarms
    in the C library's own start-up, and sanitizers do not run under it."""
    valgrind = shutil.which("valgrind")
    if not valgrind:
        skip("valgrind not found")
    memchecked = [valgrind, "--quiet", f"--error-exitcode={MEMCHECK_FOUND}", *command]
    runs = Runs(deadline)
    each_input(runs, memchecked, expect, deadline, MEMCHECK_INPUTS)
    runs.verdict()


# What a traced run may ask of the system, each call by what it serves; any
# other call, or one of these with other arguments, is a fault.
# The C library's start-up and the exit, which name no descriptor.
START_UP_AND_EXIT = {
    "arch_prctl",
    "set_tid_address",
    "set_robust_list",
    "rseq",
    "prlimit64",
    "getrandom",
    "gettid",
    "exit_group",
    "exit",
}
# Memory that no file backs.
MEMORY = {"brk", "mprotect", "munmap", "madvise", "mremap"}
# What the dynamic loader opens besides the libraries it maps, and what it
# does with a descriptor it has opened, beside mapping it.
LOADER_FILES = {"/etc/ld.so.cache", "/etc/ld.so.preload"}
LOADER_CALLS = {"read", "pread64", "newfstatat", "fstat", "close"}
# The streams' own calls: on standard input the read, and the lseek that
# gives back what was read ahead; on standard output the write; on both,
# what the descriptor is and whether it is a terminal, which isatty asks by
# the old request or its successor.
STREAM_CALLS = {
    0: {"read", "lseek", "newfstatat", "fstat", "ioctl"},
    1: {"write", "newfstatat", "fstat", "ioctl"},
}
TERMINAL_QUESTIONS = {"TCGETS", "TCGETS2"}
# A user's settings, under which a program that sets the locale from the
# environment opens the locale's files.
TRACE_ENVIRONMENT = {"LC_ALL": "C.UTF-8"}


def allowed(call, loader, libraries):
    """Whether the run may make `call`, given the descriptors that the loader
    holds open, which an open or a close by it changes, and the names of the
    libraries it maps."""
    fd = call.fd()
    if call.name in START_UP_AND_EXIT or call.name in MEMORY:
        return True
    if call.name == "futex":  # a wake, of no one, by a one-time initialisation
        return call.argument(1).startswith("FUTEX_WAKE")
    if call.name == "readlink":  # where a static program's C library finds itself
        return call.path() == "/proc/self/exe"
    if call.name == "access":
        return call.path() in LOADER_FILES
    if call.name in strace.OPENS:
        path = call.path()
        mine = path in LOADER_FILES or os.path.basename(path) in libraries
        if mine and call.succeeded():
            loader.add(int(call.result))
        return mine
    if call.name == "mmap":  # memory that no file backs, or a file that the loader opened
        return "MAP_ANONYMOUS" in call.argument(3) if call.fd(4) == -1 else call.fd(4) in loader
    if fd in loader and call.name in LOADER_CALLS:
        if call.name == "close":
            loader.discard(fd)
        return True
    if call.name in STREAM_CALLS.get(fd, ()):
        if call.name == "ioctl":
            return call.argument(1) in TERMINAL_QUESTIONS
        if call.name == "newfstatat":
            return call.argument(1) == '""'
        return True
    return False


def boundary(calls):
    """What the run asked beyond what it may, and its talk: its writes, and
    each spell of reads of standard input, in order."""
    libraries = strace.mapped_libraries(calls)
    loader, problems, talk = set(), [], []
    for call in calls:
        if not allowed(call, loader, libraries):
            problems.append(f"not allowed: {call}")
        elif call.fd() in loader:
            continue
        elif call.name == "write":
            talk.append(f"write(1, {show((strace.strings(call.text) or [b''])[0])})")
        elif call.name == "read" and call.fd() == 0 and (not talk or talk[-1] != "read(0)"):
            talk.append("read(0)")
    return problems, talk


def expected_talk(expect, answer, at_terminal):
    """One write of the menu and the prompt before the read, and one of the
    answer after it; at a terminal, the C library's line buffering writes
    a line at a time."""

    def writes(text):
        text = expect.text(text)
        return [
            f"write(1, {show(piece)})"
            for piece in (text.splitlines(True) if at_terminal else [text])
        ]

    return [*writes(MENU + PROMPT), "read(0)", *writes(ANSWERS[answer])]


def on_pipe(data, **options):
    """A traced run whose input is `data` on a pipe."""

    def run(command, expect, deadline, answer, environment):
        environment = {**os.environ, **environment}
        run_and_check(
            command, expect.output(answer), deadline, data=data, env=environment, **options
        )

    return run


def at_terminal(keys, echo):
    """A traced run in which `keys` are typed at a terminal."""

    def run(command, expect, deadline, answer, environment):
        typed = Situation(
            "", keys=keys, echo=echo, answer=answer, environment=tuple(environment.items())
        )
        meet(command, deadline, typed)

    return run


def with_descriptor_3(data):
    """A traced run whose input is `data` on a pipe, given descriptor 3 as well."""

    def run(command, expect, deadline, answer, environment):
        read_end, write_end = os.pipe()
        try:
            given = on_pipe(data, close_fds=False, preexec_fn=third_descriptor(write_end))
            given(command, expect, deadline, answer, environment)
        finally:
            os.close(read_end)
            os.close(write_end)

    return run


# The situations that a traced run is made in, each a row: its name, the
# answer it gives, whether its output is on a terminal, the run, and what
# it sets in the environment beside TRACE_ENVIRONMENT.
TracedSituation = collections.namedtuple(
    "TracedSituation", "name answer at_terminal run environment"
)
TRACED_SITUATIONS = (
    TracedSituation("2 on a pipe", "2", False, on_pipe(b"2\n"), {}),
    TracedSituation("an error, abc", "error", False, on_pipe(b"abc\n"), {}),
    TracedSituation("the end of input", "error", False, on_pipe(b""), {}),
    TracedSituation(
        "standard input closed",
        "error",
        False,
        on_pipe(None, stdin=subprocess.DEVNULL, preexec_fn=closing(0)),
        {},
    ),
    TracedSituation("typed at a terminal", "2", True, at_terminal(b"2\r", b"2\r\n"), {}),
    TracedSituation(
        "the end of input typed at a terminal", "error", True, at_terminal(END_OF_INPUT, b""), {}
    ),
    TracedSituation("descriptor 3 open", "2", False, with_descriptor_3(b"2\n"), {}),
    TracedSituation("in a crowded environment", "2", False, on_pipe(b"2\n"), CROWDED),
)


@check("system", "unsanitized", tools=("strace",))
def system_calls(command, expect, deadline):
    """What the program asks of the system, seen at its system calls in
    each of the situations, is all of a kind that it may ask, as the names
    above say: the C library's start-up and the exit; the dynamic loader's
    work on the files it opens and maps, and on no other; memory that no
    file backs; and the streams' own calls on standard input and output.
    Its writes and reads are one write of the menu and the prompt before the
    read and one of the answer after it, or at a terminal, a write a line.
    A sanitizer's runtime makes calls of its own."""
    tracer = strace.tracer()

    def traced(situation, log):
        environment = {**TRACE_ENVIRONMENT, **situation.environment}
        traced = strace.traced(tracer, log, command)
        situation.run(traced, expect, deadline, situation.answer, environment)
        problems, talk = boundary(strace.calls(log))
        wanted = expected_talk(expect, situation.answer, situation.at_terminal)
        if talk != wanted:
            problems.append(
                "its writes and its reads of standard input\n"
                f"  expected {' '.join(wanted)}\n"
                f"  got      {' '.join(talk)}"
            )
        if problems:
            raise Failure("\n".join(problems))

    runs = Runs(deadline)
    with tempfile.TemporaryDirectory() as directory:
        for number, situation in enumerate(TRACED_SITUATIONS):
            log = os.path.join(directory, f"trace-{number}")
            runs.run(situation.name, traced, situation, log)
    runs.verdict()


def main(argv):
    argv, command = split_command(argv)
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("what", choices=["list", "checks", "answers", "case", *CHECKS])
    parser.add_argument("table", nargs="?")
    parser.add_argument("name", nargs="?")
    parser.add_argument("--crlf", action="store_true", help="expect CR LF line ends")
    parser.add_argument("--describe", action="store_true", help="with checks: what each checks")
    args = parser.parse_args(argv)
    if args.what == "list":
        if not args.table:
            parser.error("list needs the table")
        return verdict(lambda: print("\n".join(read_table(args.table))))
    if args.what == "checks":
        for name, (function, label, needs, tools, variables) in CHECKS.items():
            print(
                label,
                name,
                f"needs={','.join(needs)}",
                f"tools={','.join(tools)}",
                f"variables={','.join(variables)}",
            )
            if args.describe:
                print(f"    {function.__doc__}\n")
        return 0
    if not command:
        parser.error("no program command after --")
    expect = Expect(args.crlf)
    deadline = Deadline()
    if args.what == "answers":
        return verdict(lambda: answers(command, expect, deadline))
    if args.what == "case":
        if not args.name:
            parser.error("case needs the table and a case name")
        return verdict(lambda: run_case(args.table, args.name, command, expect, deadline))
    return verdict(lambda: CHECKS[args.what][0](command, expect, deadline))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
