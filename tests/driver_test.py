#!/usr/bin/env python3
"""Checks the driver itself, on its checks that talk with a running program
and on a case, which runs it to its end: each passes a stand-in that
behaves (stand_in.py); fails, within its deadline, every stand-in that
hangs in one of the ways a faulty program can; and fails at once, long
before its deadline, one that writes a wrong text or waits for input that
will not come. The runs of one check are made side by side, each in a
process of its own, so that the hangs cost one deadline together.

    driver_test.py [list | Deadlines.test_<check>...]
"""

import functools
import multiprocessing
import os
import pathlib
import signal
import sys
import time
import traceback
import unittest

import driver
import stand_in
from harness import Deadline, Failure, unittest_main
from program import Expect

HERE = pathlib.Path(__file__).resolve().parent

# Ample for a stand-in to start and answer; the hangs together cost one.
SHORT = 1.0
# What it may take beyond its deadline to kill a stand-in that hangs and reap it.
REAPING = 2.0
# A deadline that no check may wait out on a stand-in that has gone wrong in
# a way that can be seen at once, and the time in which it must say so.
LONG, AT_ONCE = 60.0, 8.0
# The quiet and stuck spells of the self-test's own deadlines for the
# stand-ins that go wrong, which do so at once: shorter than the checks'.
# One that behaves is given the checks' own.
QUIET, STUCK = 0.05, 0.15
# A wrong text seen at once: the stand-in then ends, or hangs without
# reading its input, so that only what it wrote can tell.
MISSPELLS = ("misspells", "misspells-then-hangs")


class Abandoned(BaseException):
    """Raised in a run that has taken too long, so that its stand-in is killed on the way out."""


def abandon(signum, frame):
    raise Abandoned


def run_check(check, how, deadline, results):
    """Runs `check` on the stand-in `how` under `deadline`, in a process of
    its own, and sends back whether it failed, what it said, and when."""
    signal.signal(signal.SIGUSR1, abandon)
    try:
        check([sys.executable, str(HERE / "stand_in.py"), how], Expect(crlf=False), deadline)
        results.send(("passed", "", time.monotonic()))
    except Failure as failure:
        results.send(("failed", str(failure), time.monotonic()))
    except Abandoned:
        pass
    except Exception:  # a fault of the driver's own, told to the test
        results.send(("broke", traceback.format_exc(), time.monotonic()))


class Run:
    """One run of a check against a stand-in, started at once in a process of its own."""

    context = multiprocessing.get_context("fork")

    def __init__(self, check, how, deadline):
        self.how, self.started = how, time.monotonic()
        self.results, sent = self.context.Pipe(duplex=False)
        self.process = self.context.Process(target=run_check, args=(check, how, deadline, sent))
        self.process.start()
        sent.close()

    def outcome(self, limit):
        """(what came of it, what it said, how long it took to come), or
        ("took too long", …) once `limit` seconds from its start have passed;
        the run is then ended."""
        left = max(self.started + limit - time.monotonic(), 0)
        if self.results.poll(left):
            verdict, said, ended = self.results.recv()
        else:
            verdict, said, ended = "took too long", "", time.monotonic()
            os.kill(self.process.pid, signal.SIGUSR1)
        self.process.join(REAPING)
        if self.process.is_alive():
            self.process.kill()
            self.process.join()
        # The monotonic clock is the system's, the same in every process.
        return verdict, said, ended - self.started


class Deadlines(unittest.TestCase):
    def verdicts(self, check, behaves="behaves", seen_at_once=()):
        """The stand-in that behaves passes; every hang fails by its deadline;
        every wrong text, and each of `seen_at_once`, fails at once."""
        runs = [(Run(check, behaves, Deadline(LONG)), "passed", AT_ONCE)]
        runs += [
            (Run(check, how, Deadline(SHORT, QUIET, STUCK)), "failed", SHORT + REAPING)
            for how in stand_in.HANGS
        ]
        at_once = [
            Run(check, how, Deadline(LONG, QUIET, STUCK)) for how in MISSPELLS + seen_at_once
        ]
        runs += [(run, "failed", AT_ONCE) for run in at_once]
        for run, wanted, limit in runs:
            with self.subTest(run.how):
                verdict, said, took = run.outcome(limit)
                self.assertEqual(verdict, wanted, said)
                self.assertLess(took, limit, "the verdict came too late")
                if run in at_once:
                    self.assertNotIn("still waiting", said)

    def test_case(self):
        self.verdicts(functools.partial(driver.run_case, HERE / "cases.txt", "entry-2"))

    def test_prompt_before_read(self):
        self.verdicts(driver.prompt_before_read)

    def test_stdin_kept_open(self):
        self.verdicts(driver.stdin_kept_open, seen_at_once=("waits-for-more",))

    def test_terminal(self):
        self.verdicts(driver.terminal, seen_at_once=("waits-for-more",))

    def test_descriptors(self):
        self.verdicts(driver.descriptors)

    def test_stdout_no_reader(self):
        self.verdicts(driver.stdout_no_reader)

    def test_signals(self):
        self.verdicts(driver.signals, behaves="behaves-with-sigpipe-ignored")

    def test_ctrl_c(self):
        self.verdicts(driver.ctrl_c)


if __name__ == "__main__":
    unittest_main()
