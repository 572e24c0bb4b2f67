"""A check's failure, and how a failure shows what differs. It shows what
was expected and what came, side by side, and marks the first byte that
differs."""

import signal


class Failure(Exception):
    """A check found the thing it checks to be wrong."""


# How show() writes the bytes that it escapes, other than as \xNN.
ESCAPES = {ord("\\"): "\\\\", ord("'"): "\\'", ord("\n"): "\\n", ord("\r"): "\\r", ord("\t"): "\\t"}


def escaped(data):
    return "".join(
        ESCAPES.get(byte) or (chr(byte) if 0x20 <= byte < 0x7F else f"\\x{byte:02x}")
        for byte in data
    )


def show(data):
    """Bytes as Python writes a bytes literal, without the b and always in
    single quotes, so that two texts alike up to a byte are alike up to a column."""
    return f"'{escaped(data)}'"


def first_difference(got, expected):
    """The offset of the first byte at which `got` and `expected` differ."""
    return next(
        (offset for offset, (a, b) in enumerate(zip(got, expected)) if a != b),
        min(len(got), len(expected)),
    )


def marker(got, expected):
    """The line that marks, under what was expected and what came, the first byte that differs."""
    offset = first_difference(got, expected)
    if offset == len(got):
        where = "where what came ends"
    elif offset == len(expected):
        where = "where what was expected ends"
    else:
        where = "the first that differs"
    column = len("  expected '") + len(escaped(got[:offset]))
    return f"{' ' * column}^ byte {offset}, {where}"


def describe(status):
    """A status as subprocess gives it: the exit status, or minus the signal
    that ended the process."""
    if status is None:
        return "still running"
    if status < 0:
        return f"the end by {signal.Signals(-status).name}"
    return f"exit status {status}"


def differences(streams, status=None, expected_status=None):
    """What differs in {name: (got, expected)}, an expected of None leaving
    that stream unchecked, and in the status, unless expected_status is None."""
    problems = [
        f"{name}\n  expected {show(expected)}\n  got      {show(got)}\n{marker(got, expected)}"
        for name, (got, expected) in streams.items()
        if expected is not None and got != expected
    ]
    if expected_status is not None and status != expected_status:
        problems.append(f"{describe(status)}, expected {describe(expected_status)}")
    return problems
