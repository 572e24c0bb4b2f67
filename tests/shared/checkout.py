"""The files that git tracks in a checkout, as its index lists them.

A tree that is no checkout, as an unpacked source package is, and a
checkout that git refuses to read for its owner, another user, have no
such files to check. A check of them then says so and is skipped, where
CI is set as well: nothing that CI would install is missing there. The
project's own CI, whose clone is a checkout, sets GAME_MENU_CHECKOUT, and
there such a check fails instead.
"""

import os
import pathlib
import sys

from shared.failure import Failure
from shared.harness import SKIPPED, c_locale, finished, said_so


def no_checkout(reason):
    """Ends a check of the tracked files where there are none to check."""
    if said_so("GAME_MENU_CHECKOUT"):
        print(f"FAIL: {reason}, where GAME_MENU_CHECKOUT says it is one", file=sys.stderr)
        sys.exit(1)
    print(f"skipped: {reason}")
    sys.exit(SKIPPED)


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
