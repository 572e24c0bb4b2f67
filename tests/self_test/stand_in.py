#!/usr/bin/env python3
"""A stand-in for game-menu, against which the driver's self-test tries the
driver's checks. It behaves, or misbehaves in one named way.

    stand_in.py HOW

Unless HOW is "silent", it shows the menu and the prompt, reads up to the
end of the number and answers it. Then it ends, or misbehaves as HOW says:

    behaves                       ends, as the program does
    behaves-with-sigpipe-ignored  the same, keeping the SIGPIPE disposition it was given
    silent                        writes nothing and never ends
    keeps-stdout-open             answers, then keeps every stream open
    keeps-stderr-open             answers, closes its input and output, keeps standard error
    lives-on                      answers, closes every stream, and does not end
    trickles                      answers, then writes a blank every half second, 20 times
    misspells                     writes the prompt's last letter in the other case, then goes on
    misspells-then-hangs          the same, then hangs without reading its input
    misspells-then-lingers        the same, then closes every stream and ends a moment later
    waits-for-more                answers, then reads its input to its end
    hangs-from-7                  behaves, but for selections from 7 up, which it never answers
    dawdles                       behaves, after half a second
    saves-in-home                 behaves, and writes the selection into .game-menu in HOME

Python's start replaces two dispositions with its own: it handles SIGINT
itself, and it ignores SIGPIPE. The dispositions of each stand-in are
these:
- One that behaves, dawdles, hangs from 7 or saves in its home has the
  program's dispositions when it is started with the defaults. It sets
  SIGINT and SIGPIPE to the default, whatever it was given.
- One that behaves with SIGPIPE ignored keeps Python's SIGPIPE, as the
  program keeps an ignored SIGPIPE that it is given. Its SIGINT is the
  default all the same.
- One that hangs keeps Python's dispositions, and hangs all the same.
Ended by SIGPIPE or not, a stand-in ends when its reader has left.
"""

import os
import pathlib
import re
import signal
import sys
import time

# The modules that this script imports stand in tests/, the folder above
# its own, which the interpreter does not put on the path.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

from shared.contract import ANSWERS, MENU, PROMPT

HOWS = (
    "behaves",
    "behaves-with-sigpipe-ignored",
    "silent",
    "keeps-stdout-open",
    "keeps-stderr-open",
    "lives-on",
    "trickles",
    "misspells",
    "misspells-then-hangs",
    "misspells-then-lingers",
    "waits-for-more",
    "hangs-from-7",
    "dawdles",
    "saves-in-home",
)
HANGS = ("silent", "keeps-stdout-open", "keeps-stderr-open", "lives-on", "trickles")
# How long a stand-in that lingers lives on once it has closed its streams,
# and how long one that dawdles takes to answer.
LINGER, DAWDLE = 0.2, 0.5
# Those that have the program's dispositions, as one that behaves has.
AS_THE_PROGRAM = (
    "behaves",
    "behaves-with-sigpipe-ignored",
    "hangs-from-7",
    "dawdles",
    "saves-in-home",
)


def misspelt(text):
    """`text` with its last letter in the other case: wrong, and as long as
    the right text, as a maintainer's slip makes it."""
    last = max(index for index, byte in enumerate(text) if chr(byte).isalpha())
    return text[:last] + text[last : last + 1].swapcase() + text[last + 1 :]


def answer(how, out):
    out.write(MENU + (misspelt(PROMPT) if how.startswith("misspells") else PROMPT))
    out.flush()
    if how == "misspells-then-hangs":
        time.sleep(600)
    chosen = selection()
    if how == "hangs-from-7" and chosen.isdigit() and int(chosen) >= 7:
        time.sleep(600)
    elif how == "dawdles":
        time.sleep(DAWDLE)
    out.write(ANSWERS.get(chosen, ANSWERS["error"]))
    out.flush()
    if how == "saves-in-home":
        pathlib.Path(os.environ["HOME"], ".game-menu").write_text(chosen)


def selection():
    """What is typed up to the first blank or line end after it, where the
    program's read ends; nothing where a non-blocking input has nothing yet.
    It takes what the C library takes for the program: of a terminal, what
    a read gives of a line, up to the terminal's block size, as glibc sizes
    its buffer there, whose rest is gone; of anything else, a byte at a
    time, which leaves the rest."""
    size = os.fstat(0).st_blksize if os.isatty(0) else 1
    text = b""
    while True:
        try:
            chunk = os.read(0, size)
        except BlockingIOError:
            return ""
        text += chunk
        taken = re.match(rb"\s*(\S+)\s", text)
        if taken or not chunk:
            return (taken[1] if taken else text.strip()).decode(errors="replace")


def misbehave(how, out):
    if how == "misspells-then-lingers":
        out.flush()
        for fd in (0, 1, 2):
            os.close(fd)
        time.sleep(LINGER)
    elif how == "waits-for-more":
        sys.stdin.buffer.read()
    elif how == "keeps-stderr-open":
        os.close(0)
        os.close(1)
    elif how == "lives-on":
        os.close(0)
        os.close(1)
        os.close(2)
    elif how == "trickles":
        for _ in range(20):
            time.sleep(0.5)
            out.write(b" ")
            out.flush()


def main(how):
    out = sys.stdout.buffer
    if how in AS_THE_PROGRAM:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    if how in AS_THE_PROGRAM and how != "behaves-with-sigpipe-ignored":
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    try:
        if how != "silent":
            answer(how, out)
        misbehave(how, out)
    except BrokenPipeError:
        if how in AS_THE_PROGRAM:
            # Without a last flush at exit, which would fail again and say so.
            os._exit(0)
    if how in HANGS:
        time.sleep(600)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in HOWS:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
