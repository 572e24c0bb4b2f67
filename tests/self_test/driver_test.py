#!/usr/bin/env python3
"""Checks the driver itself, on its checks that talk with a running program
and on a case, which runs the program to its end.

Each check and the case must do three things:
- pass a stand-in that behaves (stand_in.py);
- fail, within its deadline, every stand-in that hangs in one of the ways
  that a faulty program can;
- fail at once, long before its deadline, a stand-in that writes a wrong
  text or waits for input that will not come.
The runs of all the checks are made side by side, each in a process of
its own, so that the hangs cost one deadline together.

It also checks these:
- a failure tells the end of a program that ends while it is told;
- a sweep tells a hang from a budget used up;
- the scripts' listings end quietly where their reader leaves;
- no module of checks/ imports another.

    driver_test.py [list | Class.test_name...]
"""

import ast
import functools
import multiprocessing
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import unittest
import unittest.mock

# The modules that this script imports stand in tests/, the folder above
# its own, which the interpreter does not put on the path.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

import driver
import hangs_writing
import stand_in
from shared import places, procfs, processes, sweep
from shared.contract import Expect
from shared.deadline import Deadline
from shared.failure import Failure
from shared.listings import runs_processes, unittest_main
from shared.machine import processors

HERE = pathlib.Path(__file__).resolve().parent

# Ample for a stand-in to start and answer; the hangs together cost one.
SHORT = 1.0
# A run's deadline in a sweep that hangs, whose runs that behave must answer
# within it, many at once, on an interpreter that starts slowly too (PyPy's).
SWEEP_SHORT = 3.0
# What it may take beyond its deadline to kill a stand-in that hangs and reap it.
REAPING = 2.0
# A deadline that no check may wait out on a stand-in that has gone wrong in
# a way that can be seen at once, and the time in which it must say so.
LONG, AT_ONCE = 60.0, 8.0
# What each stand-in that runs beside others may add to a limit, as a sweep
# allows for each of its runs on a loaded machine, the runs sharing its
# processors: a stand-in is an interpreter of its own, and PyPy's takes
# some 0.1 s of a processor to start, more where the machine is busy.
STAND_IN_ALLOWANCE = 0.25
# The quiet and stuck spells of the self-test's own deadlines for the
# stand-ins that go wrong, which do so at once: shorter than the checks'.
# One that behaves is given the checks' own.
QUIET, STUCK = 0.05, 0.15
# A wrong text seen at once: the stand-in then ends, or hangs without
# reading its input, so that only what it wrote can tell.
MISSPELLS = ("misspells", "misspells-then-hangs")


def loaded(seconds, runs):
    """A limit of `seconds` for one of `runs` runs that start together."""
    return seconds + runs * STAND_IN_ALLOWANCE / processors()


class Abandoned(BaseException):
    """Raised in a run that has taken too long, so that its stand-in is killed on the way out."""


def abandon(signum, frame):
    raise Abandoned


def run_check(check, how, deadline, results):
    """Runs `check` on the stand-in `how` under `deadline`, in a process of
    its own, and sends back whether it failed, what it said, and when. The
    process leads a group of its own, which holds every process that the
    check starts, so that none outlives the run."""
    os.setpgid(0, 0)
    signal.signal(signal.SIGUSR1, abandon)
    try:
        check(
            [sys.executable, "-B", "-S", str(HERE / "stand_in.py"), how],
            Expect(crlf=False),
            deadline,
        )
        results.send(("passed", "", time.monotonic()))
    except Failure as failure:
        results.send(("failed", str(failure), time.monotonic()))
    except Abandoned:
        pass
    except Exception:  # a fault of the driver's own, told to the test
        results.send(("broke", traceback.format_exc(), time.monotonic()))
    finally:
        # The process ends without the exit handlers.
        places.release()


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
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        # The monotonic clock is the system's, the same in every process.
        return verdict, said, ended - self.started


# The checks that wait on the running program, and a case of the table,
# which runs it to its end, each with the stand-in that behaves under it,
# and the ways of going wrong beside a wrong text that it must see at once:
# where its input stays open, a wait for more.
CHECKS = {
    "case": ("behaves", ()),
    "prompt-before-read": ("behaves", ()),
    "stdin-kept-open": ("behaves", ("waits-for-more",)),
    "terminal": ("behaves", ("waits-for-more",)),
    "descriptors": ("behaves", ()),
    "stdout-no-reader": ("behaves", ()),
    "signals": ("behaves-with-sigpipe-ignored", ()),
    "ctrl-c": ("behaves", ()),
}


def function_of(name):
    """The function of the driver's check `name`, or of a case of the table."""
    if name == "case":
        return functools.partial(driver.run_case, HERE.parent / "cases.txt", "entry-2")
    return driver.registry()[name].function


def started(check, behaves, seen_at_once):
    """The runs of `check`, each started, with what must come of it, in
    how long on an idle machine, and whether it must come at once."""
    runs = [(Run(check, behaves, Deadline(LONG)), "passed", AT_ONCE, False)]
    runs += [
        (Run(check, how, Deadline(SHORT, QUIET, STUCK)), "failed", SHORT + REAPING, False)
        for how in stand_in.HANGS
    ]
    runs += [
        (Run(check, how, Deadline(LONG, QUIET, STUCK)), "failed", AT_ONCE, True)
        for how in MISSPELLS + seen_at_once
    ]
    return runs


# How many stand-ins the deadlines' test runs at once, which CTest is told.
DEADLINES_RUNS = sum(
    1 + len(stand_in.HANGS) + len(MISSPELLS) + len(seen_at_once)
    for _, seen_at_once in CHECKS.values()
)


class Deadlines(unittest.TestCase):
    @runs_processes(DEADLINES_RUNS)
    def test_deadlines(self):
        """Under each check, the stand-in that behaves passes; every hang
        fails by its deadline; every wrong text, and each way of going wrong
        that the check must see at once, fails long before it. The runs of
        all the checks start together, so that they take about one deadline."""
        runs = {name: started(function_of(name), *how) for name, how in CHECKS.items()}
        for name, check_runs in runs.items():
            for run, wanted, limit, at_once in check_runs:
                with self.subTest(check=name, stand_in=run.how):
                    limit = loaded(limit, DEADLINES_RUNS)
                    verdict, said, took = run.outcome(limit)
                    self.assertEqual(verdict, wanted, said)
                    self.assertLess(took, limit, "the verdict came too late")
                    if at_once:
                        self.assertNotIn("still waiting", said)


# The listings of the scripts, as a contributor or CMake asks for them.
LISTINGS = (
    [HERE.parent / "driver.py", "checks", "--describe"],
    [HERE.parent / "driver.py", "list", HERE.parent / "cases.txt"],
    [HERE / "driver_test.py", "list"],
)


# A check's line in the driver's listing of its checks.
CHECK_LINE = re.compile(r"[a-z]+ [a-z-]+ needs=")


class Listings(unittest.TestCase):
    def test_described_alike(self):
        """What `driver.py checks --describe` says of each check stands
        below its line, every line of it indented by the same four blanks,
        whatever the interpreter does with a docstring's indentation."""
        listing = [sys.executable, "-B", "-S", *map(str, LISTINGS[0])]
        described = processes.run_tool(listing).stdout.splitlines()
        checks = [line for line in described if CHECK_LINE.match(line)]
        self.assertEqual(len(checks), len(driver.registry()), described)
        ragged = [
            line
            for line in described
            if line and not CHECK_LINE.match(line) and not re.match("    [^ ]", line)
        ]
        self.assertEqual(ragged, [], "lines of a description not indented by four blanks")

    def test_reader_gone(self):
        """A listing whose reader has left before it is written, as head
        leaves, ends quietly: nothing on standard error."""
        for listing in LISTINGS:
            with self.subTest(listing=listing[1:]):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    lister = [sys.executable, "-B", "-S", *map(str, listing)]
                    ended = processes.finished(lister, stdout=write_end, stderr=subprocess.PIPE)
                finally:
                    os.close(write_end)
                self.assertEqual(ended.stderr.decode(errors="replace"), "")


def kill(pid):
    """Kills the process `pid` where it is still there."""
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class Reports(unittest.TestCase):
    def test_tool_hang_told(self):
        """A tool that hangs is killed at its deadline with every process
        that it started, which no longer write in the folder that the
        script then removes, and the verdict names the tool and the
        deadline."""
        folder = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        started = time.monotonic()
        sleeper = [sys.executable, "-B", "-S", str(HERE / "hangs_writing.py"), str(folder)]
        with self.assertRaises(Failure) as told:
            processes.finished(sleeper, Deadline(SHORT), "the sleeper")
        took = time.monotonic() - started
        self.assertLess(took, loaded(SHORT + REAPING, 1), "the verdict came too late")
        self.assertEqual(
            str(told.exception), f"still waiting after {SHORT:g} s for the sleeper to end"
        )
        writer = int((folder / "writer").read_text())
        self.addCleanup(kill, writer)
        shutil.rmtree(folder)
        time.sleep(10 * hangs_writing.WRITES)
        self.assertFalse(folder.exists(), "the tool's writer goes on writing")
        self.assertIn(procfs.state(writer), (None, "Z"), "the tool's writer is still there")

    def test_end_told(self):
        """A stand-in that writes a wrong text, closes its streams and ends a
        moment later, within the quiet spell that a report waits, is told
        to have ended, not to be still running."""
        deadline = Deadline(LONG, quiet=5 * stand_in.LINGER, stuck=STUCK)
        run = Run(driver.registry()["stdin-kept-open"].function, "misspells-then-lingers", deadline)
        verdict, said, _ = run.outcome(loaded(AT_ONCE, 1))
        self.assertEqual(verdict, "failed", said)
        told = [line for line in said.splitlines() if line.startswith("the program:")]
        self.assertTrue(told, said)
        self.assertEqual(set(told), {"the program: exit status 0"}, said)


# A sweep of the stand-in, the selection 7 among its runs, which are more
# than twice as many from 7 up as it makes at once, so that some wait for
# others.
SWEPT = [
    sweep.Input(str(n), f"{n}\n".encode(), str(n) if 1 <= n <= 4 else "error")
    for n in range(2 * sweep.threads() + 10)
]
AT_ONCE_IN_A_SWEEP = sweep.processes_for(len(SWEPT)) * sweep.threads()
SWEPT_AS_CHECKS_SWEEP = functools.partial(sweep.sweep, runs=SWEPT, what="selections")


def sweep_on_a_small_budget(command, expect, deadline):
    """The sweep, on a budget that is used up before a run of the stand-in
    that dawdles has answered."""
    sweep.budget = lambda *arguments: stand_in.DAWDLE / 2
    sweep.sweep(command, expect, deadline, SWEPT, "selections")


# The sweeps that the sweeps' test makes together, each by what it shows:
# the sweep, the stand-in, the deadline of each run, and the limit of its
# verdict. The one that hangs hangs more than twice as many times as it
# makes runs at once: one that waited for each would take three deadlines
# at least.
SWEEPS = {
    "behaves": (SWEPT_AS_CHECKS_SWEEP, "behaves", (LONG,), AT_ONCE),
    "hangs": (SWEPT_AS_CHECKS_SWEEP, "hangs-from-7", (SWEEP_SHORT, QUIET, STUCK), 2 * SWEEP_SHORT),
    "budget": (sweep_on_a_small_budget, "dawdles", (LONG,), AT_ONCE),
}
# The stand-ins that they run at once, which CTest is told.
SWEEPS_RUNS = len(SWEEPS) * AT_ONCE_IN_A_SWEEP


class Sweeps(unittest.TestCase):
    @runs_processes(SWEEPS_RUNS)
    def test_sweeps(self):
        """A sweep's runs each have a deadline of their own: a sweep of the
        stand-in that behaves passes; one where every selection from 7 up
        hangs, more of them than are made at once, tells those that were
        made, starts no more, and costs one deadline; one that outruns its
        budget says so, and that no run hung. The three start together."""
        # Every run of the sweeps adds to their limits.
        every_run = len(SWEEPS) * len(SWEPT)
        runs = {
            name: (Run(swept, how, Deadline(*deadline)), loaded(limit, every_run))
            for name, (swept, how, deadline, limit) in SWEEPS.items()
        }
        outcomes = {}
        for name, (run, limit) in runs.items():
            verdict, said, took = run.outcome(limit)
            outcomes[name] = verdict, said
            with self.subTest(sweep=name):
                self.assertLess(took, limit, "the verdict came too late")
        verdict, said = outcomes["behaves"]
        self.assertEqual(verdict, "passed", said)
        verdict, said = outcomes["hangs"]
        self.assertEqual(verdict, "failed", said)
        told = re.match(rf"(\d+) of {len(SWEPT)} selections: (\d+)", said)
        self.assertTrue(told and int(told[2]) >= 7, said)
        # Only those made at once when the first hung can hang: no more
        # were started.
        self.assertLessEqual(int(told[1]), AT_ONCE_IN_A_SWEEP, said)
        self.assertRegex(said, rf"\n{told[2]}: still waiting after {SWEEP_SHORT:g} s for", said)
        self.assertIn("selections not made, or given up: a run hung", said.splitlines()[-1])
        verdict, said = outcomes["budget"]
        self.assertEqual(verdict, "failed", said)
        self.assertRegex(
            said, rf"^\d+ of {len(SWEPT)} selections not made, or given up: their budget"
        )
        self.assertIn("no run hung", said)


# What another program of the user's writes in its wine prefix, as long as
# it runs: a file a few milliseconds, for ever.
ANOTHER_WINE_PROGRAM = """
import itertools, pathlib, sys, time
users = pathlib.Path(sys.argv[1])
for n in itertools.count():
    (users / f"another-{n % 4}").write_text(str(n))
    time.sleep(0.005)
"""


class Surroundings(unittest.TestCase):
    # Two stand-ins and the other program.
    @runs_processes(3)
    def test_native_run_in_its_own(self):
        """A run that the build does not put under an emulator is held to
        directories of its own, whatever the words of its command, which
        here start an interpreter: a stand-in that writes in its home
        fails, and the caller's home is left as it was; and one that
        behaves passes while another program changes the caller's wine
        prefix, which only a run under wine is held to."""
        home = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, home)
        users = home / ".wine" / "drive_c" / "users"
        users.mkdir(parents=True)
        another = subprocess.Popen([sys.executable, "-S", "-c", ANOTHER_WINE_PROGRAM, users])
        self.addCleanup(another.wait)
        self.addCleanup(another.kill)
        while not any(users.iterdir()):
            time.sleep(0.005)
        caller = {name: value for name, value in os.environ.items() if name != "WINEPREFIX"}
        case = function_of("case")
        with unittest.mock.patch.dict(os.environ, {**caller, "HOME": str(home)}, clear=True):
            runs = {
                how: Run(case, how, Deadline(LONG, QUIET, STUCK))
                for how in ("behaves", "saves-in-home")
            }
        verdict, said, _ = runs["behaves"].outcome(loaded(AT_ONCE, len(runs)))
        self.assertEqual(verdict, "passed", said)
        verdict, said, _ = runs["saves-in-home"].outcome(loaded(AT_ONCE, len(runs)))
        self.assertEqual(verdict, "failed", said)
        self.assertIn("the home", said)
        self.assertEqual([path.name for path in home.iterdir()], [".wine"], "the caller's home")


# What runs a tool to its end in subprocess, and a tool's output pipes.
RUNS_TO_ITS_END, PIPES = {"run", "call", "check_call", "check_output"}, {"stdout", "stderr"}
# The reads of a file that wait for its end, or for a line of it, and the
# functions that take an iterable to its end or to its next item.
READS = {"read", "readline", "readlines"}
TAKE_ITERABLES = {"list", "tuple", "set", "sorted", "iter", "next", "enumerate", "join"}


def is_pipe(node):
    """Whether the node names a tool's output pipe: `<something>.stdout`."""
    return isinstance(node, ast.Attribute) and node.attr in PIPES


def waits_without_a_deadline(node):
    """Whether the node of a script's syntax tree runs a tool to its end,
    or waits for one, without a deadline: subprocess's run() and its kin,
    a communicate() without a timeout, and a read of a tool's output pipe
    in any form, by a read, a loop over it, or a function that takes it as
    an iterable."""
    if isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name):
        return node.value.id == "subprocess" and node.attr in RUNS_TO_ITS_END
    if isinstance(node, (ast.For, ast.comprehension)):
        return is_pipe(node.iter)
    if not isinstance(node, ast.Call):
        return False
    function = node.func
    if isinstance(function, ast.Attribute) and function.attr == "communicate":
        return not any(keyword.arg == "timeout" for keyword in node.keywords)
    if isinstance(function, ast.Attribute) and function.attr in READS:
        return is_pipe(function.value)
    name = function.attr if isinstance(function, ast.Attribute) else getattr(function, "id", "")
    return name in TAKE_ITERABLES and any(map(is_pipe, node.args))


class Layout(unittest.TestCase):
    def test_tools_within_a_deadline(self):
        """The scripts that CTest runs, and the modules of their checks, run a
        tool to its end only through processes.finished(), which tells a hang
        as a verdict that names the tool and its deadline, or wait for one
        that they started with a timeout."""
        for script in sorted(HERE.parent.rglob("*.py")):
            tree = ast.parse(script.read_text(), str(script))
            tree.body = [
                node
                for node in tree.body
                if not (
                    isinstance(node, ast.FunctionDef) and node.name == processes.finished.__name__
                )
            ]
            calls = [
                f"{script.name}:{node.lineno}"
                for node in ast.walk(tree)
                if waits_without_a_deadline(node)
            ]
            with self.subTest(script=script.name):
                self.assertEqual(calls, [], "a tool run to its end without a deadline")

    def test_labels_apart(self):
        """No module of checks/ imports another, in any form of import: what
        two labels share stands in shared/."""
        modules = sorted((HERE.parent / "checks").glob("*.py"))
        labels = {module.stem for module in modules} - {"__init__"}
        for module in modules:
            tree = ast.parse(module.read_text(), str(module))
            imported = []
            for node in ast.walk(tree):
                if isinstance(node, ast.Import):
                    imported += [alias.name for alias in node.names]
                elif isinstance(node, ast.ImportFrom):
                    # A relative import is one of the package checks.
                    base = ".".join(filter(None, ["checks" if node.level else "", node.module]))
                    names = [f"{base}.{alias.name}" for alias in node.names]
                    imported += names if base == "checks" else [base]
            with self.subTest(module=module.name):
                others = [
                    name
                    for name in imported
                    if name.startswith("checks.") and name.split(".")[1] in labels
                ]
                self.assertEqual(others, [], f"{module.name} imports from other labels' modules")


if __name__ == "__main__":
    unittest_main()
