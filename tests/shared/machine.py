"""What the machine gives the tests: the processors that they may run on,
and how busy those are."""

import os


def processors():
    """How many processors this process may run on: on Linux those of its
    affinity, which taskset or a container's limit narrows, and elsewhere,
    or where the interpreter cannot tell (PyPy's 3.9), every one."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def load(most):
    """How many times over the processors are busy: the load average of the
    last minute over them, at least 1 and at most `most`; 1 where the
    system does not tell its load."""
    try:
        average = os.getloadavg()[0]
    except OSError:
        return 1.0
    return min(max(average / processors(), 1.0), most)
