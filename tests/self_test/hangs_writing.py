#!/usr/bin/env python3
"""A stand-in for a tool that hangs, against which the self-test tries how
a script ends a tool at its deadline. It starts a process that writes in
a folder every WRITES seconds, and makes the folder anew where it is gone,
until it is killed. Then it sleeps.

    hangs_writing.py FOLDER

The writer writes its process id into FOLDER/writer first.
"""

import os
import pathlib
import sys
import time

WRITES = 0.01
# Far longer than any deadline that the self-test gives the tool.
SLEEP = 600


def main(folder):
    if os.fork() == 0:
        (folder / "writer").write_text(str(os.getpid()))
        while True:
            folder.mkdir(exist_ok=True)
            (folder / "written").write_text("more")
            time.sleep(WRITES)
    time.sleep(SLEEP)


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1]))
