"""The label fault: a read or a write that fails. A closed or unreadable
standard input gives the error line. A write that fails leaves the status
0, but for the one that a platform ends by a signal."""

import os
import signal
import subprocess

from checks import check
from shared.conversation import closing, lose_reader, run_and_check


@check()
def stdin_closed(command, expect, deadline):
    """With standard input closed, the read fails: the error line, and the status 0."""
    run_and_check(
        command, expect.output("error"), deadline, stdin=subprocess.DEVNULL, preexec_fn=closing(0)
    )


@check()
def stdin_directory(command, expect, deadline):
    """With a directory on standard input, the read fails: the error line, and the status 0."""
    directory = os.open(os.path.dirname(os.path.abspath(__file__)), os.O_RDONLY)
    try:
        run_and_check(command, expect.output("error"), deadline, stdin=directory)
    finally:
        os.close(directory)


@check()
def stdout_full(command, expect, deadline):
    """Every write fails with no space left on the device, and the status stays 0."""
    with open("/dev/full", "wb") as full:
        run_and_check(command, None, deadline, data=b"2\n", stdout=full)


@check()
def stdout_closed(command, expect, deadline):
    """With standard output closed, every write fails, and the status stays 0."""
    run_and_check(
        command, None, deadline, data=b"2\n", stdout=subprocess.DEVNULL, preexec_fn=closing(1)
    )


@check("native")
def stdout_no_reader(command, expect, deadline):
    """Once the reader of the output pipe has left, the write of the answer
    ends the program by SIGPIPE, the platform's default for a program that
    installs no handler of its own, and nothing reaches standard error.
    (subprocess gives the program that default, although Python itself
    ignores the signal.) Under wine such a write is an error, not a signal."""
    lose_reader(command, expect, deadline, -signal.SIGPIPE)
