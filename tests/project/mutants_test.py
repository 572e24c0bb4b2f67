#!/usr/bin/env python3
"""Checks the catalogue's own workings: its copy of the work tree holds the
tracked files and nothing else, however the tracked files change.

    mutants_test.py [list | Class.test_name...]
"""

import pathlib
import shutil
import sys
import tempfile
import unittest

# The modules that this script imports stand in tests/, the folder above
# its own, which the interpreter does not put on the path.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))

import mutants
from shared.listings import unittest_main


def contents(root):
    """{path: bytes} of every file under `root`."""
    return {
        path.relative_to(root).as_posix(): path.read_bytes()
        for path in root.rglob("*")
        if path.is_file()
    }


class Mirror(unittest.TestCase):
    def test_copy_holds_what_is_tracked(self):
        """A file renamed, one removed and one changed: the copy follows,
        keeps its build tree, and holds no folder that is left empty."""
        scratch = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, scratch)
        source, copy = scratch / "source", scratch / "copy"
        tracked = {
            "README.md": b"read me\n",
            "tests/checks/fault.py": b"one\n",
            "old/gone.txt": b"x",
        }
        for path, data in tracked.items():
            (source / path).parent.mkdir(parents=True, exist_ok=True)
            (source / path).write_bytes(data)
        mutants.mirror(source, list(tracked), copy)
        (copy / "build" / "dev").mkdir(parents=True)
        (copy / "build" / "dev" / "CMakeCache.txt").write_bytes(b"cache\n")
        (source / "tests/checks/fault.py").rename(source / "tests/checks/failure_modes.py")
        shutil.rmtree(source / "old")
        (source / "README.md").write_bytes(b"read me again\n")
        now = ["README.md", "tests/checks/failure_modes.py"]
        mutants.mirror(source, now, copy)
        expected = {
            "README.md": b"read me again\n",
            "tests/checks/failure_modes.py": b"one\n",
            "build/dev/CMakeCache.txt": b"cache\n",
        }
        self.assertEqual(contents(copy), expected)
        self.assertFalse((copy / "old").exists(), "a folder left empty is still there")


# A table whose rows name their presets by groups, by name and as all.
GROUPED = """\
group native: release deb libcxx dev
group unsanitized: release deb libcxx

mutant by-group
presets: unsanitized windows-x86
breaks: nothing
- a
+ b

mutant by-name-and-group
presets: dev native
breaks: nothing
- a
+ b

mutant everywhere
presets: all
breaks: nothing
- a
+ b
"""


class Table(unittest.TestCase):
    def test_groups_of_presets(self):
        """A row's presets may name groups, which the table states once,
        each preset once however it is named; a group that names no preset
        of the project, and a row that names neither, are refused."""
        scratch = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, scratch)
        table = scratch / "mutants.txt"
        table.write_text(GROUPED)
        presets = {mutant.name: mutant.presets for mutant in mutants.read_table(table)}
        native = ["release", "dev", "deb", "libcxx"]
        self.assertEqual(
            presets,
            {
                "by-group": ["release", "deb", "libcxx", "windows-x86"],
                "by-name-and-group": native,
                "everywhere": list(mutants.PRESETS),
            },
        )
        for line, wrong in (
            ("group native: release deb libcxx dev", "group native: release debian"),
            ("presets: all", "presets: unsanitised"),
        ):
            with self.subTest(wrong):
                table.write_text(GROUPED.replace(line, wrong))
                with self.assertRaises(mutants.Failure):
                    mutants.read_table(table)


if __name__ == "__main__":
    unittest_main()
