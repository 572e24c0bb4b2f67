"""The plumbing of a check script: the tools it runs, found on the path,
and the skip of a check where one is missing; a check made of several
runs; the verdict on a check or on a tool's listing; and the running of a
unittest script under CTest."""

import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from shared import procfs
from shared.deadline import POLL, TOOL_TIMEOUT, Deadline
from shared.failure import Failure

# The exit status that CTest is told means "skipped".
SKIPPED = 77


# The cmake, ctest and cpack that the build was configured with, which CTest
# hands the scripts; those on the path when a script is started by hand.
CMAKE = os.environ.get("CMAKE", "cmake")
CTEST = os.environ.get("CTEST", "ctest")
CPACK = os.environ.get("CPACK", "cpack")


def c_locale(env=None):
    """`env`, or this process's environment, in the C locale: a tool whose
    output a check reads then speaks its own words and formats, whatever
    the user's language. Its UTF-8 form, which every Debian system has, so
    that a path beyond ASCII is still one that the tool can name
    (libarchive, which CPack packs with, cannot in the plain C locale)."""
    return {**(os.environ if env is None else env), "LC_ALL": "C.UTF-8"}


class Runs:
    """The runs of one check, each with a verdict of its own: a run that fails
    is reported, and the next one is made all the same. A run that would
    start once an earlier one has used up the check's deadline is not made,
    and says so.

        runs = Runs(deadline)
        for data in INPUTS:
            runs.run(f"input {data!r}", run_and_check, command, expected, deadline, data=data)
        runs.verdict()
    """

    def __init__(self, deadline=None):
        self.deadline = deadline
        self.problems = []

    def run(self, description, function, *arguments, **options):
        """Makes the run `function(*arguments, **options)`, named `description`."""
        if self.deadline is not None and self.deadline.passed():
            seconds = self.deadline.seconds
            self.problems.append(
                f"{description}: not run: an earlier run used up the check's {seconds:g} s"
            )
            return
        try:
            function(*arguments, **options)
        except Failure as failure:
            self.problems.append(f"{description}: {failure}")

    def verdict(self):
        if self.problems:
            raise Failure("\n".join(self.problems))


# Whether the program runs under an emulator, which is wine, the only one
# that the tests know: a fact of the build, which the build tells the
# script that runs the program (the driver's --emulated), and the script
# tells this once, before its first run. A run that a check wraps in a tool
# of its own, as strace, is no run under an emulator for that: the words
# of a command tell nothing.
_emulated = False


def run_under_emulator():
    """Tells every run of this process, and of those it forks from now on,
    that the program runs under the build's emulator."""
    global _emulated
    _emulated = True


def emulated():
    """Whether the program runs under an emulator, as the build told."""
    return _emulated


def listed(lines):
    """Prints `lines`, a line each, as a listing: where its reader leaves
    before the end, as head does, it ends quietly by SIGPIPE, as any
    listing of the system does."""
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    print(*lines, sep="\n")


def split_command(argv):
    """Splits a script's arguments at "--" into its own and the command that follows."""
    if "--" in argv:
        split = argv.index("--")
        return argv[:split], argv[split + 1 :]
    return argv, []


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


def finished(command, deadline=None, what=None, capture_output=False, **options):
    """Runs `command`, a tool, to its end within `deadline`, by default one
    of TOOL_TIMEOUT from now, and gives its result, whatever its status, as
    subprocess.run() does. A tool that has not ended by then fails, naming
    `what` it is (by default the tool's name) and the deadline, once it has
    been ended with every process that it started, as it is when the
    script is told to end: the tool leads a process group of its own, which
    they are in, and which is killed and waited for, so that none of them
    goes on in a folder that the script then removes."""
    deadline = deadline or Deadline(TOOL_TIMEOUT)
    if capture_output:
        options.update(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    with subprocess.Popen(command, start_new_session=True, **options) as tool:
        try:
            said = tool.communicate(timeout=deadline.left())
        except subprocess.TimeoutExpired:
            end_group(tool)
            what = what or os.path.basename(str(command[0]))
            raise deadline.expired(f"{what} to end") from None
        except BaseException:
            end_group(tool)
            raise
    return subprocess.CompletedProcess(command, tool.returncode, *said)


def end_group(tool):
    """Kills the process group that `tool` leads, and waits for the tool and
    for every other process of the group to have ended."""
    try:
        os.killpg(tool.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    tool.wait()
    while procfs.group_running(tool.pid):
        time.sleep(POLL)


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


def tools(*names):
    """The paths of the tools `names` on the path, in their order; skips the
    check, naming each that is missing, where one is."""
    found = [shutil.which(name) for name in names]
    missing = [name for name, path in zip(names, found) if not path]
    if missing:
        skip(f"{' and '.join(missing)} not found")
    return found


def run(command, **options):
    """Runs a tool to its end, as finished() does, and gives its result, its
    output as text unless `options` say text=False; fails with what it said
    when its status is not 0. It runs in the C locale, unless `options` give
    it an environment of their own."""
    options.setdefault("env", c_locale())
    options.setdefault("text", True)
    result = finished(command, capture_output=True, **options)
    if result.returncode:
        said = result.stdout + result.stderr
        if isinstance(said, bytes):
            said = said.decode(errors="replace")
        raise Failure(
            f"{' '.join(map(str, command))} ended with status {result.returncode}:\n{said}"
        )
    return result


def one(directory, pattern):
    """The one file in `directory` whose name matches `pattern`."""
    found = sorted(pathlib.Path(directory).glob(pattern))
    if len(found) != 1:
        raise Failure(f"expected one {pattern} in {directory}, found {len(found)}")
    return found[0]


def test_name(test_id):
    """The name a test is registered under: "Class.test_some_thing" gives "some-thing"."""
    return re.sub(r"^test_", "", test_id.rsplit(".", 1)[-1]).replace("_", "-")


def runs_program(test):
    """Marks a unittest test that runs a program of its own, built of these
    sources, which the listing tells, so that it waits for the build's."""
    test.runs_program = True
    return test


def runs_processes(count):
    """Marks a unittest test that runs `count` processes at once, which the
    listing tells, so that CTest is told it, as it is told a sweep's."""

    def mark(test):
        test.processes = count
        return test

    return mark


def runs_tools(*names):
    """Marks a unittest test that runs the tools `names`, found on the path,
    which the listing tells, so that configure names one that is missing;
    where one is, the test is skipped, as a check is."""

    def mark(test):
        test.tools = names
        return test

    return mark


def each_test(suite):
    """The tests of a unittest suite, and of the suites in it, in order,
    each with its method."""
    pending = [suite]
    while pending:
        test = pending.pop(0)
        if isinstance(test, unittest.TestSuite):
            pending[:0] = list(test)
        else:
            yield test, getattr(test, test._testMethodName)


def unittest_main():
    """Runs the tests of the calling script that its arguments name, or with
    the single argument "list", prints the id and the name of every test, a
    line each, "program" after those marked runs_program,
    "tools=<tool>,..." after those marked runs_tools,
    "processes=<count>" after those marked runs_processes, and
    "seconds=<seconds>" after those whose class says the most `seconds`
    that they may take. A test whose tools
    are missing is skipped before unittest runs it, which would take the
    skip's exit for an error. A run that selects no test fails: unittest
    calls that a pass."""
    loader, module = unittest.defaultTestLoader, sys.modules["__main__"]
    if sys.argv[1:] == ["list"]:
        lines = []
        for test, method in each_test(loader.loadTestsFromModule(module)):
            test_id = test.id().split(".", 1)[1]
            words = [test_id, test_name(test_id)]
            if getattr(method, "runs_program", False):
                words.append("program")
            if getattr(method, "tools", ()):
                words.append(f"tools={','.join(method.tools)}")
            if getattr(method, "processes", None):
                words.append(f"processes={method.processes}")
            if getattr(test, "seconds", None):
                words.append(f"seconds={test.seconds:.0f}")
            lines.append(" ".join(words))
        listed(lines)
        sys.exit(0)
    names = [argument for argument in sys.argv[1:] if not argument.startswith("-")]
    chosen = each_test(loader.loadTestsFromNames(names, module)) if names else ()
    tools(*{tool: None for _, method in chosen for tool in getattr(method, "tools", ())})
    temporary_files_in_build()
    result = unittest.main(exit=False).result
    sys.exit(0 if result.testsRun and result.wasSuccessful() else 1)
