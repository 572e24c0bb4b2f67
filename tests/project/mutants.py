#!/usr/bin/env python3
"""Checks that the suite catches every fault of the catalogue, and passes
every change that is no fault.

    mutants.py [--table TABLE] [--only NAME...] [--preset NAME...] [--jobs N]
               [--everywhere] [--every-failure]

Each mutant of the table (tests/project/mutants.txt) is src/main.cpp with
some of its lines replaced.

The catalogue works each preset that the table names, or each that
--preset chooses, in these steps:
- It copies the files that the project is made of into
  build/mutants/<preset>/ (checkout.project_files(): in a checkout, those
  that git tracks). That folder then holds nothing else but its build
  tree.
- It configures that copy once, with clang-tidy off and warnings left as
  warnings, so that the tests give the verdict, not the compilers.
- It makes the wine prefix of its tests anew.
- It builds and tests the program as it is there, which must pass.
- It builds each mutant in turn and runs the preset's tests that check
  the program (the label "program").

For a mutant, the tests run until the first one fails, which is all the
verdict needs. The sweeps run once the others have passed. With
--every-failure all the tests run, and each one that fails is named: that
shows everything that guards against the fault.

The sweeps are the tests that run several processes at once, and they
cost the most. A verdict holds only where the program passes the tests
that it names. So once a verdict names a sweep, that sweep runs on the
program itself too. With --every-failure, the sweeps run on the program
before the first mutant.

Every run of the tests is given a home and a temporary folder (HOME and
TMPDIR) of its own, fresh and empty. It must leave them so. Every line
that the catalogue prints names its preset. A mutant's line also says how
far the preset has come.

It exits with 1 and names each of these:
- a mutant that the suite passes;
- a change marked as no fault that the suite fails;
- a mutant whose tests left anything in their home or temporary folder;
- a mutant whose replaced lines no longer stand in src/main.cpp;
- a mutant that does not build.

--everywhere runs the mutants in every preset, to find where they differ,
and reports without a verdict. --jobs says how many presets are worked at
once; by default, one for every two processors, and two at least: while
one preset builds a mutant on one processor, another tests one. The
presets are the configure presets of CMakePresets.json that are not
hidden.
"""

import argparse
import concurrent.futures
import dataclasses
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from xml.etree import ElementTree

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The modules that the tests share stand in tests/shared/, which the
# interpreter does not put on the path.
sys.path.insert(0, str(ROOT / "tests"))

from shared.checkout import project_files
from shared.deadline import build_deadline
from shared.failure import Failure
from shared.deadline import Deadline
from shared.processes import finished, lines_of, run_tool
from shared.tools import CMAKE, CTEST
from shared.machine import processors
from shared.places import listing

SOURCE = "src/main.cpp"
PRESETS = tuple(
    preset["name"]
    for preset in json.loads((ROOT / "CMakePresets.json").read_text())["configurePresets"]
    if not preset.get("hidden")
)
# What a row's presets may say for all of them.
ALL = "all"
# The tests that check the program, and the fixture that they all require,
# which its one test sets up.
LABEL = "program"
FIXTURE, FIXTURE_TEST = "program", "program.answers"
# What the table says of a change that breaks nothing.
NO_FAULT = "nothing"
# How many tests run at once: most wait on the program, not on a processor.
JOBS = 2 * processors()
# What ctest says of each test as it ends, as CTest 3.25 to 4.3 say it:
# "12/70 Test #12: input.zero ....   Passed    0.21 sec".
TEST_LINE = re.compile(r"^\s*\d+/\d+ Test +#\d+: (?P<name>\S+) \.*\s*(?P<how>.*?) +[\d.]+ sec$")
# What ctest says of a test that did not fail.
PASSED = {"Passed", "***Skipped"}
# Where ctest writes its results, in the build tree, once the run has ended.
RESULTS = "mutant-results.xml"
# How long the tests of a run that is ended get to clean up.
GRACE = 2.0
# Which of the tests that check the program a run takes, as a line names them.
ALL_TESTS, OTHERS, SWEEPS = "every test", "every test but the sweeps", "the sweeps"
# The folders that the tests of each run are given, by the variables that
# name them, each fresh and empty, which the run must leave empty: what a
# faulty program writes stays in the folders that a test gives it, and
# where a test's own leak, these show it.
SANDBOX = {"HOME": "the home", "TMPDIR": "the temporary folder"}


class Sandbox:
    """A fresh, empty home and temporary folder for one run of the tests."""

    def __init__(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="game-menu-sandbox-"))
        self.folders = {variable: self.root / variable.lower() for variable in SANDBOX}
        for folder in self.folders.values():
            folder.mkdir()

    def environment(self):
        return {**os.environ, **{variable: str(path) for variable, path in self.folders.items()}}

    def left(self):
        """What the run left, a line for each folder that it left anything
        in; removes the sandbox."""
        found = []
        for variable, path in self.folders.items():
            names = sorted(listing(path))
            if names:
                found.append(f"left in {SANDBOX[variable]} ({variable}): {', '.join(names)}")
        shutil.rmtree(self.root, ignore_errors=True)
        return found


@dataclasses.dataclass
class Outcome:
    """What came of testing one source: `failed`, None where it does not
    build, and else the tests that failed, each with how; and `left`, what
    the tests left in the sandbox that they were given."""

    failed: object
    left: list


@dataclasses.dataclass
class Mutant:
    name: str
    presets: list
    breaks: str
    # [(lines replaced, lines that replace them)]
    replacements: list
    where: str

    @property
    def fault(self):
        return self.breaks != NO_FAULT


def read_table(path):
    """The mutants of the table, in its order."""
    mutants, mutant, groups = [], None, {ALL: list(PRESETS)}
    for number, line in enumerate(pathlib.Path(path).read_text().splitlines(), 1):
        where = f"{path}:{number}"
        if not line.strip() or line.startswith("#"):
            continue
        if line.startswith("group ") and mutant is None:
            name, _, members = line.split(maxsplit=1)[1].partition(":")
            unknown = set(members.split()) - set(PRESETS)
            if name in groups or name in PRESETS or unknown or not members.split():
                raise Failure(f"{where}: not a group of presets, each named once: {line!r}")
            groups[name] = members.split()
        elif line.startswith("mutant "):
            mutant = Mutant(line.split(maxsplit=1)[1], [], "", [], where)
            if any(other.name == mutant.name for other in mutants):
                raise Failure(f"{where}: mutant {mutant.name} is there twice")
            mutants.append(mutant)
        elif mutant is None:
            raise Failure(f"{where}: {line!r} comes before the first mutant line")
        elif line.startswith("presets:"):
            named = line.split(":", 1)[1].split()
            unknown = set(named) - set(PRESETS) - set(groups)
            if unknown:
                raise Failure(f"{where}: no preset or group {', '.join(sorted(unknown))}")
            mutant.presets = [
                preset for preset in PRESETS if any(preset in groups.get(n, [n]) for n in named)
            ]
        elif line.startswith("breaks:"):
            mutant.breaks = line.split(":", 1)[1].strip()
        elif line.startswith(("- ", "+ ")):
            if line[0] == "-" and (not mutant.replacements or mutant.replacements[-1][1]):
                mutant.replacements.append(([], []))
            if not mutant.replacements:
                raise Failure(f"{where}: a + line before any - line")
            mutant.replacements[-1][line[0] == "+"].append(line[2:])
        elif line.startswith(("-", "+")):
            raise Failure(
                f'{where}: {line!r}: a replaced line goes behind "- ", and its replacement '
                'behind "+ ", each with its blank'
            )
        else:
            raise Failure(f"{where}: not a line of a mutant: {line!r}")
    for mutant in mutants:
        if not (mutant.presets and mutant.breaks and mutant.replacements):
            raise Failure(
                f"{mutant.where}: mutant {mutant.name} needs presets, breaks and a replacement"
            )
    return mutants


def mutate(source, mutant):
    """`source` with the mutant's replacements made; each replaced run of
    lines, compared without their indentation, must stand there once."""
    lines = source.splitlines()
    for old, new in mutant.replacements:
        wanted = [line.strip() for line in old]
        starts = [
            start
            for start in range(len(lines) - len(old) + 1)
            if [line.strip() for line in lines[start : start + len(old)]] == wanted
        ]
        if len(starts) != 1:
            found = "does not stand" if not starts else f"stands {len(starts)} times"
            raise Failure(f"mutant {mutant.name}: {' / '.join(wanted)!r} {found} in {SOURCE}")
        lines[starts[0] : starts[0] + len(old)] = new
    return "\n".join(lines) + "\n"


def mirror(source, files, copy, kept="build"):
    """Makes `copy` hold `files` of `source`, as the paths relative to it
    name them, and nothing else but its folder `kept`: a file that is no
    longer among them is removed, and a folder left empty. Only what
    differs is copied, and given a new time, so that a build sees it as
    changed, however old the source's file is."""
    for path in files:
        original, target = source / path, copy / path
        if not target.exists() or target.read_bytes() != original.read_bytes():
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(original, target)
    wanted = set(files)
    for top, _, names in os.walk(copy, topdown=False):
        here = pathlib.Path(top)
        relative = here.relative_to(copy)
        if relative.parts[:1] == (kept,):
            continue
        for name in names:
            if (relative / name).as_posix() not in wanted:
                (here / name).unlink()
        if here != copy and not any(here.iterdir()):
            here.rmdir()


class Preset:
    """A copy of the work tree, configured and built with one preset, in
    which the mutants are built and tested one after another."""

    def __init__(self, name, say):
        self.name = name
        self.said = say
        self.copy = ROOT / "build" / "mutants" / name
        self.build = self.copy / "build" / name
        self.sweeps, self.cleanups = [], []
        self.seconds = 0.0

    def say(self, line):
        self.said(f"{self.name:<12} {line}")

    def listed(self):
        """The tests of the preset, as ctest lists them, with their properties."""
        listing = run_tool(
            [CTEST, "--preset", self.name, "--show-only=json-v1"], cwd=self.copy
        ).stdout
        return json.loads(listing)["tests"]

    def prepare(self, files):
        mirror(ROOT, files, self.copy)
        # The tests run by this interpreter, which configure then need not
        # search for, a second or two a preset.
        options = [
            "-DCMAKE_CXX_CLANG_TIDY=",
            "-DCMAKE_COMPILE_WARNING_AS_ERROR=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        run_tool([CMAKE, "--preset", self.name, *options], cwd=self.copy)
        tests = self.listed()
        # The tests that run several processes at once, as CTest is told,
        # and those that end what a fixture set up.
        self.sweeps = [
            test["name"] for test in tests if any(p > 1 for p in properties(test, "PROCESSORS"))
        ]
        self.cleanups = [test["name"] for test in tests if properties(test, "FIXTURES_CLEANUP")]
        # A run of the tests that check the program takes at most what CTest
        # gives them all, one after another.
        self.seconds = sum(
            seconds
            for test in tests
            if LABEL in [label for labels in properties(test, "LABELS") for label in labels]
            for seconds in properties(test, "TIMEOUT")
        )
        # Of what the tests keep from one run to the next, the program's runs
        # change only the wine prefix, its registry and its profile: it is
        # made anew, once a session that a stopped run left has ended, so
        # that a value that a mutant of an earlier run left there, which a
        # mutant writing the same again would not change, counts for
        # nothing. The rest of the build tree is kept, as the locales that
        # the tests compiled, which would cost a tree made anew some 2 s.
        self.clean_up()
        prefixes = {
            prefix for test in tests for prefix in properties(test, "ENVIRONMENT", "WINEPREFIX")
        }
        for prefix in prefixes:
            shutil.rmtree(prefix, ignore_errors=True)

    def test(self, source, every_failure, tests=ALL_TESTS):
        """Builds the program of `source` and runs `tests` of those that
        check it (ALL_TESTS, OTHERS or SWEEPS), until one fails or, with
        `every_failure`, all of them, in a sandbox of their own: the Outcome."""
        # Written afresh every time, so that the build never takes an object
        # of an earlier run for this source.
        (self.copy / SOURCE).write_text(source)
        built = finished([CMAKE, "--build", str(self.build)], build_deadline(), capture_output=True)
        if built.returncode:
            return Outcome(None, [])
        sandbox = Sandbox()
        try:
            if tests != ALL_TESTS or every_failure or not self.sweeps:
                failed = self.ctest(sandbox, *self.chosen(tests), stop=not every_failure)
            else:
                # The sweeps, which take every processor, start once the
                # other tests have passed: most faults fail one of those, and
                # sooner without them.
                failed = self.ctest(sandbox, *self.chosen(OTHERS), stop=True) or self.ctest(
                    sandbox, *self.chosen(SWEEPS), stop=True
                )
        finally:
            left = sandbox.left()
        return Outcome(failed, left)

    def chosen(self, tests):
        """ctest's options that run `tests`, without the fixture, which would
        leave the others not run: each failure is then told by a test of its
        own, and the tests all start at once."""
        fixture = ["-FS", FIXTURE]
        sweeps = "|".join(map(re.escape, self.sweeps))
        if tests == SWEEPS:
            return [*fixture, "-R", f"^({sweeps})$"]
        left_out = [re.escape(FIXTURE_TEST)]
        if tests == OTHERS:
            left_out.append(sweeps)
        return [*fixture, "-E", f"^({'|'.join(left_out)})$"]

    def ctest(self, sandbox, *options, stop=False):
        """Runs the tests that check the program, many at once, in
        `sandbox`: the tests that failed, each with how. With `stop`, the
        first failure ends the run, and every test still running, which
        cleans up on SIGTERM."""
        results = self.build / RESULTS
        results.unlink(missing_ok=True)
        command = [CTEST, "--preset", self.name, "-L", f"^{LABEL}$", "-j", str(JOBS)]
        with subprocess.Popen(
            [*command, "--output-junit", RESULTS, *options],
            cwd=self.copy,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            env=sandbox.environment(),
            start_new_session=True,
        ) as tested:
            said = []
            for raw in lines_of(tested, Deadline(self.seconds), "ctest"):
                line = raw.decode(errors="replace")
                said.append(line)
                # ctest's own --stop-on-failure lets the tests that have
                # started run on to their ends, which costs more.
                match = TEST_LINE.match(line) if stop else None
                if match and match["how"] not in PASSED:
                    end(tested)
                    # What the tests killed before they could clean up left.
                    shutil.rmtree(self.build / "tests" / "temporary", ignore_errors=True)
                    return [(match["name"], match["how"].lstrip("*").split("  ")[0])]
        if not results.is_file():
            raise Failure(f"ctest in {self.copy} wrote no results:\n{''.join(said)}")
        failed = [
            (case.get("name"), how_it_failed(case))
            for case in ElementTree.parse(results).iter("testcase")
            if case.get("status") == "fail"
        ]
        if tested.returncode and not failed:
            raise Failure(f"ctest in {self.copy} failed:\n{''.join(said)}")
        return failed

    def clean_up(self):
        """Runs the tests that end what a fixture set up, such as a session
        of an emulator, which a stopped run leaves."""
        for name in self.cleanups:
            finished(
                [CTEST, "--preset", self.name, "-R", f"^{re.escape(name)}$"],
                cwd=self.copy,
                capture_output=True,
            )


def properties(test, name, variable=None):
    """The values of the property `name` of `test`, as listed() gives it;
    of ENVIRONMENT, with `variable`, the values that it gives the variable."""
    values = [item["value"] for item in test.get("properties", ()) if item["name"] == name]
    if variable is None:
        return values
    return [
        setting.split("=", 1)[1]
        for settings in values
        for setting in settings
        if setting.startswith(f"{variable}=")
    ]


def how_it_failed(case):
    """How a test failed, as its <testcase> in ctest's results says: the
    first line of the reason where it gives one, such as a regular
    expression that the output lacks, and otherwise that it failed."""
    failure = case.find("failure")
    reason = failure.get("message", "") if failure is not None else ""
    return reason.splitlines()[0] if reason.strip() else "Failed"


def end(process):
    """Ends `process` and its process group: told by SIGTERM first, and
    killed once they have had a moment to clean up."""
    os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(timeout=GRACE)
    except subprocess.TimeoutExpired:
        pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def verdict_of(mutant, outcome):
    """What a mutant's run says, and whether that is what the table wants:
    never where its tests left anything in their sandbox."""
    failed = outcome.failed
    if failed is None:
        return "does not build", False
    if not failed:
        text, wanted = "passes every test", not mutant.fault
    else:
        tests = [name if how == "Failed" else f"{name} ({how})" for name, how in failed]
        text, wanted = f"fails {', '.join(tests)}", mutant.fault
    return "; ".join([text, *outcome.left]), wanted and not outcome.left


def test_itself(preset, original, tests):
    """Fails unless the program itself passes `tests` of those that check
    it, and they leave their sandbox empty."""
    started = time.monotonic()
    outcome = preset.test(original, every_failure=True, tests=tests)
    if outcome.failed is None:
        raise Failure("the program itself does not build")
    said = list(outcome.left)
    if outcome.failed:
        said.insert(0, f"fails {', '.join(name for name, _ in outcome.failed)}")
    if said:
        raise Failure(f"the program itself {'; '.join(said)}")
    preset.say(f"the program itself passes {tests} ({time.monotonic() - started:.0f} s)")


def work(preset, mutants, files, everywhere, every_failure):
    """Runs the mutants in one preset, once the program itself has passed
    there; gives [(mutant, verdict, whether that is what the table wants)]."""
    preset.say("setting up: the copy, its configuration, and the program itself built and tested")
    preset.prepare(files)
    original = (ROOT / SOURCE).read_text()
    swept = every_failure or not preset.sweeps
    test_itself(preset, original, ALL_TESTS if swept else OTHERS)
    chosen = [mutant for mutant in mutants if everywhere or preset.name in mutant.presets]
    results = []
    try:
        for number, mutant in enumerate(chosen, 1):
            started = time.monotonic()
            outcome = preset.test(mutate(original, mutant), every_failure)
            text, wanted = verdict_of(mutant, outcome)
            took = time.monotonic() - started
            preset.say(f"{number:>2}/{len(chosen)} {mutant.name:<40} {text} ({took:.0f} s)")
            results.append((mutant, text, wanted))
            if not swept and any(name in preset.sweeps for name, _ in outcome.failed or ()):
                test_itself(preset, original, SWEEPS)
                swept = True
    finally:
        preset.clean_up()
    return results


def main(argv):
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument(
        "--table", default=ROOT / "tests" / "project" / "mutants.txt", type=pathlib.Path
    )
    parser.add_argument("--only", nargs="+", metavar="NAME", help="only these mutants")
    parser.add_argument("--preset", nargs="+", metavar="NAME", help="only in these presets")
    parser.add_argument("--everywhere", action="store_true", help="run them in every preset")
    parser.add_argument(
        "--every-failure", action="store_true", help="run every test, and name each that fails"
    )
    parser.add_argument(
        "--jobs",
        type=int,
        default=max(2, processors() // 2),
        metavar="N",
        help="how many presets are worked at once",
    )
    args = parser.parse_args(argv)
    try:
        mutants = read_table(args.table)
        if args.only:
            unknown = set(args.only) - {mutant.name for mutant in mutants}
            if unknown:
                raise Failure(f"no mutant {', '.join(sorted(unknown))} in {args.table}")
            mutants = [mutant for mutant in mutants if mutant.name in args.only]
        # Every text must still stand, whatever the presets it is run in.
        original = (ROOT / SOURCE).read_text()
        problems, runnable = [], []
        for mutant in mutants:
            try:
                mutate(original, mutant)
                runnable.append(mutant)
            except Failure as failure:
                problems.append(str(failure))
        unknown = set(args.preset or ()) - set(PRESETS)
        if unknown:
            raise Failure(f"no preset {', '.join(sorted(unknown))} in CMakePresets.json")
        presets = [
            name
            for name in args.preset or PRESETS
            if args.everywhere or any(name in mutant.presets for mutant in runnable)
        ]
        files = project_files(ROOT)
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1

    lock = threading.Lock()

    def say(line):
        with lock:
            print(line, flush=True)

    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {
            name: pool.submit(
                work,
                Preset(name, say),
                runnable,
                files,
                args.everywhere,
                args.every_failure,
            )
            for name in presets
        }
        for name, future in futures.items():
            try:
                results = future.result()
            except Failure as failure:
                problems.append(f"{name}: {failure}")
                continue
            for mutant, text, wanted in results:
                if not wanted and not args.everywhere:
                    problems.append(f"{name}: mutant {mutant.name} ({mutant.breaks}): {text}")
    print(f"{len(runnable)} mutants in {len(presets)} presets, {time.monotonic() - started:.0f} s")
    if problems:
        print("FAIL:", *problems, sep="\n", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
