#!/usr/bin/env python3
"""Checks what the packages and an installation hold, member by member, each
with its mode, and that they hold nothing else.

    packages.py pack DIR --build BUILD -- CPACK...
                                            run CPACK under umask 077, packing BUILD into DIR
    packages.py deb DIR --bindir BINDIR --changelog CHANGELOG
                                            the .deb in DIR
    packages.py lintian DIR                 lintian at every level on the .deb in DIR
    packages.py zip DIR --changelog CHANGELOG
                                            the .zip in DIR
    packages.py zip-example DIR -- WINE...  README.txt's example in the unpacked .zip
    packages.py install BUILD --system SYSTEM --bindir BINDIR
    packages.py source SOURCE               the source package of a checkout of SOURCE

What an installation of each platform holds is listed once, below. Every
package is compared with that listing. Each package carries the version
of the newest entry of CHANGELOG, the release's. CMAKE and CPACK in the
environment name the cmake and the cpack to run.

An installation and a packing install the component that every file is
in, as a component install. Its manifest, the list of what it installed,
is the component's own, install_manifest_<component>.txt. The user's
install_manifest.txt is another file: the user's own installation writes
it in the build tree, and the README's uninstall reads it. CMake has no
way to send a manifest out of the build tree.
"""

import argparse
import io
import os
import pathlib
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import zipfile

from shared.checkout import tracked
from shared.contract import Expect
from shared.conversation import run_and_check
from shared.deadline import Deadline
from shared.failure import Failure
from shared.emulator import run_under_emulator
from shared.processes import c_locale, finished, run_tool, split_command
from shared.release import one
from shared.scripts import verdict
from shared.tools import tools, CMAKE, CPACK
from shared.trials import Trials
from shared.installation import UNINSTALL, listing_of
from shared.places import Places
from shared.release import check_version

# Packing under the umask that takes the most away shows any mode that
# follows it.
PACKING_UMASK = 0o077
# An installation's directories under each umask; its files are the same under all.
INSTALL_UMASKS = {0o002: 0o755, 0o027: 0o750, 0o077: 0o700}
# The example of the .zip's README.txt, and its answer.
ZIP_EXAMPLE = ("echo 4 | bin\\game-menu.exe", "4")
# The component that every install rule of the project is in, CMake's
# default one (CMAKE_INSTALL_DEFAULT_COMPONENT_NAME), and the manifest that
# its installation writes in the build tree.
COMPONENT = "Unspecified"
MANIFEST = f"install_manifest_{COMPONENT}.txt"
# A tag that lintian reports, a line of its standard output: its level's
# letter (error, warning, info, pedantic, experimental, overridden), then
# the package, then the tag ("W: game-menu: some-tag ...").
LINTIAN_TAG = re.compile(r"^[EWIPXO]: ")


def installed_files(system, bindir):
    """What an installation holds: {path: mode} of its files."""
    if system == "Windows":
        return {f"{bindir}/game-menu.exe": 0o755, "LICENSE.txt": 0o644, "README.txt": 0o644}
    return {
        f"{bindir}/game-menu": 0o755,
        "share/man/man6/game-menu.6.gz": 0o644,
        "share/doc/game-menu/copyright": 0o644,
        "share/doc/game-menu/changelog.gz": 0o644,
    }


def tree(files, directory_mode=0o755):
    """A listing, {path: mode as ls shows it}, of `files`, {path: mode}, and
    of every directory above them, named with a slash at the end."""
    listing = {}
    for path, mode in files.items():
        listing[path] = stat.filemode(stat.S_IFREG | mode)
        parts = path.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            listing["/".join(parts[:depth]) + "/"] = stat.filemode(stat.S_IFDIR | directory_mode)
    return listing


def compare(what, found, expected):
    """Fails with every member of listing `found` that listing `expected`
    lacks, has not, or has with another mode."""
    problems = []
    for path in sorted(found.keys() | expected.keys()):
        if path not in expected:
            problems.append(f"{what} holds {found[path]} {path}, which it should not")
        elif path not in found:
            problems.append(f"{what} lacks {expected[path]} {path}")
        elif found[path] != expected[path]:
            problems.append(f"{what}: {path} is {found[path]}, expected {expected[path]}")
    if problems:
        raise Failure("\n".join(problems))


def within(name, top):
    """`name` without the folder `top` that a package's members are in."""
    if top is None:
        return name
    folder, _, rest = name.partition("/")
    if not folder.startswith(top):
        raise Failure(f"{name} lies outside a folder {top}*")
    return rest


def tar_listing(tar, top=None):
    """The listing of a tar archive; `top` starts the name of the one
    folder that its members lie in, which the listing leaves out."""
    listing = {}
    for member in tar:
        name = within(member.name.removeprefix("./"), top)
        if not name:
            continue
        kind = stat.S_IFDIR if member.isdir() else stat.S_IFREG if member.isfile() else stat.S_IFLNK
        listing[name + "/" if member.isdir() else name] = stat.filemode(kind | member.mode)
    return listing


def zip_listing(package, top):
    listing = {}
    for member in package.infolist():
        name = within(member.filename, top)
        if name:
            listing[name] = stat.filemode(member.external_attr >> 16)
    return listing


def pack(directory, build, command):
    """Packs `build` afresh into `directory`, under the umask that takes the
    most away, installing the component of every file: CPack's documented
    CPACK_INSTALL_CMAKE_PROJECTS names the build tree, a name to show,
    the component and the folder to install it in."""
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    installed = f"CPACK_INSTALL_CMAKE_PROJECTS={build};game-menu;{COMPONENT};/"
    os.umask(PACKING_UMASK)
    print(run_tool([*command, "-B", directory, "-D", installed]).stdout, end="")


def check_named_version(what, path, suffix, changelog):
    """Fails unless the version that the package at `path` is named by,
    between "game-menu-" and `suffix`, is the release's."""
    named = re.fullmatch(rf"game-menu-(.*){re.escape(suffix)}", path.name)
    check_version(what, named[1] if named else path.name, changelog)


def control_fields(text):
    """The fields of a control file, {name: value}, a value's continuation
    lines joined to its first by line ends."""
    fields, name = {}, None
    for line in text.splitlines():
        if line[:1] in (" ", "\t") and name:
            fields[name] += "\n" + line
        elif line:
            name, _, value = line.partition(":")
            if name in fields:
                raise Failure(f"the control file names the field {name} twice")
            fields[name] = value.strip()
    return fields


def check_deb(directory, bindir, changelog):
    """The .deb, as dpkg reads it, whatever the compression of its members:
    its control files, its version the release's, under /usr what a Linux
    build installs, its name the one that Debian gives a package, and its
    Depends those that dpkg-shlibdeps finds for its program, versions and
    all."""
    dpkg_deb, shlibdeps = tools("dpkg-deb", "dpkg-shlibdeps")
    deb = one(directory, "*.deb")

    def archive(what):
        """The .deb's control or data archive, as `dpkg-deb --<what>-tarfile` gives it."""
        return tarfile.open(
            fileobj=io.BytesIO(run_tool([dpkg_deb, f"--{what}-tarfile", deb], text=False).stdout)
        )

    with archive("ctrl") as tar:
        compare("the control archive", tar_listing(tar), tree({"control": 0o644, "md5sums": 0o644}))
        fields = control_fields(tar.extractfile("./control").read().decode("utf-8"))
    check_version("the .deb", fields.get("Version"), changelog)
    check_deb_name(deb, fields)
    with archive("fsys") as tar:
        files = {f"usr/{path}": mode for path, mode in installed_files("Linux", bindir).items()}
        compare("the data archive", tar_listing(tar), tree(files))
        program = tar.extractfile(f"./usr/{bindir}/game-menu").read()
    check_depends(shlibdeps, program, fields.get("Depends", ""))


def check_deb_name(deb, fields):
    """The .deb is named as Debian names a package's file,
    <package>_<version>_<architecture>.deb, by its control fields."""
    expected = "_".join(fields.get(field, "") for field in ("Package", "Version", "Architecture"))
    if deb.name != f"{expected}.deb":
        raise Failure(f"the name of the .deb\n  expected {expected}.deb\n  got      {deb.name}")


def check_depends(shlibdeps, program, depends):
    """`depends`, the .deb's Depends, is what dpkg-shlibdeps finds for the
    bytes of `program`, the libraries with the least versions that it
    needs. The tool wants a source package's debian/control in the folder
    that it runs in; an empty one does."""
    with tempfile.TemporaryDirectory() as source:
        (pathlib.Path(source) / "debian").mkdir()
        (pathlib.Path(source) / "debian" / "control").touch()
        (pathlib.Path(source) / "game-menu").write_bytes(program)
        said = run_tool([shlibdeps, "-O", "-e", "game-menu"], cwd=source).stdout
    found = re.findall(r"^shlibs:Depends=(.*)$", said, re.M)
    if [depends] != (found or [""]):
        raise Failure(
            f"the .deb's Depends\n  expected {' '.join(found)}, as dpkg-shlibdeps finds them\n"
            f"  got      {depends}"
        )


def check_lintian(directory):
    """lintian at every level finds nothing: no tag, and the status 0, which
    --fail-on makes 2 for a tag of any of the levels. What it says beside
    its tags, on standard error (to root, that running as root is not
    recommended), is told only where it fails. It runs in the C locale,
    with its temporary files, which it leaves behind, in a folder of the
    check's own. That folder is in the system's temporary folder, not in
    the build tree: lintian cannot open what it unpacks under a path
    beyond ASCII."""
    (lintian,) = tools("lintian")
    levels = "error,warning,info,pedantic,experimental,override"
    system_temporary = os.environ.get("TMPDIR") or "/tmp"
    with tempfile.TemporaryDirectory(dir=system_temporary) as temporary:
        result = finished(
            [
                lintian,
                "--display-info",
                "--display-experimental",
                "--pedantic",
                "--fail-on",
                levels,
                one(directory, "*.deb"),
            ],
            capture_output=True,
            text=True,
            env={**c_locale(), "TMPDIR": temporary},
        )
    tags = [line for line in result.stdout.splitlines() if LINTIAN_TAG.match(line)]
    if result.returncode or tags:
        said = f"{result.stdout}{result.stderr}"
        raise Failure(
            f"lintian\n  expected no tag, and the status 0\n  got      {result.returncode}:\n{said}"
        )


def check_zip(directory, changelog):
    """The .zip: its version the release's, what a Windows build installs, in
    one folder, its texts Windows ones."""
    path = one(directory, "*.zip")
    check_named_version("the .zip", path, "-win32.zip", changelog)
    with zipfile.ZipFile(path) as package:
        compare(
            "the .zip", zip_listing(package, "game-menu-"), tree(installed_files("Windows", "bin"))
        )
        for member in package.namelist():
            if member.endswith(".txt"):
                lines = package.read(member).split(b"\n")
                if lines.pop() or not all(line.endswith(b"\r") for line in lines):
                    raise Failure(f"{member}: not every line ends in CR LF")


def check_zip_example(directory, wine):
    """README.txt's example, run as a Windows user runs it: by the console's
    command interpreter, in the folder that the .zip unpacks to."""
    command, answer = ZIP_EXAMPLE
    with tempfile.TemporaryDirectory() as unpacked:
        with zipfile.ZipFile(one(directory, "*.zip")) as package:
            package.extractall(unpacked)
        (top,) = pathlib.Path(unpacked).iterdir()
        if f"    {command}\r\n".encode("ascii") not in (top / "README.txt").read_bytes():
            raise Failure(f"README.txt has no example {command}")
        expected = Expect(crlf=True).output(answer)
        # The program that runs under wine here is its cmd.
        run_under_emulator()
        places = Places(working=top)
        console = places.console(wine, command)
        run_and_check(console, expected, Deadline.loaded(), places=places, stdin=subprocess.DEVNULL)


def outside(manifest, prefix):
    """The lines of the manifest that name no path under `prefix`."""
    lines = pathlib.Path(manifest).read_text(encoding="utf-8").splitlines()
    return [
        line
        for line in lines
        if not os.path.isabs(line)
        or os.path.commonpath([prefix, os.path.normpath(line)]) != str(prefix)
    ]


def check_install(build, system, bindir):
    """cmake --install under umasks that let the group write, and that take
    the group's and the others' rights away; and the README's uninstall,
    which removes the files that the installation lists, leaving nothing
    but its directories. A manifest that names a path outside the prefix
    fails, and nothing is removed."""

    def install(umask, directory_mode):
        with tempfile.TemporaryDirectory() as scratch:
            prefix = pathlib.Path(scratch) / "prefix"
            before = os.umask(umask)
            try:
                run_tool([CMAKE, "--install", build, "--prefix", prefix, "--component", COMPONENT])
            finally:
                os.umask(before)
            files = installed_files(system, bindir)
            expected = tree(files, directory_mode)
            compare("installed", listing_of(prefix), expected)
            manifest = pathlib.Path(build) / MANIFEST
            strays = outside(manifest, prefix)
            if strays:
                raise Failure(
                    "\n".join(
                        f"a line of the manifest, not removed\n  expected a path under {prefix}\n"
                        f"  got      {line}"
                        for line in strays
                    )
                )
            with open(manifest, "rb") as listed:
                run_tool(UNINSTALL, stdin=listed)
            left = {path: mode for path, mode in expected.items() if path not in files}
            compare("uninstalled", listing_of(prefix), left)

    trials = Trials()
    for umask, directory_mode in INSTALL_UMASKS.items():
        trials.make(f"umask {umask:03o}", install, umask, directory_mode)
    trials.verdict()


# What a work tree may hold beside the tracked files: notes, an editor's
# settings, a patch's leftovers.
STRAYS = ("notes.txt", ".vscode/settings.json", "src/main.cpp.orig")


def tracked_files(git, root):
    """{path: mode} of the files that git tracks in the checkout `root`, as
    its index has them, where it is one (checkout.py)."""
    return {path: int(mode, 8) & 0o777 for mode, path in tracked(git, root)}


def check_source(source):
    """`cpack --preset source` packs the tracked files with git's modes, and
    nothing else, in a checkout that holds stray files as well: a new one
    that tracks the files of SOURCE as its work tree holds them, so that
    what is checked is the packing as it stands, not as it was committed."""
    (git,) = tools("git")
    with tempfile.TemporaryDirectory() as scratch:
        checkout = pathlib.Path(scratch) / "game-menu"
        paths = list(tracked_files(git, source))
        for path in paths:
            (checkout / path).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(pathlib.Path(source) / path, checkout / path)
        run_tool([git, "init", "--quiet"], cwd=checkout)
        run_tool([git, "add", "--", *paths], cwd=checkout)
        for stray in STRAYS:
            (checkout / stray).parent.mkdir(parents=True, exist_ok=True)
            (checkout / stray).write_text("stray\n")
        run_tool([CMAKE, "--preset", "release", "-DBUILD_TESTING=OFF"], cwd=checkout)
        run_tool([CPACK, "--preset", "source"], cwd=checkout)
        packed = one(checkout / "build" / "release", "*-Source.tar.gz")
        release = pathlib.Path(source) / "packaging" / "changelog"
        check_named_version("the source package", packed, "-Source.tar.gz", release)
        with tarfile.open(packed) as tar:
            compare(
                "the source package",
                tar_listing(tar, "game-menu-"),
                tree(tracked_files(git, checkout)),
            )


def main(argv):
    argv, command = split_command(argv)
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument(
        "what", choices=["pack", "deb", "lintian", "zip", "zip-example", "install", "source"]
    )
    parser.add_argument("path", help="the packages' folder, the build tree, or the source tree")
    parser.add_argument("--bindir", default="bin", help="where the program is installed")
    parser.add_argument(
        "--system", default="Linux", help="the system the build is for, as CMake names it"
    )
    parser.add_argument("--build", help="with pack: the build tree that CPack packs")
    parser.add_argument(
        "--changelog", help="with deb and zip: the changelog, whose newest entry is the release"
    )
    args = parser.parse_args(argv)
    if args.what in ("pack", "zip-example") and not command:
        parser.error(f"{args.what} needs a command after --")
    if args.what == "pack" and not args.build:
        parser.error("pack needs the build tree, --build")
    if args.what in ("deb", "zip") and not args.changelog:
        parser.error(f"{args.what} needs the changelog, --changelog")
    checks = {
        "pack": lambda: pack(args.path, args.build, command),
        "deb": lambda: check_deb(args.path, args.bindir, args.changelog),
        "lintian": lambda: check_lintian(args.path),
        "zip": lambda: check_zip(args.path, args.changelog),
        "zip-example": lambda: check_zip_example(args.path, command),
        "install": lambda: check_install(args.path, args.system, args.bindir),
        "source": lambda: check_source(args.path),
    }
    return verdict(checks[args.what])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
