"""The driver's checks of the running program, a module for each label.

A check goes in the module of its label:
- stream: how the program uses its standard streams and descriptors;
- input: what each selection gives;
- environment: what the program must not read;
- fault: failed reads and writes;
- signal;
- memcheck;
- system: what the program asks of the system.
The driver registers every check of these modules, each as the test
<label>.<name>.

A check is a function (command, expect, deadline, ...) marked with
@check. `command` starts the program. `expect` tells the output of the
platform. `deadline` bounds the check's runs and waits together. Each tool
that the check declares comes as the argument of its name, with hyphens
written as underscores: the path where the driver found it. The driver
skips a check whose tool is missing. A check returns once all is well. It
raises Failure once something is not, and says what was expected and what
came.
"""

import dataclasses

from shared.deadline import TIMEOUT


@dataclasses.dataclass(frozen=True)
class Check:
    """A check as the driver registers it: its name, the label of its
    module, its function, what the build must be for it to run (in the
    words of the driver's NEEDS), the tools it runs beside the program, the
    files of the system that its tools read and a system may lack, the
    variables it takes from the build's environment, and what it takes,
    which CTest is told: how many processes it runs at once, and the most
    seconds it may take, on one processor."""

    name: str
    label: str
    function: object
    needs: tuple
    tools: tuple
    files: tuple
    variables: tuple
    processes: int
    seconds: float


def check(*needs, tools=(), files=(), variables=(), name=None, processes=1, seconds=TIMEOUT):
    """Marks the function as a check of its module's label, named after the
    function with hyphens, or `name`. A check whose tools read `files` of
    the system, which a package of its own brings, names them, so that
    where one is missing the check is skipped as for a missing tool. A
    check whose runs are made side by side says how many `processes` it
    runs at once, and one whose runs each have a deadline of their own the
    most `seconds` that they take together."""

    def mark(function):
        label = function.__module__.rsplit(".", 1)[-1]
        named = name or function.__name__.replace("_", "-")
        entry = Check(named, label, function, needs, tools, files, variables, processes, seconds)
        function.check = entry
        return function

    return mark
