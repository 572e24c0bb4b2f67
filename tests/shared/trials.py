"""The runs of one check, each with a verdict of its own."""

from shared.failure import Failure


class Trials:
    """The runs of one check, each with a verdict of its own: a run that fails
    is reported, and the next one is made all the same. A run that would
    start once an earlier one has used up the check's deadline is not made,
    and says so.

        trials = Trials(deadline)
        for data in INPUTS:
            trials.make(f"input {data!r}", run_and_check, command, expected, deadline, data=data)
        trials.verdict()
    """

    def __init__(self, deadline=None):
        self.deadline = deadline
        self.problems = []

    def make(self, description, function, *arguments, **options):
        """Makes the run `function(*arguments, **options)`, named `description`."""
        if self.deadline is not None and self.deadline.passed():
            seconds = self.deadline.seconds
            self.problems.append(
                f"{description}: not run: an earlier run used up the check's {seconds:g} s"
            )
            return
        try:
            function(*arguments, **options)
        except Failure as failure:
            self.problems.append(f"{description}: {failure}")

    def verdict(self):
        if self.problems:
            raise Failure("\n".join(self.problems))
