#!/usr/bin/env python3
"""Checks that further builds of the commit give the same bytes.

    reproducible.py

The artifacts of the first build must be in build/: the release program
and the source package, the Windows program and its .zip, and the Debian
package.

This clones the commit into other folders and builds each clone again
there without the tests, at another time:
- under the umask 002, in a time zone east of UTC and in another locale;
- under the umask 027, in a time zone west of UTC;
- under the umask 077, on a tmpfs, whose folders list their entries in
  another order than a disk's file systems do (the newest first);
- run as root, by another user (nobody's ids, 65534).

Each artifact must be the same as the first, byte for byte, with three
exceptions, each of which is reported:
- A .deb is an ar archive. Its headers carry the mode of each member file
  as CPack wrote it, which follows the umask, and dpkg ignores it. The
  members, and their names, dates and owners, must be the same; their
  modes may differ.
- The .deb's control file states an Installed-Size. CPack sums it from
  the sizes that the file system gives the staged files and their
  folders, which differ from one file system to another. On the tmpfs,
  the control file may differ in that field alone.
- CMake before 4.3 records the packing user's ids in the .zip's entries.
  Built by another user, the .zip is then not compared.
"""

import collections
import io
import json
import os
import pathlib
import re
import sys
import tarfile
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The modules that the tests share stand in tests/shared/, which the
# interpreter does not put on the path.
sys.path.insert(0, str(ROOT / "tests"))

from shared import ar
from shared.failure import Failure
from shared.processes import run_tool
from shared.release import one
from shared.tools import CMAKE, CPACK, where

# Configure presets whose builds give the artifacts, and those that package.
BUILDS = ("release", "windows-x86", "deb")
PACKAGES = ("windows-x86", "deb")
# The artifact that holds its packer's ids where CMake is older than 4.3.
ZIP = "windows-x86/game-menu-*-win32.zip"
ARTIFACTS = (
    "release/game-menu",
    "release/game-menu-*-Source.tar.gz",
    "windows-x86/game-menu.exe",
    ZIP,
    "deb/game-menu_*.deb",
)
# What each further build varies beside the folder and the time: the umask;
# for the first, a zone 5 h 45 min east of UTC, and a locale that every
# system has, and for the second, one 9 h 30 min west of it, which need no
# time zone data; for the third, the file system's order; and for the
# last, the user.
Variation = collections.namedtuple("Variation", "umask environment on_tmpfs other_user")
VARIATIONS = (
    Variation(0o002, {"TZ": "XST-05:45", "LC_ALL": "C.UTF-8"}, False, False),
    Variation(0o027, {"TZ": "XST+09:30"}, False, False),
    Variation(0o077, {}, True, False),
    Variation(0o022, {}, False, True),
)
# Where a tmpfs is mounted on every Debian system.
TMPFS = pathlib.Path("/dev/shm")
# The other user, by the ids of nobody and nogroup.
OTHER_USER = 65534


def fields(path):
    """The members of an ar archive: each one's header without its mode and
    its size, its mode, and its data."""
    return [
        (
            header[: ar.MODE.start] + header[ar.SIZE.stop :],
            header[ar.MODE].decode("ascii").strip(),
            data,
        )
        for header, data in ar.members(path)
    ]


# What CPack writes in a .deb's control file as its Installed-Size: the sum
# of the sizes that the file system gives the staged files and directories,
# whose own sizes differ from one file system to another (4,096 bytes each
# on ext4, some 60 on a tmpfs).
INSTALLED_SIZE = re.compile(rb"^Installed-Size: (?P<size>[0-9]+)$", re.M)


def control_of(data):
    """The control file of a .deb's control archive."""
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        return tar.extractfile("./control").read()


def compare(first, second):
    """What differs between two builds of an artifact, and what differs only where it may."""
    if first.read_bytes() == second.read_bytes():
        return [], []
    if first.suffix != ".deb":
        return ["the contents differ"], []
    ours, theirs = fields(first), fields(second)
    if len(ours) != len(theirs):
        return [f"{len(ours)} members against {len(theirs)}"], []
    found, allowed = [], []
    for (header, mode, data), (other_header, other_mode, other_data) in zip(ours, theirs):
        name = ar.name(header)
        if header != other_header:
            found.append(f"member {name}: header {header!r} against {other_header!r}")
        if data != other_data:
            sizes = [INSTALLED_SIZE.search(control_of(text)) for text in (data, other_data)]
            alike = [INSTALLED_SIZE.sub(b"", control_of(text)) for text in (data, other_data)]
            if name.startswith("control.tar") and all(sizes) and alike[0] == alike[1]:
                allowed.append(f"its Installed-Size {sizes[1]['size'].decode()}")
            else:
                found.append(f"member {name}: the contents differ")
        if mode != other_mode:
            allowed.append(f"{name}'s ar mode {other_mode}")
    return found, allowed


def build_again(clone, variation):
    """Builds the commit again in `clone`, as `variation` says."""
    os.umask(variation.umask)
    environment = {**os.environ, **variation.environment}
    run_tool(["git", "clone", "--quiet", "--no-hardlinks", str(ROOT), str(clone)])
    user = {}
    if variation.other_user:
        # The other user's own: the clone, and a home of its own beside it.
        home = clone.parent / "home"
        home.mkdir()
        for top in (clone.parent.parent, clone.parent):
            top.chmod(0o755)
        for path in (home, clone, *clone.rglob("*")):
            os.lchown(path, OTHER_USER, OTHER_USER)
        environment["HOME"] = str(home)
        user = {"user": OTHER_USER, "group": OTHER_USER, "extra_groups": []}
    # The cmake and the cpack that the first build was made with, wherever
    # they are, the same for the other user, who may not find them.
    cmake, cpack = (where(tool) or tool for tool in (CMAKE, CPACK))
    steps = [[cmake, "--preset", preset, "-DBUILD_TESTING=OFF"] for preset in BUILDS]
    steps += [[cmake, "--build", "--preset", preset] for preset in BUILDS]
    steps += [[cpack, "--preset", preset] for preset in PACKAGES]
    steps += [[cpack, "--preset", "source"]]
    for step in steps:
        run_tool(step, cwd=clone, env=environment, **user)


def file_system(path):
    """The type of the file system that `path` lies on, as the mounts name
    it: that of the deepest mount point above it."""
    path = os.path.realpath(path)
    deepest, kind = "", None
    with open("/proc/self/mounts", encoding="utf-8") as mounts:
        for line in mounts:
            _, point, fstype, *_ = line.split()
            point = point.replace("\\040", " ")
            if os.path.commonpath([point, path]) == point and len(point) >= len(deepest):
                deepest, kind = point, fstype
    return kind


def cmake_version():
    """(major, minor) of the cmake that builds, as its capabilities tell it."""
    version = json.loads(run_tool([CMAKE, "-E", "capabilities"]).stdout)["version"]
    return version["major"], version["minor"]


def main():
    try:
        firsts = [one(ROOT / "build", artifact) for artifact in ARTIFACTS]
    except Failure as failure:
        print(
            f"FAIL: {failure}: build the first time with the release, "
            "package-windows-x86 and package-deb "
            "workflows and cpack --preset source",
            file=sys.stderr,
        )
        return 1
    if run_tool(["git", "status", "--porcelain"], cwd=ROOT).stdout:
        print(
            "note: the further builds are of the commit, without the changes that are not committed"
        )
    problems = []
    zip_owned = cmake_version() < (4, 3)
    for variation in VARIATIONS:
        told = [f"umask {variation.umask:03o}"]
        told += [f"{name}={value}" for name, value in variation.environment.items()]
        if variation.other_user:
            if os.geteuid() != 0:
                print("by another user: left out, which only root can start")
                continue
            told.append(f"by the user {OTHER_USER}")
        where = None
        if variation.on_tmpfs:
            if file_system(TMPFS) != "tmpfs" or not os.access(TMPFS, os.W_OK):
                problems.append(f"{' '.join(told)}: {TMPFS} is no tmpfs that this can write")
                continue
            where = TMPFS
            told.append(f"on the tmpfs {TMPFS}")
            if file_system(ROOT / "build") == "tmpfs":
                print("note: the first build is on a tmpfs as well, whose order is not varied")
        print(*told)
        with tempfile.TemporaryDirectory(dir=where) as tmp:
            clone = pathlib.Path(tmp) / "elsewhere" / "game-menu"
            try:
                build_again(clone, variation)
            except Failure as failure:
                problems.append(str(failure))
                continue
            for first in firsts:
                name = first.relative_to(ROOT)
                if variation.other_user and zip_owned and first.match(ZIP):
                    print(f"  {name}: not compared: CMake before 4.3 records the packer's ids")
                    continue
                second = clone / name
                found, allowed = compare(first, second) if second.is_file() else (["missing"], [])
                problems += [f"{' '.join(told)}: {name}: {problem}" for problem in found]
                verdict = "differs" if found else "same"
                if allowed and not found:
                    verdict = f"same but for {'; '.join(allowed)}"
                print(f"  {name}: {verdict}")
    if problems:
        print("FAIL:", *problems, sep="\n", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
