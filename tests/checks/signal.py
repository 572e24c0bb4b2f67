"""The label signal: the program installs no handler and changes no
disposition. So every signal does to it what it does by default."""

import os
import resource
import signal

from checks import check
from shared.contract import MENU, PROMPT
from shared.conversation import OUTPUT, lose_reader, piped, talk_through_pipes
from shared.trials import Trials
from shared.terminal import INTERRUPT, Situation, meet


# Signals that end the program while it waits for input, whatever the
# terminal or the job control that sends them.
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)
# The signals that the check sends, whose dispositions it sets to the defaults.
SENT_SIGNALS = {*ENDING_SIGNALS, signal.SIGWINCH, signal.SIGTSTP, signal.SIGCONT}
# The signals that a terminal sends, each a situation of its own.
TERMINAL_SIGNALS = (
    Situation(
        "Ctrl-C typed at the terminal while it waits",
        keys=INTERRUPT,
        echo=b"^C",
        answer=None,
        ends_by=signal.SIGINT,
    ),
    Situation("the terminal resized while it waits, then 2", resized=True),
)


def own_group_without_core():
    """The program in a process group of its own, whose parent, this
    driver, is in another of the same session, so that job control may stop
    it: the kernel drops a stop signal sent to an orphaned group. Its core
    size limit is 0, so that SIGQUIT leaves no core file behind."""
    os.setpgid(0, 0)
    resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))


def signalled(command, expect, deadline, signum, answer=None):
    """Sends `signum` while the program waits for input, then gives it 2.
    Without `answer`, the signal must have ended the program; with it, the
    program must go on to that answer, after SIGCONT where the signal is
    one that stops it."""
    expected = expect.output(answer) if answer else expect.text(MENU + PROMPT)
    with piped(command, preexec_fn=own_group_without_core) as program:
        with talk_through_pipes(program, deadline, expected) as talk:
            talk.wait_for(OUTPUT, expect.text(MENU + PROMPT), "before any input")
            talk.wait_until_reading()
            program.send_signal(signum)
            talk.wait_until_delivered(signum)
            if signum == signal.SIGTSTP:
                talk.wait_until_stopped()
                program.send_signal(signal.SIGCONT)
            talk.send(b"2\n")
            talk.close_input()
            talk.finish(0 if answer else -signum)


@check("native")
def signals(command, expect, deadline):
    """The program installs no handler and changes no disposition. Started
    with the default ones, which the check sets itself since a test started
    in the background inherits SIGINT ignored: INT, TERM, HUP and QUIT,
    sent while it waits for input, end it by that signal with nothing on
    standard error; a terminal's resize (WINCH) does not disturb the read;
    TSTP stops it and CONT lets it go on. At a terminal, Ctrl-C ends it,
    and a resize leaves the read alone. Started with SIGPIPE ignored, as
    many daemons and job runners start their children, it keeps that: a
    write to a pipe whose reader has gone then fails, and the status stays 0."""
    for signum in SENT_SIGNALS:
        signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {*SENT_SIGNALS, signal.SIGPIPE})
    trials = Trials(deadline)
    for signum in ENDING_SIGNALS:
        trials.make(f"{signum.name} while it waits", signalled, command, expect, deadline, signum)
    trials.make(
        "SIGWINCH while it waits, then 2",
        signalled,
        command,
        expect,
        deadline,
        signal.SIGWINCH,
        "2",
    )
    trials.make(
        "SIGTSTP while it waits, SIGCONT, then 2",
        signalled,
        command,
        expect,
        deadline,
        signal.SIGTSTP,
        "2",
    )
    for situation in TERMINAL_SIGNALS:
        trials.make(situation.name, meet, command, deadline, situation)
    # Python ignores SIGPIPE itself; unless told otherwise, subprocess gives
    # the child the default.
    trials.make(
        "SIGPIPE ignored, its reader gone",
        lose_reader,
        command,
        expect,
        deadline,
        0,
        restore_signals=False,
    )
    trials.verdict()


@check("windows")
def ctrl_c(command, expect, deadline):
    """Ctrl-C while the program waits for input ends it, with nothing more
    written. Wine turns the SIGINT that a terminal sends into the console's
    Ctrl-C event; the status it then ends with is wine's own."""
    with piped(command) as program:
        with talk_through_pipes(program, deadline, expect.text(MENU + PROMPT)) as talk:
            talk.wait_for(OUTPUT, expect.text(MENU + PROMPT), "before any input")
            talk.wait_until_reading()
            program.send_signal(signal.SIGINT)
            talk.finish(expected_status=None)
