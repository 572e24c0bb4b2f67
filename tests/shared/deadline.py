"""How long a check may take, and the spells within it that tell a wrong
turn. Every wait of a check on the running program is timed from here."""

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
# configure, build, ctest and cpack together, on a machine whose load
# leaves a processor to it; on a busier one, as many times that as the
# machine is loaded, up to MOST_LOAD times, the most that CTest is told.
BUILD_TIMEOUT, MOST_LOAD = 90.0, 8.0
# What a sweep's budget allows for each of its runs, on a loaded machine:
# natively, where a sanitized build takes the longest, about 0.012 s; and
# under an emulator, where wine takes about 0.05 s.
ALLOWANCE, EMULATED_ALLOWANCE = 0.05, 0.5


def build_deadline():
    """The deadline of a test that runs a build or a suite of its own, from
    now: BUILD_TIMEOUT, as many times over as the machine is loaded."""
    return Deadline(BUILD_TIMEOUT * load(MOST_LOAD))


class Deadline:
    """When a check must come to its verdict, all its runs and waits
    together, and the spells within it that tell a wrong turn: `quiet` and
    `stuck`, as QUIET and STUCK say. A run of a sweep has one of its own,
    which ends early once `given_up`, an event that the sweep's processes
    share, is set."""

    def __init__(self, seconds=TIMEOUT, quiet=QUIET, stuck=STUCK, given_up=None):
        self.seconds = seconds
        self.end = time.monotonic() + seconds
        self.quiet, self.stuck = quiet, stuck
        self.given_up = given_up

    def anew(self, seconds=None, given_up=None):
        """A deadline from now, as long as this one or `seconds`, with the
        same spells; `given_up` ends it early, as for a run of a sweep."""
        length = self.seconds if seconds is None else seconds
        return Deadline(length, self.quiet, self.stuck, given_up)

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
