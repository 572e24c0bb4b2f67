"""The files that git tracks in a checkout, as its index lists them. The
files that the project is made of, in a checkout or in a tree that is
none.

Some trees have no tracked files to check: a tree that is no checkout, as
an unpacked source package is, and a checkout that git refuses to read
for its owner, another user. A check of them then says so and is skipped.
That holds where CI is set as well, since no install would bring the
files. The project's own CI, whose clone is a checkout, sets
GAME_MENU_CHECKOUT. There such a check fails instead.
"""

import os
import pathlib
import tempfile

from shared.failure import Failure
from shared.processes import c_locale, finished
from shared.tools import skip, tools


def no_checkout(reason):
    """Ends a check of the tracked files where there are none to check."""
    skip(reason, unless="GAME_MENU_CHECKOUT")


def tracked(git, root):
    """[(mode, path)] of the files that git's index tracks in the checkout
    `root`, each mode as git writes it (100644); ends the check where
    there are none to check."""
    root = pathlib.Path(root)
    if not (root / ".git").exists():
        no_checkout(f"{root} is not a git checkout, whose index lists the tracked files")
    listed = finished(
        [git, "ls-files", "--stage", "-z"], cwd=root, capture_output=True, env=c_locale()
    )
    if listed.returncode:
        if (root / ".git").stat().st_uid != os.geteuid():
            no_checkout(
                f"git refuses to read {root}, a checkout of another user's "
                "(safe.directory in git-config(1) lets it)"
            )
        said = listed.stderr.decode(errors="replace")
        raise Failure(f"git ls-files in {root} ended with status {listed.returncode}: {said}")
    entries = (entry.split(maxsplit=3) for entry in listed.stdout.decode().split("\0") if entry)
    return [(mode, path) for mode, _, _, path in entries]


# What lies in a source tree that is not of the project: the folder where
# the presets build, and in any folder, the history and byte code. A build
# tree is told by its cache, wherever it is and whatever its name, as
# dpkg-buildpackage's obj-<triplet> inside the source.
BUILDS, NOT_OURS, CACHE = "build", {".git", "__pycache__"}, "CMakeCache.txt"


def project_files(root):
    """The paths, relative to `root` and in order, of the files that the
    project is made of. In a checkout, they are the files that git tracks,
    as the work tree holds them; where git is missing or cannot read the
    checkout, the check ends as tracked() ends it. In a tree that is no
    checkout, as an unpacked source package, they are every file but those
    of a build tree, of the history and byte code, and of the temporary
    folder that a test is given, which may lie in the tree. Never a build
    tree's, so that a copy of the project made inside one does not copy
    itself."""
    root = pathlib.Path(root)
    if (root / ".git").exists():
        (git,) = tools("git")
        paths = sorted(path for _, path in tracked(git, root))
        return [path for path in paths if (root / path).is_file()]
    scratch = {os.path.realpath(tempfile.gettempdir())}
    found = []
    for top, folders, files in os.walk(root):
        here = pathlib.Path(top)
        if here != root and (CACHE in files or os.path.realpath(top) in scratch):
            folders[:] = []
            continue
        folders[:] = sorted(
            name
            for name in folders
            if name not in NOT_OURS and not (here == root and name == BUILDS)
        )
        found += [(here / name).relative_to(root).as_posix() for name in sorted(files)]
    return sorted(found)
