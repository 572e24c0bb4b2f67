#!/usr/bin/env python3
"""Checks the driver itself: each of its checks that waits on the program
passes a program that behaves, and fails, within its deadline, every
program that hangs in one of the ways a faulty one can.

    driver_test.py [list | Deadlines.test_<check>...]
"""

import functools
import pathlib
import sys
import time
import unittest

import driver
from harness import unittest_main

HERE = pathlib.Path(__file__).resolve().parent

# A stand-in for the program: unless it is silent, it shows the menu, reads
# a line and answers as for entry 2; then it ends, or hangs as its argument
# says. One that behaves has the program's dispositions: the default for
# SIGINT, which Python handles itself, and for SIGPIPE the one the check
# gives it, which Python, ignoring the signal itself, cannot tell. Ended by
# SIGPIPE or not, it ends when its reader has left. One that hangs keeps
# Python's and hangs all the same.
STAND_IN = f"""
import os, signal, sys, time
how = sys.argv[1]
out = sys.stdout.buffer
if how.startswith("behaves"):
    signal.signal(signal.SIGINT, signal.SIG_DFL)
if how == "behaves":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
try:
    if how != "silent":
        out.write({driver.MENU + driver.PROMPT!r})
        out.flush()
        sys.stdin.buffer.readline()
        out.write({driver.ANSWERS["2"]!r})
        out.flush()
    if how == "keeps-stderr-open":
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
if not how.startswith("behaves"):
    time.sleep(600)
"""

# The ways a program can hang: it writes nothing; it answers but keeps every
# stream open; it keeps only standard error open; it closes every stream but
# does not end; it goes on writing a byte every half second, for five times
# the deadline, so that only a deadline for the whole run stops it in time.
HANGS = ("silent", "keeps-stdout-open", "keeps-stderr-open", "lives-on", "trickles")

# The checks that wait on the program, each with the stand-in that behaves
# under it: the signals check starts it with SIGPIPE ignored once.
CHECKS = {
    "case": (functools.partial(driver.run_case, HERE / "cases.txt", "entry-2"), "behaves"),
    "prompt-before-read": (driver.prompt_before_read, "behaves"),
    "terminal": (driver.terminal, "behaves"),
    "stdout-no-reader": (driver.stdout_no_reader, "behaves"),
    "signals": (driver.signals, "behaves-with-sigpipe-ignored"),
}


class Deadlines(unittest.TestCase):
    def setUp(self):
        # Ample for the stand-in to start and answer; every hang costs one.
        self.saved = driver.TIMEOUT
        driver.TIMEOUT = 2.0

    def tearDown(self):
        driver.TIMEOUT = self.saved

    def verdicts(self, check, behaves):
        expect = driver.Expect(crlf=False)
        check([sys.executable, "-c", STAND_IN, behaves], expect)
        for how in HANGS:
            with self.subTest(how):
                started = time.monotonic()
                with self.assertRaises(driver.Failure):
                    check([sys.executable, "-c", STAND_IN, how], expect)
                # What it takes to kill the stand-in and reap it.
                self.assertLess(time.monotonic() - started, driver.TIMEOUT + 2, "the verdict came after the deadline")


for name, (check, behaves) in CHECKS.items():
    setattr(Deadlines, f"test_{name.replace('-', '_')}", functools.partialmethod(Deadlines.verdicts, check, behaves))


if __name__ == "__main__":
    unittest_main()
