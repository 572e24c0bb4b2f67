"""How long a check may take, and the spells within it that tell a wrong
turn. Every wait of a check on the running program is timed from here.

Each length here is what a wait takes on a machine whose load leaves a
processor to it. On a busier one, a wait is as many times longer as the
machine is loaded, up to MOST_LOAD times (Deadline.loaded()). CTest is told
the most that a test may take: its lengths, MOST_LOAD times over."""

import time

from shared.failure import Failure
from shared.machine import load

# Generous, because a sanitized build or an emulator starts slowly; a check
# whose runs take this long together has hung.
TIMEOUT = 30.0
# The same for a check that runs the program once for each answer in one
# console of wine's, which takes some 25 s on two loaded processors.
CONSOLE_TIMEOUT = 60.0
# How often a wait looks at what the kernel shows of the program.
POLL = 0.02
# Once something has gone wrong, how long a quiet spell must be before the
# failure is told, so that it shows what the program went on to write.
QUIET = 0.3
# How long the program must sleep in a read of its input, or fail to stop,
# before a wait for it ends: a pseudo-terminal hands on what it is given a
# moment later, and the wait must not end in that moment.
STUCK = 0.5
# How long a tool that a script runs to its end may take, where the script
# has no deadline of its own to give it (cmake, cpack and lintian among
# them): one that takes longer has hung. Less than the 120 s that CTest
# gives a test, so that the script names the tool before CTest ends it.
TOOL_TIMEOUT = 90.0
# How long a test that runs a build or a suite of its own may take, its
# configure, build, ctest and cpack together.
BUILD_TIMEOUT = 90.0
# The most times over that a wait grows with the machine's load.
MOST_LOAD = 8.0
# What a sweep's budget allows for each of its runs, on a loaded machine:
# natively, where a sanitized build takes the longest, about 0.012 s; and
# under an emulator, where wine takes about 0.05 s.
ALLOWANCE, EMULATED_ALLOWANCE = 0.05, 0.5


def build_deadline():
    """The deadline of a test that runs a build or a suite of its own, from
    now: BUILD_TIMEOUT, as many times over as the machine is loaded."""
    return Deadline.loaded(BUILD_TIMEOUT)


def most(seconds):
    """The most that a wait of `seconds` may grow to, which CTest is told."""
    return seconds * MOST_LOAD


class Deadline:
    """When a check must come to its verdict, all its runs and waits
    together, and the spells within it that tell a wrong turn: `quiet` and
    `stuck`, as QUIET and STUCK say. A run of a sweep has one of its own,
    which ends early once `given_up`, an event that the sweep's processes
    share, is set. `scale` is how many times over its lengths have grown
    with the machine's load, which a deadline made anew from it keeps."""

    def __init__(self, seconds=TIMEOUT, quiet=QUIET, stuck=STUCK, given_up=None, scale=1.0):
        self.seconds = seconds
        self.end = time.monotonic() + seconds
        self.quiet, self.stuck = quiet, stuck
        self.given_up = given_up
        self.scale = scale

    @classmethod
    def loaded(cls, seconds=TIMEOUT, quiet=QUIET, stuck=STUCK):
        """A deadline of `seconds` from now, and its spells, each as many times
        longer as the machine is loaded now, up to MOST_LOAD times."""
        scale = load(MOST_LOAD)
        return cls(seconds * scale, quiet * scale, stuck * scale, scale=scale)

    def anew(self, seconds=None, given_up=None):
        """A deadline from now, as long as this one or `seconds`, grown as this
        one has, with the same spells; `given_up` ends it early, as for a run
        of a sweep."""
        length = self.seconds if seconds is None else seconds * self.scale
        return Deadline(length, self.quiet, self.stuck, given_up, self.scale)

    def abandoned(self):
        """Whether it was ended early, by the event `given_up`."""
        return self.given_up is not None and self.given_up.is_set()

    def left(self):
        return 0.0 if self.abandoned() else max(self.end - time.monotonic(), 0.0)

    def passed(self):
        return not self.left()

    def ran_out(self):
        """Whether its own time is up, not ended early."""
        return time.monotonic() >= self.end and not self.abandoned()

    def expired(self, awaited):
        """The failure of a wait for `awaited` that the deadline ended."""
        if self.abandoned():
            return Failure(f"given up while waiting for {awaited}, once another run had hung")
        return Failure(f"still waiting after {self.seconds:g} s for {awaited}")
