"""The label memcheck: valgrind's memcheck finds no fault in the program's
use of memory."""

from checks import check
from shared.conversation import each_input
from shared.trials import Trials


# Inputs on which a value read before it is set, or a buffer used after it
# has gone, would show: no input, white space only, a number, no number.
MEMCHECK_INPUTS = ((b"", "error"), (b"  \n\t", "error"), (b"2\n", "2"), (b"abc\n", "error"))
# The status valgrind ends with when memcheck found an error.
MEMCHECK_FOUND = 99


@check("dynamic-unsanitized", tools=("valgrind",))
def memcheck(command, expect, deadline, valgrind):
    """valgrind's memcheck finds no use of an unset value and no access to
    memory the program does not own. A static program gives false alarms
    in the C library's own start-up, and sanitizers do not run under it."""
    memchecked = [valgrind, "--quiet", f"--error-exitcode={MEMCHECK_FOUND}", *command]
    trials = Trials(deadline)
    each_input(trials, memchecked, expect, deadline, MEMCHECK_INPUTS)
    trials.verdict()
