"""A person at a terminal, as the checks play one. The terminal is a
pseudo-terminal with the settings of a sane interactive one. The program
is started in its foreground. The checks see what is typed, shown and
left there from start to end.

The terminal echoes what is typed, and turns each line feed that it shows
into CR LF. It edits the line until Enter. Each standard stream of the
program is on the terminal, a pipe or a file.
"""

import dataclasses
import fcntl
import os
import pathlib
import signal
import struct
import subprocess
import tempfile
import termios
import time

from shared.contract import ANSWERS, MENU, PROMPT, Expect
from shared.conversation import ERROR, Conversation, Run
from shared.deadline import POLL
from shared.failure import Failure, differences

TTY, PIPE, FILE = "terminal", "pipe", "file"
ROWS, COLUMNS = 24, 80
# The size a resize gives it.
RESIZED = (30, 100)
ERASE, INTERRUPT, END_OF_INPUT = b"\x7f", b"\x03", b"\x04"


@dataclasses.dataclass(frozen=True)
class Situation:
    """One way of meeting the program. `keys` are typed at the terminal, or
    piped and closed, before the program has started (`ahead`) or once it
    has shown its prompt, and then after a resize where `resized`; `echo` is
    what the terminal shows of them. Keys of more than one line are typed
    ahead: at the prompt, the terminal may echo a line after the first only
    once it has handed the first to the read, and so after the answer. The
    program gives `answer`, or, where that is None, ends by the signal
    `ends_by` without one. `left` is what the next reader of the terminal
    finds typed once the program has ended, and `environment` what is set
    beside the driver's own."""

    name: str
    keys: bytes = b"2\r"
    echo: bytes = b"2\r\n"
    answer: str = "2"
    stdin: str = TTY
    stdout: str = TTY
    stderr: str = TTY
    ahead: bool = False
    resized: bool = False
    ends_by: signal.Signals = None
    left: bytes = b""
    environment: tuple = ()


def prepare(fd):
    """Gives the terminal the settings of a sane interactive one, whatever
    the system's defaults: Enter ends a line, Backspace erases a character
    on the screen, Ctrl-C interrupts and Ctrl-D ends the input, control
    characters echo as ^C, output line feeds show as CR LF; and a real size."""
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(fd)
    iflag |= termios.ICRNL
    oflag |= termios.OPOST | termios.ONLCR
    lflag |= (
        termios.ICANON
        | termios.ECHO
        | termios.ECHOE
        | termios.ECHOCTL
        | termios.ISIG
        | termios.IEXTEN
    )
    cc[termios.VERASE], cc[termios.VINTR], cc[termios.VEOF] = ERASE, INTERRUPT, END_OF_INPUT
    termios.tcsetattr(fd, termios.TCSANOW, [iflag, oflag, cflag, lflag, ispeed, ospeed, cc])
    resize(fd, ROWS, COLUMNS)


def resize(fd, rows, columns):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


def wait_until_shown(master, count, deadline):
    """Returns once the terminal shows `count` bytes to the reader of
    `master`: it echoes what is typed a moment after, so that an echo of
    what was typed ahead could otherwise come after what the program shows."""
    while struct.unpack("i", fcntl.ioctl(master, termios.FIONREAD, b"\0" * 4))[0] < count:
        if deadline.passed():
            raise deadline.expired("the terminal's echo of what was typed ahead")
        time.sleep(POLL)


def controlled_by(fd):
    """A start for the program in a session of its own whose controlling
    terminal is `fd`, as a shell starts it in the foreground."""

    def start():
        os.setsid()
        fcntl.ioctl(fd, termios.TIOCSCTTY, 0)

    return start


def typed_and_unread(path):
    """What the terminal at `path` holds typed for its next reader, a line at a time."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
    left = b""
    try:
        while True:
            line = os.read(fd, 4096)
            if not line:
                return left
            left += line
    except BlockingIOError:
        return left
    finally:
        os.close(fd)


def expected_streams(situation, master, output_file):
    """What each stream must hold in the end, and what to wait for before typing."""
    screen = Expect(crlf=True)
    shown = screen.text(MENU + PROMPT)
    answer = screen.text(ANSWERS[situation.answer]) if situation.answer else b""
    if situation.stdout == TTY:
        whole = (
            situation.echo + shown + answer if situation.ahead else shown + situation.echo + answer
        )
        return {"the terminal": master}, {"the terminal": whole}, ("the terminal", shown)
    streams = {"the terminal": master, "the file": output_file}
    expected = {
        "the terminal": situation.echo,
        "the file": MENU + PROMPT + ANSWERS[situation.answer],
    }
    return streams, expected, ("the file", MENU + PROMPT)


def meet(command, deadline, situation):
    """One situation of a person at a terminal, from start to end: the
    screen, and the file, hold exactly what they must, nothing comes on
    standard error where it is a pipe, the program ends as it must, and
    the terminal is left holding what was typed after what the read took."""
    master, slave = os.openpty()
    path = os.ttyname(slave)
    try:
        with tempfile.TemporaryDirectory() as directory:
            output_file = pathlib.Path(directory) / "out.txt"
            prepare(slave)
            if situation.ahead and situation.stdin == TTY:
                os.write(master, situation.keys)
                wait_until_shown(master, len(situation.echo), deadline)
            ends = {TTY: slave, PIPE: subprocess.PIPE}
            with open(output_file, "wb") as file:
                ends[FILE] = file
                program = Run(
                    command,
                    stdin=ends[situation.stdin],
                    stdout=ends[situation.stdout],
                    stderr=ends[situation.stderr],
                    preexec_fn=controlled_by(slave),
                    env={**os.environ, **dict(situation.environment)},
                )
            os.close(slave)
            slave = None
            streams, expected, awaited = expected_streams(situation, master, output_file)
            if situation.stderr == PIPE:
                streams[ERROR], expected[ERROR] = program.stderr.fileno(), b""
            to_program = master if situation.stdin == TTY else program.stdin
            with program, Conversation(program, deadline, streams, expected, to_program) as talk:
                if situation.stdin == PIPE:
                    talk.send(situation.keys)
                    talk.close_input()
                if not situation.ahead:
                    talk.wait_for(*awaited, "before any key")
                    if situation.resized or situation.ends_by:
                        talk.wait_until_reading()
                    if situation.resized:
                        resize(master, *RESIZED)
                        talk.wait_until_delivered(signal.SIGWINCH)
                    talk.send(situation.keys)
                talk.finish(-situation.ends_by if situation.ends_by else 0)
        left = typed_and_unread(path)
        problems = differences(
            {"what the terminal holds for its next reader": (left, situation.left)}
        )
        if problems:
            raise Failure("\n".join(problems))
    finally:
        os.close(master)
        if slave is not None:
            os.close(slave)
