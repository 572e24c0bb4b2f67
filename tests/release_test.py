#!/usr/bin/env python3
"""Checks the release and the build as a user meets them:
- the build takes the release from the newest entry of the changelog,
  its version and its date;
- it takes SOURCE_DATE_EPOCH as that variable's rule defines it;
- it is made without the tools that only the tests and the checks need;
- an unbuilt tree names the command that builds it;
- a missing C++ library is told, and found once it is there;
- a user's installation can be uninstalled as the README says, once the
  tests have run.

    release_test.py [list | Class.test_name...]

CMAKE, CTEST and CPACK in the environment name the cmake, the ctest and
the cpack to run; unset, those on the path. CMAKE_GENERATOR, which cmake
reads itself, names the generator.
"""

import email.utils
import json
import os
import pathlib
import re
import shlex
import shutil
import stat
import sys
import tempfile
import unittest
import unittest.mock
from xml.etree import ElementTree

from shared.checkout import project_files
from shared.deadline import BUILD_TIMEOUT, build_deadline, most
from shared.failure import Failure, differences
from shared.listings import runs_program, runs_tools, unittest_main
from shared.processes import c_locale, finished
from shared.tools import tools, CMAKE, CPACK, CTEST
from shared.installation import UNINSTALL, listing_of

ROOT = pathlib.Path(__file__).resolve().parent.parent

ENTRY = """\
game-menu ({version}) unstable; urgency=medium

  * A release.

 -- The game-menu developers <game-menu@example.org>  {date}
"""

# Dates of the form the changelog uses, and what they must come to: the
# leap days of 2024 and 2400 but not of 2100, a day of one digit, hours
# and minutes that read as octal with a leading zero, offsets east and west
# of UTC by odd amounts, and the epoch itself.
DATES = (
    "Thu, 01 Jan 1970 00:00:00 +0000",
    "Tue, 22 Dec 2026 02:00:00 +0000",
    "Thu, 29 Feb 2024 23:59:59 +0000",
    "Mon, 01 Mar 2100 00:00:00 +0000",
    "Tue, 29 Feb 2400 12:00:00 +0000",
    "Mon, 5 Aug 2030 08:09:08 +0545",
    "Fri, 31 Dec 1999 23:30:00 -0930",
)

# What tells of something missing, in CMake's words and the project's: the
# lines of configure's output that say so.
TOLD_MISSING = re.compile(r"not found|could not|cannot|missing|not-installed|reason", re.I)
# What configure says where the tests' Python is missing.
WITHOUT_PYTHON = (
    "Python 3.9 or newer not found: the tests are off, and the program is built without them"
)
# An interpreter that is Python 3.8 to every program given to it with -c, as
# configure gives it them, and else the interpreter that it wraps.
OLDER_PYTHON = """#!/bin/sh
if [ "$1" = -c ]; then
    code=$2
    shift 2
    exec {interpreter} -c "import sys
sys.version_info = (3, 8, 18, 'final', 0)
$code" "$@"
fi
exec {interpreter} "$@"
"""
# Values that are not a non-negative decimal integer.
MALFORMED = ("-5", "12a", " 5", "5 ", "+5", "0x10", "1.5", "1e9", "now")


def epoch_of(date):
    return int(email.utils.parsedate_to_datetime(date).timestamp())


# The programs that the tests run of their own, beside the program and the
# build's tools; the first of the two that the manual page's check runs,
# and the Python's format check, which a path may hold without the other;
# and what configure says of a test that will be skipped for want of one.
TESTS_TOOLS = (
    "strace",
    "valgrind",
    "man",
    "mandoc",
    "localedef",
    "clang++",
    "lintian",
    "git",
    "clang-format",
    "black",
    "flake8",
)
KEPT_TOOLS = ("man", "black")
WILL_BE_SKIPPED = re.compile(r"^-- .* not found: (\S+) will be skipped, or fail where CI is set$")


def without(missing, folder):
    """A search path that holds what the user's does but for the programs
    `missing`: a link in `folder` to every other program of the user's path."""
    folder.mkdir()
    for directory in os.environ.get("PATH", "").split(os.pathsep):
        for entry in os.scandir(directory) if os.path.isdir(directory) else ():
            if entry.name in missing or (folder / entry.name).exists():
                continue
            if entry.is_file() and os.access(entry.path, os.X_OK):
                (folder / entry.name).symlink_to(entry.path)
    return str(folder)


class Scratch(unittest.TestCase):
    """A test in a scratch folder of its own, whose tools, which configure
    and build copies of the project and run their suites, run within one
    deadline together, as long as the machine's load makes it; the most
    that it can come to is what CTest is told."""

    seconds = most(BUILD_TIMEOUT)

    def setUp(self):
        self.scratch = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.scratch)
        self.deadline = build_deadline()

    def user_runs(self, command, source_date_epoch=None, ci=None, cwd=None, path=None):
        """Runs `command` as a user runs it, in `cwd` where given and in the
        C locale, with SOURCE_DATE_EPOCH set to `source_date_epoch`, and CI
        to `ci`, each unset when it is None, and the search path `path`
        where given."""
        given = {"SOURCE_DATE_EPOCH": source_date_epoch, "CI": ci}
        env = {name: value for name, value in c_locale().items() if name not in given}
        env.update({name: value for name, value in given.items() if value is not None})
        if path is not None:
            env["PATH"] = path
        return finished(command, self.deadline, capture_output=True, text=True, env=env, cwd=cwd)

    def succeeded(self, result, what):
        """Fails, with what `result`'s command said, unless it ended with 0."""
        if result.returncode:
            said = f"{result.stdout}{result.stderr}"
            self.fail(f"{what}\n  expected status 0\n  got      {result.returncode}:\n{said}")

    def script(self, text, source_date_epoch=None):
        """Runs a CMake script of `text`; its messages go to standard error."""
        path = self.scratch / "probe.cmake"
        path.write_text(text)
        return self.user_runs([CMAKE, "-P", str(path)], source_date_epoch)


class Changelog(Scratch):
    def read(self, *entries):
        changelog = self.scratch / "changelog"
        changelog.write_text("\n".join(entries))
        return self.script(
            f'include("{ROOT}/cmake/Changelog.cmake")\n'
            f'read_changelog("{changelog}" version epoch)\n'
            'message("${version} ${epoch}")\n'
        )

    def test_newest_entry_gives_version_and_date(self):
        result = self.read(
            ENTRY.format(version="1.2.3", date=DATES[1]),
            ENTRY.format(version="1.0.0", date=DATES[0]),
        )
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.split(), ["1.2.3", str(epoch_of(DATES[1]))])

    def test_dates(self):
        for date in DATES:
            with self.subTest(date):
                result = self.read(ENTRY.format(version="1.0.0", date=date))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr.split()[1], str(epoch_of(date)))

    def test_refused(self):
        # A version that CMake cannot hold, a date without the weekday and
        # the time, and a month that is no month, each with what the refusal says.
        for version, date, said in (
            ("1.0.0~rc1", DATES[1], "the newest entry does not start like"),
            ("1.0.0", "22 Dec 2026", "the newest entry has no date like"),
            ("1.0.0", "Tue, 22 Dez 2026 02:00:00 +0000", "no month Dez"),
        ):
            with self.subTest(version=version, date=date):
                result = self.read(ENTRY.format(version=version, date=date))
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(said, " ".join(result.stderr.split()))


class SourceDateEpoch(Scratch):
    def take(self, value):
        return self.script(
            f'include("{ROOT}/cmake/SourceDateEpoch.cmake")\n'
            "source_date_epoch(epoch 1797904800)\n"
            'message("${epoch} $ENV{SOURCE_DATE_EPOCH}")\n',
            value,
        )

    def test_taken(self):
        # Unset and empty alike give the default, and put it in the environment.
        for value, expected in (
            (None, "1797904800"),
            ("", "1797904800"),
            ("0", "0"),
            ("1700000000", "1700000000"),
        ):
            with self.subTest(value=value):
                result = self.take(value)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr.split(), [expected, expected])

    def test_malformed_refused(self):
        for value in MALFORMED:
            with self.subTest(value=value):
                result = self.take(value)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("SOURCE_DATE_EPOCH", result.stderr)


# A script run as configure runs it, which records the file of every module
# that it imports: the record's path, then the script's, then its arguments.
IMPORTS_OF = """
import os, runpy, sys
record, script = sys.argv[1:3]
sys.argv = sys.argv[2:]
sys.path[0] = os.path.dirname(os.path.abspath(script))
try:
    runpy.run_path(script, run_name="__main__")
except SystemExit:
    pass
files = {getattr(module, "__file__", None) for module in list(sys.modules.values())}
with open(record, "w") as out:
    out.writelines(f"{os.path.realpath(name)}\\n" for name in files if name)
"""
# A keyword of execute_process, which ends a COMMAND's words.
KEYWORD = re.compile(r"[A-Z_]+")


class Dependencies(Scratch):
    def test_listings_configure_anew(self):
        """Every file of the tests that a listing of configure imports, which
        may give what CTest is told of a test (a check's deadline and its
        processes, from the modules that the checks share, among it), is one
        that configure depends on, so that a change to it configures anew.
        The listings are the scripts of tests/ that configure's trace shows
        it running; what configure depends on is what CMake's file API
        lists as the inputs of configure."""
        build = self.scratch / "build"
        query = build / ".cmake" / "api" / "v1" / "query"
        query.mkdir(parents=True)
        (query / "cmakeFiles-v1").touch()
        trace = self.scratch / "trace.json"
        configure = [
            CMAKE,
            "-S",
            str(ROOT),
            "-B",
            str(build),
            f"-DPython3_EXECUTABLE={sys.executable}",
            "--trace-format=json-v1",
            "--trace-expand",
            f"--trace-redirect={trace}",
        ]
        self.succeeded(self.user_runs(configure), "configure")
        listings = []
        for line in trace.read_text(encoding="utf-8").splitlines():
            call = json.loads(line)
            if call.get("cmd", "").lower() != "execute_process":
                continue
            words = [word for argument in call["args"] for word in argument.split(";")]
            scripts = [
                index
                for index, word in enumerate(words)
                if word.endswith(".py")
                and pathlib.Path(os.path.realpath(word)).is_relative_to(ROOT / "tests")
            ]
            if scripts:
                rest = words[scripts[0] + 1 :]
                ends = [index for index, word in enumerate(rest) if KEYWORD.fullmatch(word)]
                listings.append(words[scripts[0] : scripts[0] + 1] + rest[: ends[0]])
        self.assertTrue(listings, "configure's trace shows no listing")
        imported = set()
        for number, (script, *arguments) in enumerate(listings):
            record = self.scratch / f"imports-{number}"
            imports = [sys.executable, "-B", "-S", "-c", IMPORTS_OF, str(record), script]
            self.succeeded(
                self.user_runs([*imports, *arguments]), f"the listing {script} {arguments}"
            )
            imported.add(os.path.realpath(script))
            imported.update(record.read_text(encoding="utf-8").splitlines())
        wanted = {path for path in imported if pathlib.Path(path).is_relative_to(ROOT / "tests")}
        reply = build / ".cmake" / "api" / "v1" / "reply"
        (index,) = reply.glob("index-*.json")
        files = json.loads(index.read_text())["reply"]["cmakeFiles-v1"]["jsonFile"]
        inputs = json.loads((reply / files).read_text())
        depends = {
            os.path.realpath(os.path.join(inputs["paths"]["source"], entry["path"]))
            for entry in inputs["inputs"]
        }
        missing = sorted(os.path.relpath(path, ROOT) for path in wanted - depends)
        if missing:
            self.fail(
                "the files that configure's listings import, of which configure depends on "
                f"these\n  expected all\n  got      all but {', '.join(missing)}"
            )


# A wine whose boot fails, as a first boot was seen to, having made a part
# of the prefix, and a server that says nothing and does nothing.
FAILING_WINE = """#!/bin/sh
if [ "$1" = wineboot ]; then
    mkdir -p "$WINEPREFIX/drive_c/windows"
    echo "wine: could not load kernel32.dll, status c0000135" >&2
    exit 53
fi
"""
QUIET_SERVER = "#!/bin/sh\n"


class WineSession(Scratch):
    def test_failed_boot_told_and_undone(self):
        """Where the prefix of the tests' wine session does not boot, the
        start of the session says what wine said, and leaves no prefix
        behind, so that the next run boots it afresh."""
        wine, server = self.scratch / "wine", self.scratch / "wineserver"
        for script, text in ((wine, FAILING_WINE), (server, QUIET_SERVER)):
            script.write_text(text)
            script.chmod(0o755)
        prefix = self.scratch / "wine-prefix"
        start = [
            CMAKE,
            "-E",
            "env",
            f"WINEPREFIX={prefix}",
            CMAKE,
            f"-DWINE={wine}",
            f"-DWINESERVER={server}",
            f"-DREGISTRY={self.scratch / 'registry.reg'}",
            "-DDRIVE=g:",
            f"-DDRIVE_FOLDER={self.scratch}",
            f"-DSERVER_TEMPORARY={self.scratch}",
            "-P",
            str(ROOT / "cmake" / "start-wine-session.cmake"),
        ]
        started = self.user_runs(start)
        said = " ".join(started.stderr.split())
        told = "wine: could not load kernel32.dll, status c0000135"
        if started.returncode == 0 or told not in said:
            self.fail(
                f"the start of a session whose boot fails\n  expected to fail saying {told!r}\n"
                f"  got      status {started.returncode}: {started.stderr}"
            )
        self.assertFalse(prefix.exists(), "the prefix of the boot that failed is left")


# A project that registers a test whose tools read a file that is not there.
READS_A_MISSING_FILE = """cmake_minimum_required(VERSION 3.25)
project(reads NONE)
include("{checks}")
add_check(locale check COMMAND true FILES "{missing}")
"""


class MissingFiles(Scratch):
    def test_missing_file_named(self):
        """Configure names a test that will be skipped for want of a file of
        the system that its tools read, as the locale checks' sources."""
        project = self.scratch / "project"
        project.mkdir()
        missing = self.scratch / "locales" / "de_DE"
        (project / "CMakeLists.txt").write_text(
            READS_A_MISSING_FILE.format(checks=ROOT / "cmake" / "Checks.cmake", missing=missing)
        )
        configured = self.user_runs([CMAKE, "-S", str(project), "-B", str(self.scratch / "build")])
        self.succeeded(configured, "configure")
        said = f"-- {missing} not found: locale.check will be skipped, or fail where CI is set"
        self.assertIn(said, configured.stdout.splitlines())


# A source tree, as a packager or a contributor leaves it: the files of the
# project; a note beside them that git does not track; build trees, one
# inside the source named as dpkg-buildpackage names its own and holding
# a test's copy of the project, and those of the presets; byte code; and
# the folder that a test is given for its temporary files.
PROJECT = ("CMakeLists.txt", "src/main.cpp", "tests/shared/contract.py")
STRAY = "notes.txt"
NOT_OF_THE_PROJECT = (
    "obj-x86_64-linux-gnu/CMakeCache.txt",
    "obj-x86_64-linux-gnu/tests/temporary/tmp1/source/CMakeLists.txt",
    "build/release/CMakeCache.txt",
    "build/mutants/release/src/main.cpp",
    "tests/shared/__pycache__/contract.cpython-311.pyc",
    "scratch/tmp2/source/src/main.cpp",
)


class ProjectFiles(Scratch):
    @runs_tools("git")
    def test_copy_holds_the_project(self):
        """A copy of the project holds the files that it is made of: in a
        checkout, those that git tracks; in a tree that is none, every file
        but those of a build tree, wherever it lies and whatever its name,
        of the history, of byte code, and of the test's own scratch folder.
        A checkout that git cannot read fails, and is not walked."""
        (git,) = tools("git")
        tree = self.scratch / "tree"
        for path in (*PROJECT, STRAY, *NOT_OF_THE_PROJECT):
            (tree / path).parent.mkdir(parents=True, exist_ok=True)
            (tree / path).write_text(path)
        for kind, expected in (("no checkout", [*PROJECT, STRAY]), ("a checkout", PROJECT)):
            if kind == "a checkout":
                self.succeeded(
                    self.user_runs([git, "-C", str(tree), "init", "--quiet"]), "git init"
                )
                self.succeeded(
                    self.user_runs([git, "-C", str(tree), "add", "--", *PROJECT]), "git add"
                )
            scratch = unittest.mock.patch.object(tempfile, "tempdir", str(tree / "scratch"))
            with self.subTest(kind), scratch:
                self.assertEqual(project_files(tree), sorted(expected))
        (tree / ".git" / "index").write_bytes(b"not an index")
        with self.subTest("a checkout that git cannot read"):
            with self.assertRaises(Failure):
                project_files(tree)


class Copy(Scratch):
    """The whole project, in a copy of its own: the files that it is made
    of, and nothing of a build tree, wherever that lies."""

    # The presets build by Ninja, and so do the copies.
    tools = ("ninja",)

    def setUp(self):
        super().setUp()
        self.source = self.scratch / "source"
        for path in project_files(ROOT):
            copied = self.source / path
            copied.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(ROOT / path, copied)
            # The copy is the test's to change and to remove, whatever the
            # modes of the sources: a read-only tree, as a store or an
            # unpacked archive has it, gives its modes to a copy.
            copied.chmod(copied.stat().st_mode | stat.S_IWUSR)
        # Where the release preset builds the copy.
        self.tree = self.source / "build" / "release"

    def interpreter(self):
        """The option that has the copy's tests run by this interpreter,
        which is then not searched for again."""
        return [f"-DPython3_EXECUTABLE={sys.executable}"]

    def preset(self, *options, preset="release"):
        """The command that configures the copy by `preset`, by default the
        release preset, its tests run by this interpreter."""
        return [CMAKE, "-S", str(self.source), "--preset", preset, *self.interpreter(), *options]


class Configure(Copy):
    """The whole project, configured in a copy whose changelog has a new entry."""

    DATE = "Wed, 09 Jul 2031 10:00:00 +0000"
    # A version that no maintainer would write anywhere by hand, so that
    # only the new entry can give it.
    VERSION = "31.41.592"
    NEW = ENTRY.format(version=VERSION, date=DATE)

    def setUp(self):
        super().setUp()
        changelog = self.source / "packaging" / "changelog"
        changelog.write_text(self.NEW + "\n" + changelog.read_text())
        self.build = self.scratch / "build"

    def configure(self, source_date_epoch, *options, ci=None):
        return self.user_runs(
            [CMAKE, "-S", str(self.source), "-B", str(self.build), "-DBUILD_TESTING=OFF", *options],
            source_date_epoch,
            ci,
        )

    def test_new_entry_followed(self):
        # Empty counts as unset: the date is the new entry's, not today's.
        for source_date_epoch in (None, ""):
            with self.subTest(source_date_epoch=source_date_epoch):
                result = self.configure(source_date_epoch)
                self.assertEqual(result.returncode, 0, result.stderr)
                cache = (self.build / "CMakeCache.txt").read_text()
                self.assertIn(f"CMAKE_PROJECT_VERSION:STATIC={self.VERSION}\n", cache)
                page = (self.build / "doc" / "game-menu.6").read_text()
                heading = f".TH GAME-MENU 6 2031-07-09 {self.VERSION} Games"
                self.assertEqual(page.splitlines()[0], heading)
                config = (self.build / "CPackConfig.cmake").read_text()
                self.assertIn(f'set(CPACK_PACKAGE_VERSION "{self.VERSION}")', config)
                self.assertIn(
                    f'set(CPACK_GAME_MENU_SOURCE_DATE_EPOCH "{epoch_of(self.DATE)}")', config
                )

    # As a user builds with the release preset where a tool is missing,
    # named here as a program that is not there: configure says so in one
    # line, the program is built, and what the tool does is left out; where
    # CI is set, configure stops instead.

    def test_built_without_python(self):
        self.built_without("-DPython3_EXECUTABLE", WITHOUT_PYTHON, self.no_tests)

    def test_built_with_an_older_python(self):
        """An interpreter older than the scripts take, named as a user names
        one, is told as a missing one."""
        older = self.scratch / "python3.8"
        older.write_text(OLDER_PYTHON.format(interpreter=shlex.quote(sys.executable)))
        older.chmod(0o755)
        self.built_without("-DPython3_EXECUTABLE", WITHOUT_PYTHON, self.no_tests, value=older)

    def test_built_without_clang_tidy(self):
        self.built_without(
            "-DCMAKE_CXX_CLANG_TIDY",
            "{missing} not found: the build does not run it",
            lambda missing: self.assertNotIn(missing.name, (self.tree / "build.ninja").read_text()),
            # What the tests would add to the build tells nothing here.
            "-DBUILD_TESTING=OFF",
        )

    def built_without(self, variable, said, left_out, *options, value=None):
        missing = value or self.scratch / "not-installed"
        said = "-- " + said.format(missing=missing)
        preset = self.preset(f"{variable}={missing}", *options)
        result = self.user_runs(preset)
        self.assertEqual(result.returncode, 0, result.stderr)
        output = result.stdout + result.stderr
        lines = [line for line in output.splitlines() if TOLD_MISSING.search(line)]
        self.assertEqual(lines, [said], output)
        built = self.user_runs([CMAKE, "--build", str(self.tree)])
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        self.assertTrue((self.tree / "game-menu").is_file())
        left_out(missing)
        shutil.rmtree(self.tree)
        result = self.user_runs(preset, ci="true")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("not found, and CI is set", " ".join(result.stderr.split()))

    def no_tests(self, missing):
        """The release preset's tests are none, as ctest's listing gives
        them, and a run of them fails, as the preset's noTestsAction has it."""
        listing = [CTEST, "--preset", "release", "--show-only=json-v1"]
        listed = self.user_runs(listing, cwd=self.source)
        self.succeeded(listed, "ctest's listing")
        self.assertEqual(json.loads(listed.stdout)["tests"], [])
        tested = self.user_runs([CTEST, "--preset", "release"], cwd=self.source)
        self.assertNotEqual(tested.returncode, 0)

    def test_malformed_refused_at_configure_and_at_packing(self):
        result = self.configure("-5")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn('SOURCE_DATE_EPOCH is "-5"', result.stderr)
        self.assertEqual(self.configure(None).returncode, 0)
        # CPack reads it again when it packs, and must not pass over it.
        result = self.user_runs(
            [
                CPACK,
                "--config",
                str(self.build / "CPackSourceConfig.cmake"),
                "-B",
                str(self.scratch / "packed"),
            ],
            "-5",
        )
        self.assertNotEqual(result.returncode, 0)
        self.assertIn('SOURCE_DATE_EPOCH is "-5"', result.stdout + result.stderr)
        self.assertFalse(list((self.scratch / "packed").glob("*.tar.gz")), "a package was made")

    def test_other_source_generators_refused(self):
        """The source package is made as a .tar.gz alone, the form that is
        packed to the same bytes in every build: asked for another, as
        TXZ, cpack stops saying so, and makes no package whose name says
        something else than what it holds."""
        self.succeeded(self.configure(None), "configure")
        for generator in ("TXZ", "ZIP"):
            with self.subTest(generator=generator):
                packed = self.scratch / f"packed-{generator}"
                source = str(self.build / "CPackSourceConfig.cmake")
                result = self.user_runs(
                    [CPACK, "--config", source, "-G", generator, "-B", str(packed)]
                )
                said = " ".join((result.stdout + result.stderr).split())
                told = "The source package is made as a .tar.gz alone"
                if result.returncode == 0 or told not in said:
                    self.fail(
                        f"cpack -G {generator} of the source package\n"
                        f"  expected to stop saying {told!r}\n"
                        f"  got      status {result.returncode}: {said}"
                    )
                made = sorted(packed.glob("game-menu-*")) if packed.exists() else []
                self.assertEqual(made, [], "packages made")


class Library(Copy):
    """The copy configured by the libc++ preset, whose library is first
    missing, as the flag -nostdinc++ hides it, and then there."""

    @runs_tools("clang++")
    def test_missing_library_told_then_found(self):
        told = "libc++ not found: "
        missing = self.user_runs(
            self.preset("-DCMAKE_CXX_FLAGS=-stdlib=libc++ -nostdinc++", preset="libcxx")
        )
        said = " ".join((missing.stdout + missing.stderr).split())
        if missing.returncode == 0 or told not in said:
            self.fail(
                f"configure without libc++\n  expected to stop saying {told!r}\n"
                f"  got      status {missing.returncode}:\n{missing.stdout}{missing.stderr}"
            )
        found = self.user_runs(self.preset("-DCMAKE_CXX_FLAGS=-stdlib=libc++", preset="libcxx"))
        self.succeeded(found, "configure once libc++ is there")
        lines = [line for line in found.stdout.splitlines() if line.startswith("-- Tests: ")]
        self.assertEqual(len(lines), 1, found.stdout)
        self.assertIn(" on libc++, without sanitizers,", lines[0])


class Tree(Copy):
    """The copy's tree of the release preset, as a user configures, builds,
    tests and installs it."""

    @runs_program
    def test_skips_named_at_configure(self):
        """Where the path lacks the programs that the tests run of their
        own, but for one of each test that runs several, configure names
        each test that it will skip for want of one (or of a file that one
        reads), and those are the tests that are skipped. The copy is
        configured without a preset, which registers the tests of every
        preset's tree. Run are those that configure names, and those whose
        tools tests/CMakeLists.txt declares apart from the script that runs
        them; the tools of the driver's checks and cases and of the
        unittest scripts' tests (labels program, driver, release and
        catalogue) are those that their listings declare, which configure
        reads, and which the script alone hands on or looks for. It is
        built by Ninja, as the presets build."""
        path = without(set(TESTS_TOOLS) - set(KEPT_TOOLS), self.scratch / "path")
        tree = self.scratch / "tree"
        # By Ninja, as the presets build. Make fails where its own path holds
        # a blank, and the path to it through the links made here may.
        configure = [CMAKE, "-S", str(self.source), "-B", str(tree), "-G", "Ninja"]
        configure += self.interpreter()
        configured = self.user_runs(configure, path=path)
        self.succeeded(configured, "configure")
        named = {
            told[1] for told in map(WILL_BE_SKIPPED.match, configured.stdout.splitlines()) if told
        }
        self.succeeded(self.user_runs([CMAKE, "--build", str(tree)], path=path), "the build")
        selections = [["-LE", "^(program|driver|release|catalogue)$"]]
        if named:
            selections.append(["-R", f"^({'|'.join(map(re.escape, sorted(named)))})$"])
        skipped = set()
        for number, chosen in enumerate(selections):
            results = self.scratch / f"results-{number}.xml"
            tests = [CTEST, "--test-dir", str(tree), "--output-junit", str(results)]
            self.succeeded(
                self.user_runs([*tests, *chosen], path=path), f"the tests {' '.join(chosen)}"
            )
            skipped |= {
                case.get("name")
                for case in ElementTree.parse(results).iter("testcase")
                if case.find("skipped") is not None
            }
        if named != skipped:
            self.fail(
                "the tests that configure says it will skip\n"
                f"  expected those skipped: {', '.join(sorted(skipped))}\n"
                f"  got      {', '.join(sorted(named))}"
            )

    @runs_program
    def test_unbuilt_program_named_with_its_build_command(self):
        """On a tree that is configured and not built, the test of the
        program says to build it first, naming the command that does: by
        the preset where the tree is the preset's own, and by the tree
        where configure was given another. The command named builds it."""
        elsewhere = self.scratch / "elsewhere"
        for tree, options, command in (
            (self.tree, [], "cmake --build --preset release"),
            (elsewhere, ["-B", str(elsewhere)], shlex.join(["cmake", "--build", str(elsewhere)])),
        ):
            with self.subTest(tree=tree):
                self.succeeded(self.user_runs(self.preset(*options)), "configure")
                answers = [CTEST, "--test-dir", str(tree), "-R", "^program[.]answers$"]
                tested = self.user_runs([*answers, "--output-on-failure"])
                said = f"game-menu is not there: build the program first ({command})"
                if tested.returncode == 0 or said not in tested.stdout:
                    self.fail(
                        f"the test of the unbuilt program\n  expected to fail saying {said!r}\n"
                        f"  got      status {tested.returncode}:\n{tested.stdout}{tested.stderr}"
                    )
                # Run as a user runs it, in the source tree, by this cmake.
                self.succeeded(
                    self.user_runs([CMAKE, *shlex.split(command)[1:]], cwd=self.source), command
                )
                self.succeeded(
                    self.user_runs([*answers, "--output-on-failure"]), "program.answers, once built"
                )

    @runs_program
    def test_installation_outlives_the_tests(self):
        """A user who installs the build and then runs its tests can still
        uninstall it as the README says: the tests leave the manifest that
        the installation wrote in the build tree as it was, and the
        uninstall removes every file it lists. The tests run are the copy's
        suite but for these, which configure copies of their own, the
        driver's self-test, which runs stand-ins, and the checks of the
        program, which run nothing but the program: those of the build
        tree, its packages and its manual page."""
        self.succeeded(self.user_runs(self.preset()), "configure")
        self.succeeded(self.user_runs([CMAKE, "--build", str(self.tree)]), "the build")
        prefix = self.scratch / "installed"
        self.succeeded(
            self.user_runs([CMAKE, "--install", str(self.tree), "--prefix", str(prefix)]), "install"
        )
        manifest = self.tree / "install_manifest.txt"
        installed = manifest.read_bytes()
        suite = [CTEST, "--preset", "release", "-LE", "^(release|driver|program)$"]
        tested = self.user_runs(suite, cwd=self.source)
        self.succeeded(tested, "the copy's tests")
        kept = differences({str(manifest): (manifest.read_bytes(), installed)})
        if kept:
            self.fail("\n".join(["the manifest, once the tests have run", *kept]))
        with open(manifest, "rb") as listed:
            removed = finished(
                UNINSTALL, self.deadline, stdin=listed, capture_output=True, text=True
            )
        self.succeeded(removed, "the README's uninstall")
        left = [path for path, mode in listing_of(prefix).items() if not path.endswith("/")]
        self.assertEqual(left, [], "files left by the uninstall")


if __name__ == "__main__":
    unittest_main()
