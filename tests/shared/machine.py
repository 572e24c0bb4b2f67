"""What the machine gives the tests: the processors that they may run on."""

import os


def processors():
    """How many processors this process may run on: on Linux those of its
    affinity, which taskset or a container's limit narrows, and elsewhere,
    or where the interpreter cannot tell (PyPy's 3.9), every one."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1
