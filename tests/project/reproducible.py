#!/usr/bin/env python3
"""Checks that further builds of the commit give the same bytes.

    reproducible.py

The artifacts of the first build must be in build/: the release program and
the source package, the Windows program and its .zip, and the Debian
package. This clones the commit into other folders, at other times, and
builds them again there without the tests: under the umask 002 in another
time zone and locale, and under the umasks 027 and 077. Each must be the
same as the first, byte for byte, with one exception. A .deb is an ar
archive whose headers carry the mode of each member file as CPack wrote it,
which follows the umask and which dpkg ignores: the members, and their
names, dates, owners and sizes, must be the same; their modes may differ,
and that is reported.
"""

import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The modules that the tests share stand in tests/shared/, which the
# interpreter does not put on the path.
sys.path.insert(0, str(ROOT / "tests"))

from shared import ar
from shared.failure import Failure
from shared.harness import CMAKE, CPACK, one, run

# Configure presets whose builds give the artifacts, and those that package.
BUILDS = ("release", "windows-x86", "deb")
PACKAGES = ("windows-x86", "deb")
ARTIFACTS = (
    "release/game-menu",
    "release/game-menu-*-Source.tar.gz",
    "windows-x86/game-menu.exe",
    "windows-x86/game-menu-*-win32.zip",
    "deb/game-menu_*.deb",
)
# What each further build varies beside the folder and the time: the umask,
# and for the first, a zone 5 h 45 min east of UTC, which needs no time zone
# data, and a locale that every system has.
VARIATIONS = (
    (0o002, {"TZ": "XST-05:45", "LC_ALL": "C.UTF-8"}),
    (0o027, {}),
    (0o077, {}),
)


def without_modes(path):
    """The members of an ar archive: each one's header without its mode, its mode, and its data."""
    return [
        (
            header[: ar.MODE.start] + header[ar.MODE.stop :],
            header[ar.MODE].decode("ascii").strip(),
            data,
        )
        for header, data in ar.members(path)
    ]


def compare(first, second):
    """What differs between two builds of an artifact, and what differs only where it may."""
    if first.read_bytes() == second.read_bytes():
        return [], []
    if first.suffix != ".deb":
        return ["the contents differ"], []
    ours, theirs = without_modes(first), without_modes(second)
    if len(ours) != len(theirs):
        return [f"{len(ours)} members against {len(theirs)}"], []
    found, allowed = [], []
    for (header, mode, data), (other_header, other_mode, other_data) in zip(ours, theirs):
        name = ar.name(header)
        if header != other_header:
            found.append(f"member {name}: header {header!r} against {other_header!r}")
        if data != other_data:
            found.append(f"member {name}: the contents differ")
        if mode != other_mode:
            allowed.append(f"{name} {other_mode}")
    return found, allowed


def build_again(clone, umask, varied):
    os.umask(umask)
    environment = {**os.environ, **varied}
    subprocess.run(["git", "clone", "--quiet", "--no-hardlinks", str(ROOT), str(clone)], check=True)
    steps = [[CMAKE, "--preset", preset, "-DBUILD_TESTING=OFF"] for preset in BUILDS]
    steps += [[CMAKE, "--build", "--preset", preset] for preset in BUILDS]
    steps += [[CPACK, "--preset", preset] for preset in PACKAGES]
    steps += [[CPACK, "--preset", "source"]]
    for step in steps:
        run(step, cwd=clone, env=environment)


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
    if subprocess.run(
        ["git", "status", "--porcelain"], cwd=ROOT, capture_output=True, check=True
    ).stdout:
        print(
            "note: the further builds are of the commit, without the changes that are not committed"
        )
    problems = []
    for umask, varied in VARIATIONS:
        print(f"umask {umask:03o}", *(f"{name}={value}" for name, value in varied.items()))
        with tempfile.TemporaryDirectory() as tmp:
            clone = pathlib.Path(tmp) / "elsewhere" / "game-menu"
            try:
                build_again(clone, umask, varied)
            except Failure as failure:
                problems.append(str(failure))
                continue
            for first in firsts:
                second = clone / first.relative_to(ROOT)
                found, allowed = compare(first, second) if second.is_file() else (["missing"], [])
                problems += [
                    f"umask {umask:03o}: {first.relative_to(ROOT)}: {problem}" for problem in found
                ]
                verdict = "differs" if found else "same"
                if allowed and not found:
                    verdict = f"same but for the ar modes ({', '.join(allowed)})"
                print(f"  {first.relative_to(ROOT)}: {verdict}")
    if problems:
        print("FAIL:", *problems, sep="\n", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
