"""The directories that a run of the program is given to write in, and the
look after the run that it wrote in none of them.

Every run starts in an empty working directory of its own. It has a home
and a temporary directory of its own, empty as well. All three must still
be empty once the run has ended. The home is where the variables of a home
and of application data point: HOME, XDG_CONFIG_HOME and the like,
USERPROFILE, APPDATA and LOCALAPPDATA. The temporary directory is where
TMPDIR, TEMP and TMP point. A run may be given its working directory, as
README.txt's example is given the folder of the unpacked .zip. It must
leave that directory as it found it: no file left there, changed or taken
away.

Under wine the same holds of what wine leaves to the program:
- A Windows program gets the directories of the prefix's profile instead
  of its own: C:\\users\\<user>, its Temp, AppData\\Roaming and
  AppData\\Local. Every run of the session shares them. So what the
  prefix's users hold is listed before the run and after it, and must be
  the same.
- HOME, TMPDIR and the XDG directories hold wine's own state, the socket
  of its server among it. A run under wine keeps the session's.
- A run through wine's cmd may leave the files of cmd's own pipes in its
  temporary directory, as wine 10's cmd does.

What this does not see:
- natively, a file written anywhere else. The checks of the system calls
  see that, as a call that changes a file.
- under wine, where nothing traces, a file written anywhere else: through
  the profile's links to the Unix home (Desktop, Documents and the like),
  or on another drive. In a run through cmd, it does not see a file named
  as cmd names its pipes' either.
The registry has a check of its own.
"""

import atexit
import functools
import os
import pathlib
import re
import shutil
import stat
import tempfile
import threading

from shared.failure import Failure
from shared.emulator import emulated

# Where Linux programs keep their application data.
XDG = ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME")
# The directories of a run's own, each by what it is: its folder, and the
# variables that name it. The application data of Linux and of Windows lies
# in the home, as a program that writes there finds it by default.
OWN = {
    "the working directory": ("working", ()),
    "the home": ("home", ("HOME", *XDG, "USERPROFILE", "APPDATA", "LOCALAPPDATA")),
    "the temporary directory": ("temporary", ("TMPDIR", "TEMP", "TMP")),
}
# What wine keeps for itself of those variables.
WINE_OWN = {"HOME", "TMPDIR", *XDG}
# The file of a pipe that wine's cmd makes in the temporary directory, and
# from wine 10 on leaves there: not the program's doing.
CMD_PIPE_FILE = re.compile(r"CMD[0-9A-Fa-f]+\.tmp")

# A run's own directories, once they are empty again, are kept for the
# process's next run: making and removing them for each run costs more than
# the run where many runs make them side by side.
spare, spare_lock = [], threading.Lock()


@atexit.register
def release():
    """Removes the directories kept for this process's next runs. A process
    that ends without the exit handlers, as a forked worker does, calls
    this itself once its runs are done."""
    with spare_lock:
        kept = spare[:]
        spare.clear()
    for root in kept:
        shutil.rmtree(root, ignore_errors=True)


def forked():
    """A forked process keeps directories of its own, not its parent's."""
    global spare_lock
    spare.clear()
    spare_lock = threading.Lock()


os.register_at_fork(after_in_child=forked)


def wine_prefix():
    """The wine prefix that wine runs in here."""
    return pathlib.Path(os.environ.get("WINEPREFIX") or pathlib.Path.home() / ".wine")


@functools.lru_cache(maxsize=None)
def drives(prefix):
    """{folder: drive} of the drives that the dosdevices of the wine prefix
    `prefix` map, read once: the session maps them before its tests start."""
    dosdevices = prefix / "dosdevices"
    return {
        os.path.realpath(entry.path): entry.name.upper()
        for entry in (os.scandir(dosdevices) if dosdevices.is_dir() else ())
        if len(entry.name) == 2 and entry.name.endswith(":")
    }


def windows_path(path):
    """A path of this system as wine shows it: on the drive whose folder,
    as the prefix's dosdevices map them, holds it the deepest, as wine
    itself picks it; at the least Z:, the whole system. The tests' wine
    session maps the build tree to a drive of its own, so that a path in
    it is short, ASCII, and free of blanks, which wine's cmd cannot
    always take."""
    path = os.path.realpath(path)
    drive, root = "Z:", "/"
    for folder, letter in drives(wine_prefix()).items():
        if os.path.commonpath([folder, path]) == folder and len(folder) > len(root):
            drive, root = letter, folder
    rest = os.path.relpath(path, root)
    return drive + "\\" + ("" if rest == "." else rest.replace("/", "\\"))


def listing(directory):
    """{path: its lstat} of every file and directory under `directory`,
    each path relative to it, links not followed; nothing where it does not
    exist."""
    found = {}
    # Walked with scandir's entries, not with paths made for each name: a
    # sweep lists three empty directories for every one of its many runs.
    pending = [(directory, "")]
    while pending:
        top, relative = pending.pop()
        try:
            entries = list(os.scandir(top))
        except OSError:
            continue
        for entry in entries:
            name = relative + entry.name
            found[name] = entry.stat(follow_symlinks=False)
            if entry.is_dir(follow_symlinks=False):
                pending.append((entry.path, name + "/"))
    return found


def contents(directory):
    """{path: (size, time of the last change)} of every file under
    `directory`, and {path: None} of every directory, as listing() lists
    them: what a run that writes there changes."""
    return {
        name: None if stat.S_ISDIR(facts.st_mode) else (facts.st_size, facts.st_mtime_ns)
        for name, facts in listing(directory).items()
    }


def wine_users():
    """The users' folder of the prefix that the program runs in, where the
    build runs it under an emulator, which is wine: the only one that the
    tests know."""
    return wine_prefix() / "drive_c" / "users" if emulated() else None


class Places:
    """The directories of one run: its own, which it must leave empty, and
    those it is given, which it must leave as they were: the working
    directory, where given instead of its own, and the prefix's users
    under wine."""

    def __init__(self, working=None):
        with spare_lock:
            self.root = spare.pop() if spare else None
        if self.root is None:
            self.root = tempfile.mkdtemp(prefix="game-menu-run-")
            try:
                for folder, _ in OWN.values():
                    os.mkdir(os.path.join(self.root, folder))
            except BaseException:  # told to end, by SIGTERM
                shutil.rmtree(self.root, ignore_errors=True)
                raise
        self.own = {what: os.path.join(self.root, folder) for what, (folder, _) in OWN.items()}
        self.wine = wine_users()
        self.working = self.own["the working directory"] if working is None else working
        given = {"the working directory it is given": working, "the wine prefix's users": self.wine}
        self.given = {
            what: (path, contents(path)) for what, path in given.items() if path is not None
        }
        self.batch = os.path.join(self.root, "run.bat")
        self.through_cmd = False

    def environment(self, env=None):
        """`env`, or this process's environment, with each variable of OWN
        naming its directory, as wine shows it under wine, but for what wine
        keeps for itself there."""
        given = dict(os.environ if env is None else env)
        for what, (_, variables) in OWN.items():
            folder = self.own[what] if self.wine is None else windows_path(self.own[what])
            given.update(
                (variable, folder)
                for variable in variables
                if self.wine is None or variable not in WINE_OWN
            )
        return given

    def console(self, wine, line):
        """The command that runs `line` in wine's cmd. Its pipes are
        temporary files, which it must make in the run's own temporary
        directory, not in the prefix's, which every run shares and another
        may be listing: the line is the last of a batch file whose first
        lines set that, since cmd names the files of a line's pipes as it
        reads the line. The batch file lies beside the run's directories."""
        temporary = windows_path(self.own["the temporary directory"])
        lines = (f'@set "TMP={temporary}"', f'@set "TEMP={temporary}"', f"@{line}")
        with open(self.batch, "w", encoding="ascii", newline="\r\n") as file:
            file.writelines(f"{text}\n" for text in lines)
        self.through_cmd = True
        return [*wine, "cmd", "/c", windows_path(self.batch)]

    def left(self, what, path):
        """What the run left in its own directory `what`, at `path`: in the
        temporary one of a run through cmd, beside cmd's pipe files."""
        names = sorted(listing(path))
        if self.through_cmd and what == "the temporary directory":
            names = [name for name in names if not CMD_PIPE_FILE.fullmatch(name)]
        return names

    def check(self):
        """Fails with what the run left, changed or took away in any of its directories."""
        left = {what: (path, self.left(what, path)) for what, path in self.own.items()}
        problems = [
            f"{what}, {path}: the run left {', '.join(names)}"
            for what, (path, names) in left.items()
            if names
        ]
        for what, (path, before) in self.given.items():
            after = contents(path)
            kept = after.keys() & before.keys()
            changes = {
                "left": after.keys() - before.keys(),
                "changed": {name for name in kept if after[name] != before[name]},
                "took away": before.keys() - after.keys(),
            }
            for change, names in changes.items():
                if names:
                    problems.append(f"{what}, {path}: the run {change} {', '.join(sorted(names))}")
        if problems:
            raise Failure(
                "what the run's directories hold\n  expected what they held before it\n"
                + "\n".join(f"  got      {problem}" for problem in problems)
            )

    def remove(self):
        """Hands the run's own directories on to the next run where they are
        empty, and removes them where they are not."""
        if os.path.exists(self.batch):
            os.remove(self.batch)
        if any(os.listdir(path) for path in self.own.values()):
            shutil.rmtree(self.root, ignore_errors=True)
        else:
            with spare_lock:
                spare.append(self.root)
