#!/usr/bin/env python3
"""Runs game-menu as a separate process and checks what it does.

    driver.py list TABLE                 print the names of the table's cases
    driver.py checks                     print each check: label, name, needs and tools
    driver.py case TABLE NAME [--crlf] -- COMMAND...
    driver.py CHECK [--crlf] -- COMMAND...

COMMAND starts the program, an emulator in front of it if need be. --crlf
expects the CR LF line ends of a platform whose text output translates them.
CHECK is one of the checks that `driver.py checks` lists, each a function
below. What a check needs of the build: "native", a program that runs as a
process of this system, not under an emulator; "unsanitized", a native one
without sanitizers, whose runtime would make system calls of its own;
"memcheck", an unsanitized one linked dynamically, which valgrind's
memcheck can run; "windows", a Windows program under its emulator.
"""

import argparse
import ast
import collections
import fcntl
import os
import pathlib
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios

from harness import Deadline, Failure, Runs, skip, split_command, verdict
from program import (
    ANSWERS,
    ERROR,
    MENU,
    OUTPUT,
    PROMPT,
    TIMEOUT,
    Conversation,
    Expect,
    piped,
    run_and_check,
    show,
    talk_through_pipes,
)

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


# The checks, by name: {name: (function, label, what it needs, the tools it runs)}.
CHECKS = {}


def check(label, *needs, tools=()):
    """Registers the function as the check of its name, with hyphens, in the
    group `label`; `needs` says what the build must be for it to run, and
    `tools` what it runs beside the program, which it skips without."""

    def register(function):
        CHECKS[function.__name__.replace("_", "-")] = (function, label, needs, tools)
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


@check("stream")
def stdin_kept_open(command, expect, deadline):
    """The program ends once it has answered, although its input stays open:
    it waits for no further key, as a console program that keeps its window
    open until Enter would."""
    with piped(command) as program, talk_through_pipes(
        program, deadline, expect.output("2")
    ) as talk:
        talk.send(expect.text(b"2\n"))
        talk.finish()


# How a person meets the program at a terminal, which echoes what is typed,
# turns each line feed it shows into CR LF, and edits the line until Enter.
# Each standard stream is on the terminal, a pipe or a file; `keys` are
# typed at the terminal, or piped and closed, before the program has started
# or once it has shown its prompt; `echo` is what the terminal shows of them.
Situation = collections.namedtuple("Situation", "name stdin stdout stderr keys ahead echo answer")
TTY, PIPE, FILE = "terminal", "pipe", "file"
SITUATIONS = (
    Situation("everything on the terminal", TTY, TTY, TTY, b"2\r", False, b"2\r\n", "2"),
    Situation("input piped, output on the terminal", PIPE, TTY, TTY, b"4\n", True, b"", "4"),
    Situation("typed, output to a file", TTY, FILE, TTY, b"2\r", False, b"2\r\n", "2"),
    Situation("typed ahead, before the start", TTY, TTY, TTY, b"2\r", True, b"2\r\n", "2"),
    Situation("2, Backspace, 3 and Enter", TTY, TTY, PIPE, b"2\x7f3\r", False, b"2\b \b3\r\n", "3"),
)
ROWS, COLUMNS = 24, 80
ERASE = b"\x7f"


def prepare_terminal(fd):
    """Gives the terminal the settings of a sane interactive one, whatever
    the system's defaults: Enter ends a line, Backspace erases a character
    on the screen, and output line feeds show as CR LF; and a real size."""
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(fd)
    iflag |= termios.ICRNL
    oflag |= termios.OPOST | termios.ONLCR
    lflag |= termios.ICANON | termios.ECHO | termios.ECHOE | termios.ISIG | termios.IEXTEN
    cc[termios.VERASE] = ERASE
    termios.tcsetattr(fd, termios.TCSANOW, [iflag, oflag, cflag, lflag, ispeed, ospeed, cc])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))


def controlled_by(fd):
    """A start for the program in a session of its own whose controlling
    terminal is `fd`, as a shell starts it in the foreground."""

    def start():
        os.setsid()
        fcntl.ioctl(fd, termios.TIOCSCTTY, 0)

    return start


def meet(command, deadline, situation, directory):
    """One situation of a person at a terminal, from start to end."""
    screen = Expect(crlf=True)
    output_file = pathlib.Path(directory) / "out.txt"
    master, slave = os.openpty()
    try:
        prepare_terminal(slave)
        if situation.ahead and situation.stdin == TTY:
            os.write(master, situation.keys)
        places = {TTY: slave, PIPE: subprocess.PIPE}
        with open(output_file, "wb") as file:
            places[FILE] = file
            program = subprocess.Popen(
                command,
                stdin=places[situation.stdin],
                stdout=places[situation.stdout],
                stderr=places[situation.stderr],
                preexec_fn=controlled_by(slave),
            )
        os.close(slave)
        slave = None
        answer = ANSWERS[situation.answer]
        if situation.stdout == TTY:
            shown, answered = screen.text(MENU + PROMPT), screen.text(answer)
            whole = (
                situation.echo + shown + answered
                if situation.ahead
                else shown + situation.echo + answered
            )
            streams, expected = {"the terminal": master}, {"the terminal": whole}
            awaited = ("the terminal", shown)
        else:
            streams = {"the terminal": master, "the file": output_file}
            expected = {"the terminal": situation.echo, "the file": MENU + PROMPT + answer}
            awaited = ("the file", MENU + PROMPT)
        if situation.stderr == PIPE:
            streams[ERROR], expected[ERROR] = program.stderr.fileno(), b""
        to_program = master if situation.stdin == TTY else program.stdin
        with program, Conversation(program, deadline, streams, expected, to_program) as talk:
            if situation.stdin == PIPE:
                talk.send(situation.keys)
                talk.close_input()
            if not situation.ahead:
                talk.wait_for(*awaited, "before any key")
                talk.send(situation.keys)
            talk.finish()
    finally:
        os.close(master)
        if slave is not None:
            os.close(slave)


@check("stream", "native")
def terminal(command, expect, deadline):
    """What a person sees at a terminal of 80 by 24, in each of the
    situations: the screen holds the menu, the prompt, the echo of what was
    typed and the answer, and nothing else. An emulated console turns output into control
    sequences of its own."""
    runs = Runs(deadline)
    with tempfile.TemporaryDirectory() as directory:
        for situation in SITUATIONS:
            with runs.run(situation.name):
                meet(command, deadline, situation, directory)
    runs.verdict()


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
def stdin_file_rest(command, expect, deadline):
    """A regular file on standard input is left positioned right after what
    the read took, for whatever reads it next. The stream library reads
    ahead, and the C library gives back what it has not handed on when the
    program ends; a seekable file shows where that leaves the descriptor it
    shares with us. Wine's C runtime keeps what it read ahead."""
    runs = Runs(deadline)
    with tempfile.TemporaryFile(buffering=0) as file:
        for taken, rest, answer in FILE_INPUTS:
            with runs.run(f"input {show(taken + rest)}"):
                file.seek(0)
                file.truncate()
                file.write(taken + rest)
                file.seek(0)
                run_and_check(command, expect.output(answer), deadline, stdin=file)
                left_at = file.tell()
                if left_at != len(taken):
                    unread = (taken + rest)[left_at:]
                    raise Failure(
                        f"unread input\n  expected {show(rest)}\n  got      {show(unread)}"
                    )
    runs.verdict()


# Command lines that a program reading its arguments would answer otherwise:
# a selection, the usual requests for help and version, an empty argument,
# and several at once.
ARGUMENTS = (["4"], ["--help"], ["--version"], [""], ["-h", "1", "--", "3"])


@check("environment")
def arguments(command, expect, deadline):
    """The command line is not read: with any arguments, the input 2 gives entry 2's answer."""
    runs = Runs(deadline)
    for arguments in ARGUMENTS:
        with runs.run(f"arguments {arguments!r}"):
            run_and_check(command + arguments, expect.output("2"), deadline, data=b"2\n")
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


def locale_environment(directory, name):
    return {**os.environ, "LOCPATH": directory, "LANG": name, "LC_ALL": name}


@check("environment", "native", tools=("localedef",))
def locale(command, expect, deadline):
    """The program sets no locale: under locales whose numbers read otherwise
    every input gives the C locale's answer, and a locale that does not exist
    changes nothing either. Wine has no locales of this kind. The locales
    are compiled into GAME_MENU_LOCALES, and kept there for the next run,
    or where that is unset, into a folder of their own for this run."""
    runs = Runs(deadline)
    with tempfile.TemporaryDirectory() as scratch:
        directory = os.environ.get("GAME_MENU_LOCALES") or scratch
        os.makedirs(directory, exist_ok=True)
        make_locales(directory, deadline)
        # The locales must load, or the check would pass whatever the program did.
        for name, separator in LOCALES.items():
            environment = locale_environment(directory, f"{name}.UTF-8")
            probe = [sys.executable, "-c", LOCALE_PROBE]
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
            environment = locale_environment(directory, f"{name}.UTF-8")
            for data, answer in LOCALE_INPUTS:
                with runs.run(f"{name}.UTF-8, input {show(data)}"):
                    run_and_check(
                        command, expect.output(answer), deadline, data=data, env=environment
                    )
        with runs.run(f"{MISSING_LOCALE}, which does not exist, input '2\\n'"):
            environment = locale_environment(directory, MISSING_LOCALE)
            run_and_check(command, expect.output("2"), deadline, data=b"2\n", env=environment)
    runs.verdict()


def closing(fd):
    return lambda: os.close(fd)


@check("fault")
def stdin_closed(command, expect, deadline):
    run_and_check(
        command, expect.output("error"), deadline, stdin=subprocess.DEVNULL, preexec_fn=closing(0)
    )


@check("fault")
def stdin_directory(command, expect, deadline):
    directory = os.open(os.path.dirname(os.path.abspath(__file__)), os.O_RDONLY)
    try:
        run_and_check(command, expect.output("error"), deadline, stdin=directory)
    finally:
        os.close(directory)


@check("fault")
def stdout_full(command, expect, deadline):
    """Every write fails with no space left on the device."""
    with open("/dev/full", "wb") as full:
        run_and_check(command, None, deadline, data=b"2\n", stdout=full)


@check("fault")
def stdout_closed(command, expect, deadline):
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
    TSTP stops it and CONT lets it go on. Started with SIGPIPE ignored, as
    many daemons and job runners start their children, it keeps that: a
    write to a pipe whose reader has gone then fails, and the status stays 0."""
    for signum in SENT_SIGNALS:
        signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {*SENT_SIGNALS, signal.SIGPIPE})
    runs = Runs(deadline)
    for signum in ENDING_SIGNALS:
        with runs.run(f"{signum.name} while it waits"):
            signalled(command, expect, deadline, signum)
    with runs.run("SIGWINCH while it waits, then 2"):
        signalled(command, expect, deadline, signal.SIGWINCH, "2")
    with runs.run("SIGTSTP while it waits, SIGCONT, then 2"):
        signalled(command, expect, deadline, signal.SIGTSTP, "2")
    # Python ignores SIGPIPE itself; unless told otherwise, subprocess gives
    # the child the default.
    with runs.run("SIGPIPE ignored, its reader gone"):
        lose_reader(command, expect, deadline, 0, restore_signals=False)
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
    for data, answer in MEMCHECK_INPUTS:
        with runs.run(f"input {show(data)}"):
            run_and_check(memchecked, expect.output(answer), deadline, data=data)
    runs.verdict()


# One system call a line, as strace -f -xx writes them: every byte of a string in hex.
TRACED = re.compile(r"^(?P<pid>\d+) +(?P<name>\w+)\((?P<arguments>.*)\) += (?P<result>-?\w+)")
UNFINISHED, RESUMED = " <unfinished ...>", re.compile(r"^(?P<pid>\d+) +<\.\.\. \w+ resumed>")
STRING = re.compile(r'"((?:\\x[0-9a-f]{2})*)"')
# What the program may not ask of the system at all: a change to a signal's
# disposition or to the signal mask, a timer, another thread or program.
FORBIDDEN = {
    "signals": {
        "rt_sigaction",
        "sigaction",
        "signal",
        "rt_sigprocmask",
        "sigprocmask",
        "sigaltstack",
        "signalfd4",
    },
    "timers": {
        "alarm",
        "setitimer",
        "timer_create",
        "timer_settime",
        "timerfd_create",
        "timerfd_settime",
    },
    "threads and programs": {"clone", "clone3", "fork", "vfork", "execve", "execveat"},
}
OPENS = {"open", "openat", "openat2", "creat"}
WRITES = {"write", "writev", "pwrite64", "pwritev", "pwritev2", "sendto", "sendmsg", "sendmmsg"}
READS = {"read", "readv", "pread64", "preadv", "preadv2"}
# isatty asks for the terminal's settings, by the old request or its successor.
TERMINAL_QUESTIONS = {"TCGETS", "TCGETS2"}
# What the dynamic loader opens besides the libraries it maps.
LOADER_FILES = {"/etc/ld.so.cache", "/etc/ld.so.preload"}
# A user's settings, under which a program that sets the locale from the
# environment opens the locale's files.
TRACE_ENVIRONMENT = {"LC_ALL": "C.UTF-8"}


def traced_calls(log):
    """The system calls of a trace: [(name, arguments, result)], the first
    one, the execve of the program, left out."""
    calls, unfinished = [], {}
    for line in pathlib.Path(log).read_text(encoding="ascii").splitlines():
        if line.endswith(UNFINISHED):
            pid = line.split()[0]
            unfinished[pid] = line[: -len(UNFINISHED)]
            continue
        resumed = RESUMED.match(line)
        if resumed:
            line = unfinished.pop(resumed["pid"]) + line[resumed.end() :]
        call = TRACED.match(line)
        if call:
            calls.append((call["name"], call["arguments"], call["result"]))
    return calls[1:]


def strings(arguments):
    return [bytes.fromhex(text.replace("\\x", "")) for text in STRING.findall(arguments)]


def path_of(arguments):
    """The path that an open names."""
    return strings(arguments)[0].decode(errors="replace")


def mapped_libraries(calls):
    """The names of the files that the loader maps as code: opened, then
    mapped with PROT_EXEC from the descriptor that the open gave."""
    opened, mapped = {}, set()
    for name, arguments, result in calls:
        if name in OPENS and result.isdigit():
            opened[result] = os.path.basename(path_of(arguments))
        elif name == "mmap" and "PROT_EXEC" in arguments:
            fd = arguments.split(", ")[4]
            if fd in opened:
                mapped.add(opened[fd])
    return mapped


def trace_problems(calls, expect):
    """What the traced run of the input 2 asked of the system beyond what it may."""
    problems = []
    libraries = mapped_libraries(calls)
    talk = []
    for name, arguments, _ in calls:
        first = arguments.split(", ")[0]
        for what, names in FORBIDDEN.items():
            if name in names:
                problems.append(f"{what}: {name}({arguments})")
        if name in OPENS:
            path = path_of(arguments)
            if path not in LOADER_FILES and os.path.basename(path) not in libraries:
                problems.append(f"opens {path}, which is no shared library that the loader maps")
        elif name == "ioctl" and arguments.split(", ")[1] not in TERMINAL_QUESTIONS:
            problems.append(f"asks the terminal more than whether it is one: ioctl({arguments})")
        elif name in WRITES:
            talk.append(f"write({first}, {show((strings(arguments) or [b''])[0])})")
        elif name in READS and first == "0" and (not talk or talk[-1] != "read(0)"):
            talk.append("read(0)")
    expected = [
        f"write(1, {show(expect.text(MENU + PROMPT))})",
        "read(0)",
        f"write(1, {show(expect.text(ANSWERS['2']))})",
    ]
    if talk != expected:
        problems.append(
            "its writes and its reads of standard input\n"
            f"  expected {' '.join(expected)}\n"
            f"  got      {' '.join(talk)}"
        )
    return problems


@check("system", "unsanitized", tools=("strace",))
def system_calls(command, expect, deadline):
    """What the program asks of the system, seen at its system calls while
    it answers 2 from a pipe, once the loader has mapped the shared
    libraries: one write of the menu and the prompt before its read and one
    of the answer at the end, nothing to standard error; no file opened; no
    signal's disposition nor the mask changed, no timer, no other thread;
    of the terminal, only whether it is one. A sanitizer's runtime makes
    calls of its own."""
    strace = shutil.which("strace")
    if not strace:
        skip("strace not found")
    with tempfile.TemporaryDirectory() as directory:
        log = os.path.join(directory, "trace")
        tried = subprocess.run(
            [strace, "-o", os.devnull, "true"], capture_output=True, text=True, check=False
        )
        if tried.returncode:
            skip(f"strace cannot trace here: {tried.stderr.strip()}")
        traced = [strace, "-f", "-qq", "-xx", "-s", "65536", "-o", log, *command]
        environment = {**os.environ, **TRACE_ENVIRONMENT}
        run_and_check(traced, expect.output("2"), deadline, data=b"2\n", env=environment)
        problems = trace_problems(traced_calls(log), expect)
    if problems:
        raise Failure("\n".join(problems))


def main(argv):
    argv, command = split_command(argv)
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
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
        for name, (_, label, needs, tools) in CHECKS.items():
            print(label, name, f"needs={','.join(needs)}", f"tools={','.join(tools)}")
        return 0
    if not command:
        parser.error("no program command after --")
    expect = Expect(args.crlf)
    deadline = Deadline(TIMEOUT)
    if args.what == "case":
        if not args.name:
            parser.error("case needs the table and a case name")
        return verdict(lambda: run_case(args.table, args.name, command, expect, deadline))
    return verdict(lambda: CHECKS[args.what][0](command, expect, deadline))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
