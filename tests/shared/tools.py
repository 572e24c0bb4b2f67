"""The tools that a script runs, found on the path, and the skip of a check
that cannot run here: a tool is missing, or something that no install
brings. Where CI is set, as CI services set it, every tool is installed,
and a check whose tool is missing fails instead."""

import os
import shutil
import sys

# The cmake, ctest and cpack that the build was configured with, which CTest
# hands the scripts; those on the path when a script is started by hand.
CMAKE = os.environ.get("CMAKE", "cmake")
CTEST = os.environ.get("CTEST", "ctest")
CPACK = os.environ.get("CPACK", "cpack")


# The exit status that CTest is told means "skipped".
SKIPPED = 77


def said_so(variable):
    """Whether the environment sets `variable` as CI services set CI: to
    anything but empty, 0, false or no."""
    return os.environ.get(variable, "").lower() not in ("", "0", "false", "no")


def in_ci():
    """CI sets CI, as most CI services do; there every tool is installed."""
    return said_so("CI")


def skip(reason, unless="CI"):
    """Ends a check that cannot run here: skipped, or failed where the
    variable `unless` is set as CI services set CI. By default that is CI,
    where everything a check needs is installed and nothing may pass
    unchecked; what no install brings, such as a checkout, fails where a
    variable of the project's own says that it is there."""
    if said_so(unless):
        print(f"FAIL: {reason}, and {unless} is set, where no check is skipped", file=sys.stderr)
        sys.exit(1)
    print(f"skipped: {reason}")
    sys.exit(SKIPPED)


def where(name):
    """The path of the tool `name`, as the path finds it (or as it is given,
    where it names a path), or None where it is not there."""
    return shutil.which(name)


def tools(*names):
    """The paths of the tools `names` on the path, in their order; skips the
    check, naming each that is missing, where one is."""
    found = [where(name) for name in names]
    missing = [name for name, path in zip(names, found) if not path]
    if missing:
        skip(f"{' and '.join(missing)} not found")
    return found
