"""The label input: what each selection gives. The cases of the driver's
table are registered under this label as well; the check here runs a
range of numbers against the model of the answers."""

import concurrent.futures
import functools
import multiprocessing

from checks import check
from shared import places
from shared.conversation import run_and_check
from shared.failure import Failure
from shared.harness import processors


# Around the entries, natively; under an emulator, where a run costs ten
# times as long, a narrower span.
SPAN, EMULATED_SPAN = 1100, 100
# The bits of the integer types whose edges a narrowing or a wrap would cross.
TYPE_BITS = (7, 8, 15, 16, 31, 32, 63, 64)


def selections(span):
    """Every number from -span to span, and ±2^k and ±2^k ± 1 for each of TYPE_BITS."""
    numbers = set(range(-span, span + 1))
    for bits in TYPE_BITS:
        for edge in (2**bits - 1, 2**bits, 2**bits + 1):
            numbers |= {edge, -edge}
    return sorted(numbers)


def model_answer(number):
    """The answer to a number: its entry's for 1 to 4, the error line for any other."""
    return str(number) if 1 <= number <= 4 else "error"


def run_selections(command, expect, deadline, numbers):
    """Runs the program on each of `numbers`, several at once: [(number, what went wrong)]."""

    def run(number):
        if deadline.passed():
            return number, f"not run, the check's {deadline.seconds:g} s are used up"
        try:
            data = f"{number}\n".encode("ascii")
            run_and_check(command, expect.output(model_answer(number)), deadline, data=data)
        except Failure as failure:
            return number, str(failure)
        return None

    pool = concurrent.futures.ThreadPoolExecutor(THREADS)
    try:
        return [problem for problem in pool.map(run, numbers) if problem]
    finally:
        # Told to end, the runs that have not started are not made; and a
        # process of the pool ends without the exit handlers.
        pool.shutdown(cancel_futures=True)
        places.release()


# The runs are shared among processes, each with threads of its own, since
# one process's threads wait on its interpreter's lock.
PROCESSES, THREADS = min(8, processors()), 8


@check(name="range")
def selection_range(command, expect, deadline):
    """Every selection in a range around the entries, and the edges of the
    integer types, give the answer of the model: the entry's for 1 to 4,
    the error line for every other number. The runs are made side by side."""
    numbers = selections(EMULATED_SPAN if expect.crlf else SPAN)
    shares = [numbers[start::PROCESSES] for start in range(PROCESSES)]
    context = multiprocessing.get_context("fork")
    with concurrent.futures.ProcessPoolExecutor(PROCESSES, mp_context=context) as pool:
        made = pool.map(functools.partial(run_selections, command, expect, deadline), shares)
        problems = dict(problem for share in made for problem in share)
    if problems:
        failed = spans(numbers, problems)
        problems = [f"{number}: {problems[number]}" for number in numbers if number in problems]
        raise Failure(
            f"{len(problems)} of {len(numbers)} selections: {failed}\n" + "\n".join(problems[:3])
        )


def spans(numbers, chosen):
    """The chosen of `numbers`, each run of them that follow one another in it told as one."""
    runs, run = [], []
    for number in numbers:
        if number in chosen:
            run.append(number)
        elif run:
            runs.append(run)
            run = []
    runs += [run] if run else []
    return ", ".join(f"{run[0]}" if len(run) == 1 else f"{run[0]} to {run[-1]}" for run in runs)
