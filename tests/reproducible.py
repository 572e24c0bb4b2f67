#!/usr/bin/env python3
"""Checks that a second build of the commit gives the same bytes.

    reproducible.py

The artifacts of the first build must be in build/: the release program,
the Windows program and its .zip, and the Debian package. This clones the
commit into another folder and builds them again there without the tests,
under the umask 002, another time zone and another locale, then compares
them byte for byte with the first. A .deb is an ar archive whose headers
carry a file mode that CPack takes from the umask and that dpkg ignores:
its members, their names, dates, owners and sizes must be the same, their
modes may differ.
"""

import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
# Configure presets whose builds give the artifacts, and those that package.
BUILDS = ("release", "windows-x86", "deb")
PACKAGES = ("windows-x86", "deb")
ARTIFACTS = ("release/game-menu", "windows-x86/game-menu.exe", "windows-x86/game-menu-*-win32.zip", "deb/game-menu_*.deb")
# What the second build varies beside the folder, the time and the umask:
# a zone 5 h 45 min east of UTC, which needs no time zone data, and a locale
# that every system has.
VARIED = {"TZ": "XST-05:45", "LC_ALL": "C.UTF-8"}

AR_MAGIC = b"!<arch>\n"
AR_HEADER = 60
AR_NAME = slice(0, 16)
AR_MODE = slice(40, 48)
AR_SIZE = slice(48, 58)


class Failure(Exception):
    pass


def find(build, pattern):
    found = sorted(build.glob(pattern))
    if len(found) != 1:
        raise Failure(f"{build / pattern}: expected one file, found {len(found)}")
    return found[0]


def ar_members(path):
    """The members of an ar archive: each header without its mode, and the data."""
    data = path.read_bytes()
    if not data.startswith(AR_MAGIC):
        raise Failure(f"{path} is not an ar archive")
    members, offset = [], len(AR_MAGIC)
    while offset < len(data):
        header = data[offset : offset + AR_HEADER]
        size = int(header[AR_SIZE])
        start = offset + AR_HEADER
        members.append((header[: AR_MODE.start] + header[AR_MODE.stop :], data[start : start + size]))
        offset = start + size + size % 2
    return members


def differences(first, second):
    if first.suffix == ".deb":
        ours, theirs = ar_members(first), ar_members(second)
        if len(ours) != len(theirs):
            return [f"{len(ours)} members against {len(theirs)}"]
        found = []
        for (header, data), (other_header, other_data) in zip(ours, theirs):
            name = header[AR_NAME].decode("ascii").strip()
            if header != other_header:
                found.append(f"member {name}: header {header!r} against {other_header!r}")
            if data != other_data:
                found.append(f"member {name}: the contents differ")
        return found
    return [] if first.read_bytes() == second.read_bytes() else ["the contents differ"]


def build_again(clone):
    os.umask(0o002)
    environment = {**os.environ, **VARIED}
    subprocess.run(["git", "clone", "--quiet", "--no-hardlinks", str(ROOT), str(clone)], check=True)
    steps = [["cmake", "--preset", preset, "-DBUILD_TESTING=OFF"] for preset in BUILDS]
    steps += [["cmake", "--build", "--preset", preset] for preset in BUILDS]
    steps += [["cpack", "--preset", preset] for preset in PACKAGES]
    for step in steps:
        result = subprocess.run(step, cwd=clone, env=environment, capture_output=True, text=True, check=False)
        if result.returncode:
            raise Failure(f"{' '.join(step)} failed in {clone}:\n{result.stdout}{result.stderr}")


def main():
    try:
        firsts = [find(ROOT / "build", artifact) for artifact in ARTIFACTS]
    except Failure as failure:
        print(f"FAIL: {failure}: build the first time with the release, windows-x86 and package-deb "
              "workflows and cpack --preset windows-x86", file=sys.stderr)
        return 1
    if subprocess.run(["git", "status", "--porcelain"], cwd=ROOT, capture_output=True, check=True).stdout:
        print("note: the second build is of the commit, without the changes that are not committed")
    with tempfile.TemporaryDirectory() as tmp:
        clone = pathlib.Path(tmp) / "elsewhere" / "game-menu"
        try:
            build_again(clone)
            problems = []
            for first in firsts:
                second = clone / first.relative_to(ROOT)
                found = differences(first, second) if second.is_file() else ["missing in the second build"]
                problems += [f"{first.relative_to(ROOT)}: {problem}" for problem in found]
                print(f"{'differs' if found else 'same':<8} {first.relative_to(ROOT)}")
        except Failure as failure:
            problems = [str(failure)]
    if problems:
        print("FAIL:", *problems, sep="\n", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
