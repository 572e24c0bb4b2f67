#!/usr/bin/env python3
"""Checks the driver itself: each of its checks passes a program that
behaves, and fails, within its deadline, every program that hangs in one
of the ways a faulty one can.

    driver_test.py [-k case|prompt_before_read|terminal|stdout_no_reader]
"""

import pathlib
import sys
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
# The source tree stays as it was checked out.
sys.dont_write_bytecode = True
import driver  # noqa: E402

# A stand-in for the program: unless it is silent, it shows the menu, reads
# a line and answers as for entry 2; then it ends, or hangs as its argument
# says. One that behaves is ended by SIGPIPE when its reader has left, as the
# program is; one that hangs ignores the signal and hangs all the same.
STAND_IN = f"""
import os, signal, sys, time
how = sys.argv[1]
out = sys.stdout.buffer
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
    pass
if how != "behaves":
    time.sleep(600)
"""

# The ways a program can hang: it writes nothing; it answers but keeps every
# stream open; it keeps only standard error open; it closes every stream but
# does not end; it goes on writing a byte every half second, for five times
# the deadline, so that only a deadline for the whole run stops it in time.
HANGS = ("silent", "keeps-stdout-open", "keeps-stderr-open", "lives-on", "trickles")

CHECKS = {
    "case": lambda command, expect: driver.run_case(HERE / "cases.txt", "entry-2", command, expect),
    "prompt_before_read": driver.prompt_before_read,
    "terminal": driver.terminal,
    "stdout_no_reader": driver.stdout_no_reader,
}


class Deadlines(unittest.TestCase):
    def setUp(self):
        # Ample for the stand-in to start and answer; every hang costs one.
        self.saved = driver.TIMEOUT
        driver.TIMEOUT = 2.0

    def tearDown(self):
        driver.TIMEOUT = self.saved

    def verdicts(self, check):
        expect = driver.Expect(crlf=False)
        CHECKS[check]([sys.executable, "-c", STAND_IN, "behaves"], expect)
        for how in HANGS:
            with self.subTest(how):
                started = time.monotonic()
                with self.assertRaises(driver.Failure):
                    CHECKS[check]([sys.executable, "-c", STAND_IN, how], expect)
                # What it takes to kill the stand-in and reap it.
                self.assertLess(time.monotonic() - started, driver.TIMEOUT + 2, "the verdict came after the deadline")

    def test_case(self):
        self.verdicts("case")

    def test_prompt_before_read(self):
        self.verdicts("prompt_before_read")

    def test_terminal(self):
        self.verdicts("terminal")

    def test_stdout_no_reader(self):
        self.verdicts("stdout_no_reader")


if __name__ == "__main__":
    # A filter that selects no test is a mistake, not a pass.
    result = unittest.main(exit=False).result
    sys.exit(0 if result.testsRun and result.wasSuccessful() else 1)
