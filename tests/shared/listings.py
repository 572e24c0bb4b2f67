"""What a script lists for configure, a line each: the driver's checks and
cases, and the tests of a unittest script. Each line says what its test
takes, which CTest is told. It also runs a unittest script's tests under
CTest."""

import re
import signal
import sys
import unittest

from shared.scripts import temporary_files_in_build
from shared.tools import tools


def listed(lines):
    """Prints `lines`, a line each, as a listing: where its reader leaves
    before the end, as head does, it ends quietly by SIGPIPE, as any
    listing of the system does."""
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    print(*lines, sep="\n")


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


def tools_of(test, method):
    """The tools that `test` runs: those that its method is marked with, and
    those that its class declares as `tools`, for each of its tests."""
    return tuple(dict.fromkeys((*getattr(test, "tools", ()), *getattr(method, "tools", ()))))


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
    "tools=<tool>,..." after those marked runs_tools or whose class
    declares the `tools` that each of its tests runs,
    "processes=<count>" after those marked runs_processes, and
    "seconds=<seconds>" after those whose class says the most `seconds`
    that they may take. A test whose tools
    are missing is skipped before unittest runs it, which would take the
    skip's exit for an error. A run that selects no test fails with the
    status 1, whatever the Python: unittest calls it a pass before Python
    3.12, and exits with 5 from 3.12 on."""
    loader, module = unittest.defaultTestLoader, sys.modules["__main__"]
    if sys.argv[1:] == ["list"]:
        lines = []
        for test, method in each_test(loader.loadTestsFromModule(module)):
            test_id = test.id().split(".", 1)[1]
            words = [test_id, test_name(test_id)]
            if getattr(method, "runs_program", False):
                words.append("program")
            if tools_of(test, method):
                words.append(f"tools={','.join(tools_of(test, method))}")
            if getattr(method, "processes", None):
                words.append(f"processes={method.processes}")
            if getattr(test, "seconds", None):
                words.append(f"seconds={test.seconds:.0f}")
            lines.append(" ".join(words))
        listed(lines)
        sys.exit(0)
    names = [argument for argument in sys.argv[1:] if not argument.startswith("-")]
    chosen = each_test(loader.loadTestsFromNames(names, module)) if names else ()
    tools(*{tool: None for test, method in chosen for tool in tools_of(test, method)})
    temporary_files_in_build()
    result = unittest.main(exit=False).result
    sys.exit(0 if result.testsRun and result.wasSuccessful() else 1)
