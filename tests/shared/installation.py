"""An installation as the tests see it: the listing of the tree that it
made, and the README's uninstall."""

import stat

from shared.places import listing

# The README's uninstall: what the installation lists removed, a path a line.
UNINSTALL = ["xargs", "-d", "\n", "rm", "--"]


def listing_of(root):
    """The listing of the tree under `root`: {path: mode as ls shows it},
    each directory named with a slash at the end."""
    return {
        name + "/" if stat.S_ISDIR(facts.st_mode) else name: stat.filemode(facts.st_mode)
        for name, facts in sorted(listing(root).items())
    }
