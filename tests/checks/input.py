"""The label input: what each selection gives. The cases of the driver's
table are registered under this label as well; the check here runs a
range of numbers against the model of the answers."""

from checks import check
from shared import sweep
from shared.conversation import run_and_check
from shared.harness import Runs, emulated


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


def numbered(numbers):
    """A sweep's run of each of `numbers`, typed as a line."""
    return [sweep.Input(str(n), f"{n}\n".encode("ascii"), model_answer(n)) for n in numbers]


RANGE_RUNS = (len(selections(SPAN)), len(selections(EMULATED_SPAN)))


@check(name="range", processes=sweep.PROCESSES, seconds=sweep.longest(*RANGE_RUNS))
def selection_range(command, expect, deadline):
    """Every selection in a range around the entries, and the edges of the
    integer types, give the answer of the model: the entry's for 1 to 4,
    the error line for every other number. The runs are made side by side,
    each within a deadline of its own."""
    numbers = selections(EMULATED_SPAN if emulated(command) else SPAN)
    sweep.sweep(command, expect, deadline, numbered(numbers), "selections")


# Runs of zeros before a 3: one short of a terminal's line, its length, more
# than a stream buffer holds, and 10 MB.
ZEROS = (4094, 4095, 65537, 10_000_000)


@check()
def leading_zeros(command, expect, deadline):
    """Leading zeros, however many, change no number: runs of them longer
    than a terminal's line and than any buffer, and 10 MB, then 3 and a line
    end on a pipe, select entry 3."""
    runs = Runs(deadline)
    for count in ZEROS:
        data, expected = b"0" * count + b"3\n", expect.output("3")
        runs.run(
            f"{count} zeros, then '3\\n'", run_and_check, command, expected, deadline, data=data
        )
    runs.verdict()
