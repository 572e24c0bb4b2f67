"""The end of a check script: its verdict, on a check or on a tool's
listing, as the exit status that CTest reads, also when it is told to
end. And the folder of its temporary files, which the build gives it."""

import os
import signal
import sys
import tempfile

from shared.failure import Failure
from shared.processes import c_locale, finished


class Ended(Exception):
    """The check was told to end, by SIGTERM."""


def ended(signum, frame):
    raise Ended


def temporary_files_in_build():
    """Makes the temporary files of the script that starts its work here in
    the folder that the build gives every test, GAME_MENU_TEST_TEMP, so that
    a test killed before it could remove them leaves them in the build tree,
    where the catalogue removes them once it has killed a run's tests; a
    script started by hand makes them where the system does."""
    folder = os.environ.get("GAME_MENU_TEST_TEMP")
    if folder:
        os.makedirs(folder, exist_ok=True)
        tempfile.tempdir = folder


def verdict(check):
    """Runs `check` and gives the script's exit status: 1, said why, when it
    raised Failure. Told to end by SIGTERM, it ends the same way, once the
    check has killed what it started and removed what it made."""
    temporary_files_in_build()
    signal.signal(signal.SIGTERM, ended)
    try:
        check()
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    except Ended:
        print("FAIL: ended by SIGTERM before its verdict", file=sys.stderr)
        return 1
    return 0


def listing_verdict(command, judge):
    """Runs `command`, a tool that lists what a file holds, and gives a
    script's exit status: 1, naming each problem that `judge` finds in the
    listing, or 0, saying what it found; `judge` gives (problems, what)."""
    try:
        result = finished(command, capture_output=True, text=True, env=c_locale())
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    if result.returncode:
        print(f"FAIL: {' '.join(command)}: {result.stderr}", file=sys.stderr)
        return 1
    problems, found = judge(result.stdout)
    if problems:
        print(f"FAIL: {command[-1]}:", *problems, sep="\n", file=sys.stderr)
        return 1
    print(found)
    return 0
