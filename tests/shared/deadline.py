"""How long a check may take, and the spells within it that tell a wrong
turn: every wait of a check on the running program is timed from here."""

import time

from shared.failure import Failure

# Generous, because a sanitized build or an emulator starts slowly; a check
# whose runs take this long together has hung.
TIMEOUT = 30.0
# How often a wait looks at what the kernel shows of the program.
POLL = 0.02
# Once something has gone wrong, how long a quiet spell must be before the
# failure is told, so that it shows what the program went on to write.
QUIET = 0.3
# How long the program must sleep in a read of its input, or fail to stop,
# before a wait for it ends: a pseudo-terminal hands on what it is given a
# moment later, and the wait must not end in that moment.
STUCK = 0.5


class Deadline:
    """When a check must come to its verdict, all its runs and waits
    together, and the spells within it that tell a wrong turn: `quiet` and
    `stuck`, as QUIET and STUCK say."""

    def __init__(self, seconds=TIMEOUT, quiet=QUIET, stuck=STUCK):
        self.seconds = seconds
        self.end = time.monotonic() + seconds
        self.quiet, self.stuck = quiet, stuck

    def left(self):
        return max(self.end - time.monotonic(), 0.0)

    def passed(self):
        return not self.left()

    def expired(self, awaited):
        """The failure of a wait for `awaited` that the deadline ended."""
        return Failure(f"still waiting after {self.seconds:g} s for {awaited}")
