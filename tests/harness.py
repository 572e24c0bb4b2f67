"""What the test scripts share: the failure they report, the skip of a check
whose tool is missing, and the running of a unittest script under CTest."""

import os
import re
import sys
import unittest

# The exit status that CTest is told means "skipped".
SKIPPED = 77


class Failure(Exception):
    """A check found the thing it checks to be wrong."""


def split_command(argv):
    """Splits a script's arguments at "--" into its own and the command that follows."""
    if "--" in argv:
        split = argv.index("--")
        return argv[:split], argv[split + 1 :]
    return argv, []


def verdict(check):
    """Runs `check` and gives the script's exit status: 1, said why, when it raised Failure."""
    try:
        check()
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    return 0


def in_ci():
    """CI sets CI, as most CI services do; there every tool is installed."""
    return os.environ.get("CI", "").lower() not in ("", "0", "false", "no")


def skip(reason):
    """Ends a check that cannot run here: skipped, or failed in CI, where
    everything a check needs is installed and nothing may pass unchecked."""
    if in_ci():
        print(f"FAIL: {reason}, and in CI (CI is set) no check is skipped", file=sys.stderr)
        sys.exit(1)
    print(f"skipped: {reason}")
    sys.exit(SKIPPED)


def test_name(test_id):
    """The name a test is registered under: "Class.test_some_thing" gives "some-thing"."""
    return re.sub(r"^test_", "", test_id.rsplit(".", 1)[-1]).replace("_", "-")


def unittest_main():
    """Runs the tests of the calling script that its arguments name, or with
    the single argument "list", prints the id and the name of every test, a
    line each. A run that selects no test fails: unittest calls that a pass."""
    if sys.argv[1:] == ["list"]:
        tests = [unittest.defaultTestLoader.loadTestsFromModule(sys.modules["__main__"])]
        while tests:
            test = tests.pop(0)
            if isinstance(test, unittest.TestSuite):
                tests[:0] = list(test)
            else:
                test_id = test.id().split(".", 1)[1]
                print(test_id, test_name(test_id))
        sys.exit(0)
    result = unittest.main(exit=False).result
    sys.exit(0 if result.testsRun and result.wasSuccessful() else 1)
