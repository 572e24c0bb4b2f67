#!/usr/bin/env python3
"""Checks the driver itself, on its checks that talk with a running program
and on a case, which runs it to its end: each passes a program that
behaves; fails, within its deadline, every program that hangs in one of the
ways a faulty one can; and fails at once, long before its deadline, a
program that writes a wrong text or waits for input that will not come.

    driver_test.py [list | Deadlines.test_<check>...]
"""

import functools
import pathlib
import sys
import time
import unittest

import driver
from harness import Deadline, Failure, unittest_main
from program import ANSWERS, MENU, PROMPT, Expect

HERE = pathlib.Path(__file__).resolve().parent

# The ways a program can hang: it writes nothing; it answers but keeps every
# stream open; it keeps only standard error open; it closes every stream but
# does not end; it goes on writing a byte every half second, for five times
# the deadline, so that only a deadline for the whole run stops it in time.
HANGS = ("silent", "keeps-stdout-open", "keeps-stderr-open", "lives-on", "trickles")
# A wrong text seen at once: the stand-in then ends, or hangs without
# reading its input, so that only what it wrote can tell.
MISSPELLS = ("misspells", "misspells-then-hangs")

# A stand-in for the program: unless it is silent, it shows the menu, reads
# a line and answers it; then it ends, or misbehaves as its argument says.
# One that behaves has the program's dispositions: the default for SIGINT,
# which Python handles itself, and for SIGPIPE the one the check gives it,
# which Python, ignoring the signal itself, cannot tell. Ended by SIGPIPE or
# not, it ends when its reader has left. One that hangs keeps Python's and
# hangs all the same.
STAND_IN = f"""
import os, signal, sys, time
how = sys.argv[1]
out = sys.stdout.buffer
answers = {ANSWERS!r}
if how.startswith("behaves"):
    signal.signal(signal.SIGINT, signal.SIG_DFL)
if how == "behaves":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
try:
    if how != "silent":
        menu = {MENU + PROMPT!r}
        out.write(menu.replace(b"Load game", b"Load Game") if how.startswith("misspells") else menu)
        out.flush()
        if how == "misspells-then-hangs":
            time.sleep(600)
        line = sys.stdin.buffer.readline().strip().decode()
        out.write(answers.get(line, answers["error"]))
        out.flush()
    if how == "waits-for-more":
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
except BrokenPipeError:
    if how.startswith("behaves"):
        # Without a last flush at exit, which would fail again and say so.
        os._exit(0)
if how in {HANGS!r}:
    time.sleep(600)
"""

# Ample for the stand-in to start and answer; every hang costs one.
SHORT = 2.0
# A deadline that no check may wait out on a program that has gone wrong in
# a way that can be seen at once, and the time in which it must say so.
LONG, AT_ONCE = 60.0, 8.0

# The checks that wait on the program, each with the stand-in that behaves
# under it, and the ways of going wrong that it must see at once: a wrong
# text, and where its input stays open, a wait for more.
CHECKS = {
    "case": (functools.partial(driver.run_case, HERE / "cases.txt", "entry-2"), "behaves", ()),
    "prompt-before-read": (driver.prompt_before_read, "behaves", ()),
    "stdin-kept-open": (driver.stdin_kept_open, "behaves", ("waits-for-more",)),
    "terminal": (driver.terminal, "behaves", ("waits-for-more",)),
    "stdout-no-reader": (driver.stdout_no_reader, "behaves", ()),
    "signals": (driver.signals, "behaves-with-sigpipe-ignored", ()),
    "ctrl-c": (driver.ctrl_c, "behaves", ()),
}


class Deadlines(unittest.TestCase):
    def verdicts(self, check, behaves, seen_at_once):
        expect = Expect(crlf=False)

        def stand_in(how):
            return [sys.executable, "-c", STAND_IN, how]

        check(stand_in(behaves), expect, Deadline(SHORT))
        for how in HANGS:
            with self.subTest(how):
                started = time.monotonic()
                with self.assertRaises(Failure):
                    check(stand_in(how), expect, Deadline(SHORT))
                # What it takes to kill the stand-in and reap it.
                self.assertLess(
                    time.monotonic() - started, SHORT + 2, "the verdict came after the deadline"
                )
        for how in (*MISSPELLS, *seen_at_once):
            with self.subTest(how):
                started = time.monotonic()
                with self.assertRaises(Failure) as failed:
                    check(stand_in(how), expect, Deadline(LONG))
                self.assertLess(time.monotonic() - started, AT_ONCE, "the verdict waited")
                self.assertNotIn("still waiting", str(failed.exception))


for name, (check, behaves, seen_at_once) in CHECKS.items():
    test = functools.partialmethod(Deadlines.verdicts, check, behaves, seen_at_once)
    setattr(Deadlines, f"test_{name.replace('-', '_')}", test)


if __name__ == "__main__":
    unittest_main()
