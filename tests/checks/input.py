"""The label input: what each selection gives. The cases of the driver's
table are registered under this label as well. The checks here sweep
ranges of numbers and every single byte against the tests' own model of
the read and the answers. They also try long runs of leading zeros."""

import random
import re

from checks import check
from shared import sweep
from shared.conversation import run_and_check
from shared.failure import show
from shared.emulator import emulated
from shared.trials import Trials


# Around the entries, natively; under an emulator, where a run costs some
# four times as long (as deadline.py measured it), a narrower span.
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


# The white space of the C locale, which the read skips, and what it then takes.
C_SPACE = b" \t\n\v\f\r"
NUMBER = re.compile(rb"[+-]?[0-9]+")
INT32 = range(-(2**31), 2**31)


def model_read(data):
    """The answer to `data`, as the formatted read of a signed 32-bit integer
    in the C locale takes it: the white space at its start skipped, then
    an optional sign and the digits, and a failed read where there are no
    digits or the number lies outside the type."""
    taken = NUMBER.match(data.lstrip(C_SPACE))
    if not taken or int(taken[0]) not in INT32:
        return "error"
    return model_answer(int(taken[0]))


def numbered(numbers):
    """A sweep's run of each of `numbers`, typed as a line."""
    return [sweep.Input(str(n), f"{n}\n".encode("ascii"), model_answer(n)) for n in numbers]


RANGE_RUNS = (len(selections(SPAN)), len(selections(EMULATED_SPAN)))
# Beyond the range's span, every number of up to four digits, and a fixed
# sample of the whole 32-bit range.
WIDE_DIGITS, WIDE_SAMPLE = 4, 1000


def wide_selections():
    """The numbers of up to WIDE_DIGITS digits, of either sign, beyond SPAN,
    and WIDE_SAMPLE numbers of the 32-bit range, the same every time."""
    most = 10**WIDE_DIGITS - 1
    numbers = {n for n in range(-most, most + 1) if abs(n) > SPAN}
    numbers |= set(random.Random(2026).sample(INT32, WIDE_SAMPLE))
    return sorted(numbers)


@check(
    name="range",
    processes=sweep.processes_for(RANGE_RUNS[0]),
    seconds=sweep.longest(*RANGE_RUNS),
)
def selection_range(command, expect, deadline):
    """Every selection in a range around the entries, and the edges of the
    integer types, give the answer of the model: the entry's for 1 to 4,
    the error line for every other number. The runs are made side by side,
    each within a deadline of its own."""
    numbers = selections(EMULATED_SPAN if emulated() else SPAN)
    sweep.sweep(command, expect, deadline, numbered(numbers), "selections")


WIDE_RUNS = len(wide_selections())


@check("wide", processes=sweep.processes_for(WIDE_RUNS), seconds=sweep.longest(native=WIDE_RUNS))
def wide_range(command, expect, deadline):
    """Every number of up to four digits beyond the range's span, of either
    sign, and a fixed sample of the whole 32-bit range give the answer of
    the model, as an entry hidden at a number that a person picks would
    not. About 20,000 runs: they are made where a run costs the least, in
    the release preset's build and in a build configured without a preset,
    and so in CI."""
    sweep.sweep(command, expect, deadline, numbered(wide_selections()), "selections")


# Every single byte, as the whole input, with a line end after it, and
# followed by a digit.
BYTES = [bytes([byte]) + after for after in (b"", b"\n", b"2") for byte in range(256)]


@check(
    processes=sweep.processes_for(len(BYTES)),
    seconds=sweep.longest(native=len(BYTES), emulated=len(BYTES)),
)
def single_bytes(command, expect, deadline):
    """Every single byte, as the whole input, then with a line end after it,
    then followed by the digit 2, gives the answer of the model of the
    read: no letter or other byte selects an entry, but a sign, a zero or
    white space before a digit may."""
    runs = [sweep.Input(show(data), data, model_read(data)) for data in BYTES]
    sweep.sweep(command, expect, deadline, runs, "inputs")


# Runs of zeros before a 3 that make a line as long as the longest that a
# terminal takes (4,095 bytes before its line end, on Linux) and one byte
# longer, more than a stream buffer holds, and 10 MB.
ZEROS = (4094, 4095, 65537, 10_000_000)


@check()
def leading_zeros(command, expect, deadline):
    """Leading zeros, however many, change no number: runs of them that
    make a line as long as a terminal's longest and longer, longer than any
    buffer, and 10 MB, then 3 and a line end on a pipe, select entry 3."""
    trials = Trials(deadline)
    for count in ZEROS:
        data, expected = b"0" * count + b"3\n", expect.output("3")
        trials.make(
            f"{count} zeros, then '3\\n'", run_and_check, command, expected, deadline, data=data
        )
    trials.verdict()
