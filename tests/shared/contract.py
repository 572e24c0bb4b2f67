"""What game-menu writes, as its contract has it: the menu, the prompt, the
four answers, an input that gives each, and the whole of a run's output on
a platform. Every check, the stand-in and the manual page's check take the
texts from here. This is the one place to edit a line. This module imports
nothing of the tests."""

MENU = b"1. Play game\n2. Load game\n3. Play multiplayer\n4. Exit\n"
PROMPT = b"Selection: "
ANSWERS = {
    "1": b"You selected : Play game\n",
    "2": b"You selected : Load game\n",
    "3": b"You selected : Play multiplayer\n",
    "4": b"Thank you for playing!\n",
    "error": b"Error, bad input, quitting\n",
}

# An input that gives each answer, on a line of its own: the entries, and
# an error.
ONE_PER_ANSWER = ((b"1\n", "1"), (b"2\n", "2"), (b"3\n", "3"), (b"4\n", "4"), (b"abc\n", "error"))


class Expect:
    """The output expected on one platform's standard output."""

    def __init__(self, crlf):
        self.crlf = crlf

    def text(self, data):
        return data.replace(b"\n", b"\r\n") if self.crlf else data

    def output(self, answer):
        """The whole standard output of a run that gives `answer`."""
        return self.text(MENU + PROMPT + ANSWERS[answer])
