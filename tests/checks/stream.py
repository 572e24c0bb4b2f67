"""The label stream: how the program uses its standard streams and the
descriptors it is given. The menu and the prompt arrive before it waits.
A device that ends at once is no console to it. It answers when the
number ends. A person at a terminal sees exactly what is shown and typed.
A file is left right after what the read took. The descriptors are left
as they were given."""

import os
import subprocess
import tempfile

from checks import check
from shared import procfs
from shared.contract import MENU, PROMPT
from shared.conversation import (
    OUTPUT,
    Run,
    piped,
    run_and_check,
    talk_through_pipes,
    third_descriptor,
)
from shared.crowded import CROWDED
from shared.failure import Failure, differences, show
from shared.trials import Trials
from shared.terminal import END_OF_INPUT, FILE, PIPE, Situation, meet


@check()
def prompt_before_read(command, expect, deadline):
    """The menu and the prompt arrive through a pipe while the program still waits for input."""
    with piped(command) as program:
        with talk_through_pipes(program, deadline, expect.output("2")) as talk:
            talk.wait_for(OUTPUT, expect.text(MENU + PROMPT), "before any input")
            talk.send(b"2\n")
            talk.close_input()
            talk.finish()


@check()
def stdin_null_device(command, expect, deadline):
    """With the null device on standard input, a character device as a
    console is, but one whose input ends at once, the program gives the
    error line and nothing more, and ends with status 0: it takes no device
    for a console, to say more or to wait for more. Under wine, the null
    device is Windows' NUL."""
    with open(os.devnull, "rb") as null:
        run_and_check(command, expect.output("error"), deadline, stdin=null)


# Inputs that end the number, or the read, while more may follow, and the
# answer, each answer at least once: a line end, and a blank with no line
# end after it.
KEPT_OPEN_INPUTS = (
    (b"1\n", "1"),
    (b"2\n", "2"),
    (b"2 ", "2"),
    (b"3 ", "3"),
    (b"4\n", "4"),
    (b"abc ", "error"),
)


@check()
def stdin_kept_open(command, expect, deadline):
    """The program ends once it has answered, although its input stays open,
    whatever the answer: it answers when the number ends, not when the line
    does, and waits for no further key, as a console program that keeps its
    window open until Enter would."""

    def kept_open(data, answer):
        with piped(command) as program:
            with talk_through_pipes(program, deadline, expect.output(answer)) as talk:
                talk.send(expect.text(data))
                talk.finish()

    trials = Trials(deadline)
    for data, answer in KEPT_OPEN_INPUTS:
        trials.make(f"input {show(data)}", kept_open, data, answer)
    trials.verdict()


# What the C library reads of a terminal at a time, the size of its buffer
# there (glibc takes the block size that the terminal gives, 1,024 bytes on
# Linux); and a line longer than that: 2 and blanks that fill it, then a
# command that the shell would run once the program has ended.
TERMINAL_READ = 1024
TYPED_BEYOND_A_READ = b"2".ljust(TERMINAL_READ) + b"echo LEFT"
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
        "2 and Ctrl-D twice: the digits handed over, then the end of input",
        keys=b"2" + END_OF_INPUT * 2,
        echo=b"2",
    ),
    Situation(
        "an error typed, and a line after it",
        keys=b"abc\r4\r",
        echo=b"abc\r\n4\r\n",
        answer="error",
        ahead=True,
        left=b"4\n",
    ),
    Situation(
        "a line longer than the C library reads of a terminal at a time",
        keys=TYPED_BEYOND_A_READ + b"\r",
        echo=TYPED_BEYOND_A_READ + b"\r\n",
        left=TYPED_BEYOND_A_READ[TERMINAL_READ:] + b"\n",
    ),
    Situation("in a crowded environment", environment=tuple(CROWDED.items())),
)


@check("native")
def terminal(command, expect, deadline):
    """What a person sees at a terminal of 80 by 24, in each of the
    situations: the screen holds the menu, the prompt, the echo of what was
    typed and the answer, and nothing else, and what was typed after the
    line that the read took, and of a line beyond what the C library reads
    of a terminal at a time, is left for the next reader. An emulated
    console turns output into control sequences of its own."""
    trials = Trials(deadline)
    for situation in SITUATIONS:
        trials.make(situation.name, meet, command, deadline, situation)
    trials.verdict()


# Inputs from a regular file: what the read takes, the rest that it must leave
# unread, and the answer, each answer at least once. A read that fails takes
# what one that succeeds would, up to where it stops, and nothing after: the
# digits of a number out of range, and the white space and the sign before
# a character that cannot continue the number, but none of "abc", and none
# of the bytes of a character that is no ASCII white space.
FILE_INPUTS = (
    (b"1", b"\nnext line\n", "1"),
    (b"2", b"\r\nnext line\r\n", "2"),
    (b"\r\n4", b"\r\n", "4"),
    (b"-7", b"\r\n", "error"),
    (b"2", b" tail\nnext line\n", "2"),
    (b"3", b".5\nnext line\n", "3"),
    (b"2", b"abc\n", "2"),
    (b"\n\n  2", b"\nnext line\n", "2"),
    (b"+04", b" 1\n", "4"),
    (b"-7", b"\nnext line\n", "error"),
    (b"", b"abc\nnext line\n", "error"),
    (b"99999999999", b" tail\n", "error"),
    (b"  \n-", b"\nnext\n", "error"),
    (b"", b"\xc2\xa02\nnext line\n", "error"),
)


@check("native")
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

    trials = Trials(deadline)
    with tempfile.TemporaryFile(buffering=0) as file:
        for taken, rest, answer in FILE_INPUTS:
            trials.make(f"input {show(taken + rest)}", from_file, file, taken, rest, answer)
    trials.verdict()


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
            streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
            with Run(command, stdin=read_end, **streams) as program:
                with talk_through_pipes(program, deadline, expect.output(answer)) as talk:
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


@check("native")
def descriptors(command, expect, deadline):
    """The descriptors are the caller's: one beyond 0, 1 and 2 receives
    nothing and stays open while the program waits for input, and a
    non-blocking standard input keeps its flags, which it shares with the
    caller's end of the pipe."""
    trials = Trials(deadline)
    for name, run in DESCRIPTORS:
        trials.make(name, run, command, expect, deadline)
    trials.verdict()
