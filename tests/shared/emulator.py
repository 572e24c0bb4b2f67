"""Whether the program runs under an emulator, as the build tells it."""

# Whether the program runs under an emulator, which is wine, the only one
# that the tests know: a fact of the build, which the build tells the
# script that runs the program (the driver's --emulated), and the script
# tells this once, before its first run. A run that a check wraps in a tool
# of its own, as strace, is no run under an emulator for that: the words
# of a command tell nothing.
_emulated = False


def run_under_emulator():
    """Tells every run of this process, and of those it forks from now on,
    that the program runs under the build's emulator."""
    global _emulated
    _emulated = True


def emulated():
    """Whether the program runs under an emulator, as the build told."""
    return _emulated
