"""The label environment: what the program must not read, nor change, of
its surroundings. Its environment, its command line and the locale change
no answer. A Windows console and the registry are left as they were."""

import os
import re
import string
import subprocess
import sys
import tempfile
import termios

from checks import check
from shared import sweep
from shared.contract import ANSWERS, MENU, ONE_PER_ANSWER, PROMPT
from shared.conversation import Conversation, Run, each_input, run_and_check
from shared.crowded import CROWDED
from shared.deadline import CONSOLE_TIMEOUT, POLL, TIMEOUT
from shared.failure import Failure, differences, show
from shared.processes import end_group, finished
from shared.tools import skip
from shared.trials import Trials
from shared.places import Places, windows_path
from shared.terminal import Situation, controlled_by, meet, resize


@check()
def crowded(command, expect, deadline):
    """An environment crowded with the variables that console programs
    commonly read changes nothing: each entry and an error give the answers
    of a clean one, on a pipe here; an entry does so at a terminal in the
    terminal check, and on a pipe in the system-call check. Wine hands the
    environment on to a Windows program."""
    trials = Trials(deadline)
    each_input(trials, command, expect, deadline, ONE_PER_ANSWER, {**os.environ, **CROWDED})
    trials.verdict()


# Command lines that a program reading its arguments would answer otherwise:
# every option of one letter, the usual long ones and the end of options,
# Windows' own, a selection, an empty argument, and several at once.
OPTIONS = [f"-{letter}" for letter in string.ascii_letters + "?"]
OPTIONS += ["--help", "--version", "--quiet", "--verbose", "--", "/?", "/q"]
ARGUMENTS = [[option] for option in OPTIONS] + [["4"], [""], ["-h", "1", "--", "3"]]


@check(
    processes=sweep.processes_for(len(ARGUMENTS)),
    seconds=sweep.longest(native=len(ARGUMENTS), emulated=len(ARGUMENTS)),
)
def arguments(command, expect, deadline):
    """The command line is not read: with any of the arguments, the input 2
    gives entry 2's answer, and the menu and the prompt before it, as
    without them."""
    runs = [sweep.Input(f"arguments {given!r}", b"2\n", "2", tuple(given)) for given in ARGUMENTS]
    sweep.sweep(command, expect, deadline, runs, "command lines")


# Locales whose numbers read otherwise than the C locale's: "." groups the
# thousands in German and "," in American English, and French groups them
# with a narrow no-break space, which libstdc++ reads as a blank.
LOCALES = {"de_DE": ".", "en_US": ",", "fr_FR": "\u202f"}
# What localedef compiles them from, where localedef(1) says it usually
# finds them: the locales' sources and their character map, which Debian's
# package locales brings, and a minimal system lacks.
LOCALE_SOURCES = (
    *(f"/usr/share/i18n/locales/{name}" for name in LOCALES),
    "/usr/share/i18n/charmaps/UTF-8.gz",
)
# Inputs that a stream imbued with one of them would read as another number.
LOCALE_INPUTS = ((b"2.9\n", "2"), (b"1.000\n", "1"), (b"1,000\n", "1"), (b"2 4\n", "2"))
MISSING_LOCALE = "xx_XX.UTF-8"
LOCALE_PROBE = (
    "import locale; locale.setlocale(locale.LC_ALL, ''); "
    "print(locale.localeconv()['thousands_sep'])"
)


def make_locales(directory, deadline, localedef):
    """Compiles into `directory`, made where it is not there, those of the
    locales that it lacks, from the system's locale sources, which needs no
    root; skips the check where they cannot be made. Each is compiled beside
    its place and then moved there, so that a locale in its place is whole.
    The builds run side by side, each leading a process group of its own;
    whatever ends the wait, a deadline or a skip, ends every build that
    still runs, as finished() ends a tool."""
    os.makedirs(directory, exist_ok=True)
    places = {name: os.path.join(directory, f"{name}.UTF-8") for name in LOCALES}
    builds = {}
    try:
        for name, place in places.items():
            if not os.path.isdir(place):
                builds[name] = subprocess.Popen(
                    [localedef, "-i", name, "-f", "UTF-8", f"{place}.new"],
                    stdout=subprocess.PIPE,
                    stderr=subprocess.STDOUT,
                    start_new_session=True,
                )
        for name, build in builds.items():
            try:
                said, _ = build.communicate(timeout=deadline.left())
            except subprocess.TimeoutExpired:
                raise deadline.expired(f"localedef to make {name}.UTF-8") from None
            if build.returncode:
                skip(
                    f"localedef could not make {name}.UTF-8 "
                    "(the locale sources are Debian's locales package): "
                    f"{said.decode(errors='replace').strip()}"
                )
            os.rename(f"{places[name]}.new", places[name])
    finally:
        for build in builds.values():
            end_group(build)


def locale_settings(directory, name):
    return {"LOCPATH": directory, "LANG": name, "LC_ALL": name}


@check("native", tools=("localedef",), files=LOCALE_SOURCES, variables=("GAME_MENU_LOCALES",))
def locale(command, expect, deadline, localedef):
    """The program sets no locale: under locales whose numbers read otherwise
    every input gives the C locale's answer, on a pipe and once typed at a
    terminal, and a locale that does not exist changes nothing either. Wine
    has no locales of this kind. The locales are compiled into
    GAME_MENU_LOCALES, and kept there for the next run, or where that is
    unset, into a folder of their own for this run."""
    trials = Trials(deadline)
    with tempfile.TemporaryDirectory() as scratch:
        directory = os.environ.get("GAME_MENU_LOCALES") or scratch
        make_locales(directory, deadline, localedef)
        # The locales must load, or the check would pass whatever the program did.
        for name, separator in LOCALES.items():
            environment = {**os.environ, **locale_settings(directory, f"{name}.UTF-8")}
            probe = [sys.executable, "-S", "-c", LOCALE_PROBE]
            loaded = finished(
                probe,
                deadline,
                f"the probe of {name}.UTF-8",
                env=environment,
                capture_output=True,
                text=True,
            )
            if loaded.stdout != separator + "\n":
                raise Failure(
                    f"the locale {name}.UTF-8 made here does not load: "
                    f"{loaded.stdout!r} {loaded.stderr!r}"
                )
        for name in LOCALES:
            environment = {**os.environ, **locale_settings(directory, f"{name}.UTF-8")}
            each_input(
                trials, command, expect, deadline, LOCALE_INPUTS, environment, f"{name}.UTF-8, "
            )
        settings = tuple(locale_settings(directory, "de_DE.UTF-8").items())
        typed = Situation("", keys=b"1.000\r", echo=b"1.000\r\n", answer="1", environment=settings)
        trials.make("de_DE.UTF-8, 1.000 typed at a terminal", meet, command, deadline, typed)
        environment = {**os.environ, **locale_settings(directory, MISSING_LOCALE)}
        trials.make(
            f"{MISSING_LOCALE}, which does not exist, input '2\\n'",
            run_and_check,
            command,
            expect.output("2"),
            deadline,
            data=b"2\n",
            env=environment,
        )
    trials.verdict()


# What the user-locale probe prints, and the name that Windows gives each
# of LOCALES.
USER_LOCALE = re.compile(rb"user-locale:(\S+)")
WINDOWS_NAMES = {"de_DE": "de-DE", "en_US": "en-US", "fr_FR": "fr-FR"}


@check(
    "windows",
    tools=("localedef",),
    files=LOCALE_SOURCES,
    variables=("GAME_MENU_LOCALES", "GAME_MENU_LOCALE_PROBE"),
    seconds=(len(WINDOWS_NAMES) + 1) * TIMEOUT,
)
def user_locale(command, expect, deadline, localedef):
    """Under wine, the user's locale changes no answer. Wine takes it from
    the locale settings of the environment, and the runs are given each
    of the locales that the locale check compiles, which a probe shows that
    wine took: every input of that check gives the C locale's answer. The
    compiling, and each locale's probe and runs, have a deadline of their
    own, as long as a check's: a probe and four runs under wine in each of
    three locales took longer than one deadline on a loaded machine."""
    directory = os.environ["GAME_MENU_LOCALES"]
    make_locales(directory, deadline.anew(), localedef)
    probe = [*command[:-1], os.environ["GAME_MENU_LOCALE_PROBE"]]
    trials = Trials()
    for name, windows_name in WINDOWS_NAMES.items():
        environment = {**os.environ, **locale_settings(directory, f"{name}.UTF-8")}
        locale_deadline = deadline.anew()
        probed = finished(
            probe,
            locale_deadline,
            f"the user-locale probe under {name}.UTF-8",
            env=environment,
            stdin=subprocess.DEVNULL,
            capture_output=True,
        )
        taken = USER_LOCALE.search(probed.stdout)
        if not taken or taken[1].decode() != windows_name:
            raise Failure(
                f"the user's locale under wine, given {name}.UTF-8\n  expected {windows_name}\n"
                f"  got      {show(probed.stdout + probed.stderr)}"
            )
        named = f"{name}.UTF-8, "
        each_input(trials, command, expect, locale_deadline, LOCALE_INPUTS, environment, named)
    trials.verdict()


# What the console probe prints, once the console's control sequences, and
# the titles that it is told to show, are gone: each field of the console,
# by its name.
CONSOLE_FIELDS = {
    "input code page": rb"\d+",
    "output code page": rb"\d+",
    "input mode": rb"\d+",
    "output mode": rb"\d+",
    "text attributes": rb"\d+",
    "cursor's size": rb"\d+",
    "cursor's visibility": rb"\d+",
    "buffer's size": rb"\d+x\d+",
    "window": rb"-?\d+:-?\d+:-?\d+:-?\d+",
    "keys waiting to be read": rb"\d+",
    "screen": rb"new|kept|changed",
}
CONSOLE = re.compile(
    b"console:"
    + b",".join(b"(" + pattern + b")" for pattern in CONSOLE_FIELDS.values())
    + rb",\[([^\]\r\n]*)\]"
)
TITLE = "title"
CONTROL_SEQUENCE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07")
# What the probe says of a screen that still shows what it showed when the
# probe last ran, which every run must leave so, whatever it showed before.
SCREEN, KEPT = "screen", b"kept"
# What the probe adds to its second file of what a run put on the screen:
# whether those rows have the console's text attributes, then the rows.
SAME_ATTRIBUTES = "same"
# The console's size: tall enough for every run and probe of a check, so
# that nothing scrolls what the screen shows.
CONSOLE_ROWS, CONSOLE_COLUMNS = 100, 80


def reading_the_console(master, shown, runs):
    """Whether the `runs`-th run of the program reads the console at the
    terminal of `master`: its prompt is shown, and the console has left the
    line mode."""
    shown = CONTROL_SEQUENCE.sub(b"", shown)
    prompted = shown.count(PROMPT.strip()) >= runs
    return prompted and not termios.tcgetattr(master)[3] & termios.ICANON


def on_the_screen(data, answer, typed):
    """What a run which gives `answer` puts on the screen, as the contract
    has it, its rows ended by line feeds: its output, and the echo of `data`
    where it is typed. The cursor is left at the start of the next row."""
    return MENU + PROMPT + (data if typed else b"") + ANSWERS[answer]


def console_around(command, deadline, typed):
    """What the console probe shows of the console before each run and after
    it, in one console, that of wine's cmd at a pseudo-terminal, where the
    program runs once for each of ONE_PER_ANSWER's inputs, piped or, where
    `typed`, typed at the console. It gives three things:
    - [{field: (before, after)}] a run, each field of CONSOLE_FIELDS and
      the title;
    - [(attributes, rows)] a run: what the run put on the screen, as the
      probe read it from the console;
    - the whole of what the console showed at the terminal.
    The probes keep what the screen shows, and what each run put there, in
    files of their own beside the run's directories."""
    *wine, program = command
    places = Places()
    state = os.path.join(places.root, "console-probe-state")
    put = os.path.join(places.root, "console-probe-shown")
    probe = os.environ["GAME_MENU_CONSOLE_PROBE"]
    probe = f'"{windows_path(probe)}" "{windows_path(state)}" "{windows_path(put)}"'
    run = f'"{windows_path(program)}"'
    lines = [data.rstrip(b"\n") for data, _ in ONE_PER_ANSWER]
    steps = [probe]
    for line in lines:
        steps += [run if typed else f"echo {line.decode('ascii')}| {run}", probe]
    cmd = places.console(wine, " & ".join(steps))
    master, slave = os.openpty()
    resize(slave, CONSOLE_ROWS, CONSOLE_COLUMNS)
    try:
        with Run(
            cmd,
            places,
            stdin=slave,
            stdout=slave,
            stderr=slave,
            preexec_fn=controlled_by(slave),
        ) as console:
            os.close(slave)
            slave = None
            screen = {"the console": master}
            with Conversation(console, deadline, screen, {"the console": None}, master) as talk:
                for runs, line in enumerate(lines if typed else (), 1):
                    # The console hands on what is typed once the program
                    # reads it, and the terminal is then no longer in its
                    # line mode: before, it would edit the line itself.
                    while not reading_the_console(master, talk.data["the console"], runs):
                        if deadline.passed():
                            awaited = deadline.expired(f"run {runs} to read the console")
                            talk.fail(str(awaited), {}, ["the console"])
                        talk.read(POLL)
                    talk.send(line + b"\r")
                talk.finish()
                shown = talk.data["the console"]
            # Read before the run's directories go, with what lies beside
            # them where a run left cmd's pipe files there, as wine 10's does.
            runs = []
            if os.path.exists(put):
                with open(put, encoding="ascii") as listing:
                    runs = [line.rstrip("\n").split(",") for line in listing]
    finally:
        os.close(master)
        if slave is not None:
            os.close(slave)
        for kept in (state, put):
            if os.path.exists(kept):
                os.remove(kept)
    shown = CONTROL_SEQUENCE.sub(b"", shown)
    states = [dict(zip([*CONSOLE_FIELDS, TITLE], state)) for state in CONSOLE.findall(shown)]
    if len(states) != len(lines) + 1 or len(runs) != len(lines) + 1:
        raise Failure(
            f"what the console probe shows\n  expected it {len(lines) + 1} times\n"
            f"  got      it {len(states)} times, and {len(runs)} times in its file\n"
            f"the console, without its control sequences: {show(shown)}"
        )
    around = [
        {field: (before[field], after[field]) for field in [*CONSOLE_FIELDS, TITLE]}
        for before, after in zip(states, states[1:])
    ]
    put_there = [(attributes, [bytes.fromhex(row) for row in rows]) for attributes, *rows in runs]
    return around, put_there[1:], shown


def left_as_found(command, deadline, fields, typed):
    """Fails with each of `fields` of the console that a run changed,
    whatever its answer: each as it was before the run, and the screen
    still showing what it showed. Fails as well where what a run put on
    the screen is not the contract's transcript, or is not in the
    console's text attributes, or leaves the cursor elsewhere than at the
    start of the row after it. The runs together are given
    CONSOLE_TIMEOUT."""
    runs = deadline.anew(CONSOLE_TIMEOUT)
    around, put_there, shown = console_around(command, runs, typed)
    changed = [
        problem
        for (data, answer), (attributes, rows) in zip(ONE_PER_ANSWER, put_there)
        for problem in differences(
            {
                f"what the run of input {show(data)} put on the screen": (
                    b"\n".join(rows),
                    on_the_screen(data, answer, typed),
                ),
                f"the text attributes of what the run of input {show(data)} put there": (
                    attributes.encode("ascii"),
                    SAME_ATTRIBUTES.encode("ascii"),
                ),
            }
        )
    ]
    changed += [
        f"the console's {field} after the run of input {show(data)}\n"
        f"  expected {show(wanted)}, {'what it showed' if field == SCREEN else 'as before it'}\n"
        f"  got      {show(after)}"
        for (data, _), states in zip(ONE_PER_ANSWER, around)
        for field, (before, after) in states.items()
        for wanted in [KEPT if field == SCREEN else before]
        if field in fields and after != wanted
    ]
    if changed:
        raise Failure("\n".join([*changed, f"the console: {show(shown)}"]))


CODE_PAGES = ("input code page", "output code page")


@check("windows", variables=("GAME_MENU_CONSOLE_PROBE",), seconds=CONSOLE_TIMEOUT)
def code_pages(command, expect, deadline):
    """The console's input and output code pages are the same after a run
    as before, whatever its answer: a probe prints both, before and after
    each run, one of each entry and one of an error, in one console, that of
    wine's cmd at a pseudo-terminal. (Wine's chcp shows the input code page
    only.) Each run, its input piped, puts on the screen its output as the
    contract has it, in the console's text attributes, and leaves the
    cursor at the start of the row after it, as the probe reads the
    console."""
    left_as_found(command, deadline, CODE_PAGES, typed=False)


@check("windows", variables=("GAME_MENU_CONSOLE_PROBE",), seconds=CONSOLE_TIMEOUT)
def console(command, expect, deadline):
    """All the rest that a program may change of the console it is given,
    and leave changed, is the same after a run as before, which the probe
    prints as it prints the code pages: the modes of its input and its
    output, the text attributes, the cursor's size and visibility, the
    sizes of the buffer and the window, the keys pressed that wait to be
    read, and the title; and the screen still shows what it showed, all
    of it above the probe's line. Here the program's input is the console
    too, where each entry and an error are typed. Each run puts on the
    screen its output and the echo of what was typed, as the contract has
    them, in the console's text attributes, and leaves the cursor at the
    start of the row after it."""
    rest = [field for field in [*CONSOLE_FIELDS, TITLE] if field not in CODE_PAGES]
    left_as_found(command, deadline, rest, typed=True)


# The part of the registry that a program of the user's writes, which wine
# exports at once, as its server holds it; and what wine itself writes
# there: the user's locale, as it finds it in the environment of each
# program that it starts, which some of the session's tests change; and
# the desktop's settings of the session, which wine keeps in a volatile key
# once the first console of the session has opened its desktop (seen with
# wine 8), which a check may do before the registry check or after it.
USER_HIVE = "HKEY_CURRENT_USER"
WINES_OWN = (
    f"{USER_HIVE}\\Control Panel\\International",
    f"{USER_HIVE}\\Software\\Wine\\Temporary System Parameters",
)


def keys(lines):
    """{key: [its values' lines]} of an export of the registry, but for
    the keys of WINES_OWN and those below them."""
    found, key = {}, None
    for line in lines:
        if line.startswith("[") and line.endswith("]"):
            key = line[1:-1]
            found[key] = []
        elif key is not None and line:
            found[key].append(line)
    return {
        key: values
        for key, values in found.items()
        if not any(key == own or key.startswith(own + "\\") for own in WINES_OWN)
    }


def exported(wine, directory, deadline):
    """The user's part of the registry, as wine exports it into `directory`
    within `deadline`: its lines."""
    path = os.path.join(directory, "registry.reg")
    command = [*wine, "reg", "export", USER_HIVE, windows_path(path), "/y"]
    what = f"wine reg export {USER_HIVE}"
    result = finished(command, deadline, what, stdin=subprocess.DEVNULL, capture_output=True)
    if result.returncode or not os.path.isfile(path):
        said = (result.stdout + result.stderr).decode(errors="replace")
        raise Failure(f"wine reg export {USER_HIVE} ended with status {result.returncode}: {said}")
    with open(path, encoding="utf-16") as export:
        return export.read().splitlines()


@check("windows", variables=("GAME_MENU_WINE_REGISTRY",))
def registry(command, expect, deadline):
    """The registry is left as it was found: the user's part of it, which a
    program writes without an administrator's rights, is after the runs of
    each entry and of an error as the wine session found it, which
    GAME_MENU_WINE_REGISTRY holds, exported once the prefix was booted.
    Every run of the session's tests is held so, this check's and those
    made beside it, but for what wine writes there itself: the user's
    locale, from the environment of each program it starts. Wine changes
    its own part of the machine's as it works, and takes seconds to
    export it."""
    wine = command[:-1]
    with open(os.environ["GAME_MENU_WINE_REGISTRY"], encoding="utf-16") as export:
        before = export.read().splitlines()
    trials = Trials(deadline)
    each_input(trials, command, expect, deadline, ONE_PER_ANSWER)
    trials.verdict()
    with tempfile.TemporaryDirectory() as directory:
        after = exported(wine, directory, deadline)
    before, after = keys(before), keys(after)
    changes = [
        f"  got      [{key}] {after.get(key, 'gone')}, where it held {before.get(key, 'nothing')}"
        for key in sorted(before.keys() | after.keys())
        if before.get(key) != after.get(key)
    ]
    if changes:
        raise Failure(
            f"the registry's {USER_HIVE} after the runs\n  expected it as the session found it\n"
            + "\n".join(changes)
        )
