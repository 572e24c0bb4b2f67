"""An installation as the tests see it: the listing of the tree that it
made, and the README's uninstall."""

import pathlib
import stat

# The README's uninstall: what the installation lists removed, a path a line.
UNINSTALL = ["xargs", "-d", "\n", "rm", "--"]


def listing_of(root):
    """The listing of the tree under `root`."""
    listing = {}
    for path in sorted(pathlib.Path(root).rglob("*")):
        name = path.relative_to(root).as_posix()
        listing[name + "/" if path.is_dir() else name] = stat.filemode(path.lstat().st_mode)
    return listing
