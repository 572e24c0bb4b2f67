"""The release as the changelog's newest entry gives it, which every artifact
must carry. It is read here on its own, not as the build reads it, so that
a version written elsewhere by hand shows."""

import pathlib
import re

from shared.failure import Failure

# The first line of an entry: "game-menu (1.0.0) unstable; urgency=medium".
HEADING = re.compile(r"^\S+ \((?P<version>[^)]+)\) ")


def version(changelog):
    """The version of the newest entry of the Debian changelog `changelog`."""
    with open(changelog, encoding="utf-8") as entries:
        for line in entries:
            heading = HEADING.match(line)
            if heading:
                return heading["version"]
    raise Failure(f"{changelog} has no entry")


def check_version(what, found, changelog):
    """Fails unless `found`, the version that `what` carries, is the release's."""
    wanted = version(changelog)
    if found != wanted:
        raise Failure(
            f"the version of {what}\n  expected {wanted}, the changelog's newest entry's\n"
            f"  got      {found}"
        )


def one(directory, pattern):
    """The one file in `directory` whose name matches `pattern`."""
    found = sorted(pathlib.Path(directory).glob(pattern))
    if len(found) != 1:
        raise Failure(f"expected one {pattern} in {directory}, found {len(found)}")
    return found[0]
