"""A sweep: many short runs of the program side by side, each with an input
of its own and the answer that it must give.

Each run has a deadline of its own, as long as the check's. So a run that
hangs is told as that run's, however many runs there are.

The sweep as a whole has a budget. It grows with the number of runs and
shrinks with the processes that make them. So a machine too slow for the
sweep is told as that, not as a hang.

Once a run has hung, the runs still going are given up, and no more are
started: a hang costs one deadline. Once the budget is used up, no more
runs are started.

The runs are shared among processes, each with threads of its own. One
process's threads wait on its interpreter's lock.
"""

import concurrent.futures
import dataclasses
import functools
import multiprocessing
import time

from shared import places
from shared.conversation import run_and_check
from shared.deadline import ALLOWANCE, EMULATED_ALLOWANCE, TIMEOUT
from shared.failure import Failure
from shared.emulator import emulated
from shared.machine import processors

# How many processes make the runs at most, how many runs are worth a
# process of their own, and how many threads each process has: natively
# two, one doing the interpreter's share of a run, which costs as much as
# the run itself, while the other waits for its own, since more only
# contend for the lock (the release build's 18,798 runs of the wide range
# took twice as long with eight); under an emulator, where a run waits
# on the emulator's processes far longer than it takes of the lock,
# eight (with two, a sweep under wine took up to a fifth longer).
PROCESSES, RUNS_PER_PROCESS = min(8, processors()), 64
THREADS, EMULATED_THREADS = 2, 8
# What may come of a run beside its passing: it went wrong, it hung, it was
# given up once another had hung, or it was not made.
WRONG, HUNG, GIVEN_UP, NOT_MADE = "went wrong", "hung", "given up", "not made"


@dataclasses.dataclass(frozen=True)
class Input:
    """One run of a sweep: its name, the whole of its input on a pipe, the
    answer it must give, and the arguments that follow the program."""

    name: str
    data: bytes
    answer: str
    arguments: tuple = ()


def processes_for(runs):
    """How many processes make a sweep of `runs` runs, which it tells CTest."""
    return max(1, min(PROCESSES, runs // RUNS_PER_PROCESS))


def threads():
    """How many threads each process of a sweep has, here."""
    return EMULATED_THREADS if emulated() else THREADS


def budget(runs, processes, under_emulator, seconds=TIMEOUT, scale=1.0):
    """What a sweep of `runs` runs, `processes` of them at once, may take
    together: each run its allowance, and the last one its deadline,
    `seconds`. The allowances grow `scale` times over with the machine's
    load, as the deadline has."""
    allowance = EMULATED_ALLOWANCE if under_emulator else ALLOWANCE
    return seconds + scale * runs * allowance / processes


def longest(native, emulated=0):
    """What a sweep may take on one processor, of `native` runs natively or
    of `emulated` runs under an emulator, on a machine whose load leaves a
    processor to it."""
    return max(budget(native, 1, False), budget(emulated, 1, True))


# In a process of the pool: the event that tells its runs to give up.
given_up = None


def start_process(event):
    global given_up
    given_up = event


def make_share(command, expect, deadline, end, share):
    """Makes the runs of `share`, [(index, Input)], several at once; gives
    [(index, what came of it, what was wrong)] of those that did not pass."""

    def make(indexed):
        index, run = indexed
        if given_up.is_set() or time.monotonic() >= end:
            return index, NOT_MADE, ""
        own = deadline.anew(given_up=given_up)
        try:
            given = [*command, *run.arguments]
            run_and_check(given, expect.output(run.answer), own, data=run.data)
        except Failure as failure:
            if own.abandoned():
                return index, GIVEN_UP, str(failure)
            if own.ran_out():
                given_up.set()
                return index, HUNG, str(failure)
            return index, WRONG, str(failure)
        return None

    pool = concurrent.futures.ThreadPoolExecutor(threads())
    try:
        return [problem for problem in pool.map(make, share) if problem]
    finally:
        # Told to end, the runs that have not started are not made; and a
        # process of the pool ends without the exit handlers.
        pool.shutdown(cancel_futures=True)
        places.release()


def spans(runs, chosen):
    """The names of the chosen of `runs`, by index, each stretch of them that
    follow one another told as one."""
    stretches, stretch = [], []
    for index, run in enumerate(runs):
        if index in chosen:
            stretch.append(run.name)
        elif stretch:
            stretches.append(stretch)
            stretch = []
    stretches += [stretch] if stretch else []
    return ", ".join(s[0] if len(s) == 1 else f"{s[0]} to {s[-1]}" for s in stretches)


def sweep(command, expect, deadline, runs, what):
    """Makes every run of `runs`, [Input], each within a deadline as long as
    `deadline`; fails, naming `what` the runs are, with each run that went
    wrong or hung, and with how many were not made or given up, and why."""
    processes = processes_for(len(runs))
    allowed = budget(len(runs), processes, emulated(), deadline.seconds, deadline.scale)
    end = time.monotonic() + allowed
    context = multiprocessing.get_context("fork")
    event = context.Event()
    indexed = list(enumerate(runs))
    shares = [indexed[start::processes] for start in range(processes)]
    with concurrent.futures.ProcessPoolExecutor(
        processes, mp_context=context, initializer=start_process, initargs=(event,)
    ) as pool:
        made = pool.map(functools.partial(make_share, command, expect, deadline, end), shares)
        problems = sorted(problem for share in made for problem in share)
    failed = [(index, message) for index, kind, message in problems if kind in (WRONG, HUNG)]
    left = [index for index, kind, _ in problems if kind in (GIVEN_UP, NOT_MADE)]
    lines = []
    if failed:
        lines.append(f"{len(failed)} of {len(runs)} {what}: {spans(runs, dict(failed))}")
        lines += [f"{runs[index].name}: {message}" for index, message in failed[:3]]
    if left:
        if any(kind == HUNG for _, kind, _ in problems):
            why = "a run hung, and the others are not waited for beyond its deadline"
        else:
            why = (
                f"their budget of {allowed:.3g} s, for {len(runs)} runs {processes} at a "
                "time, was used up first: the machine is slower than it allows for, and "
                "no run hung"
            )
        lines.append(f"{len(left)} of {len(runs)} {what} not made, or given up: {why}")
    if lines:
        raise Failure("\n".join(lines))
