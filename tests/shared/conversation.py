"""The talk with a running game-menu. It holds a run of the program to its
end, runs of several inputs, and the starts that change what descriptors
the program is given. It also holds a reader of its output that leaves,
and a conversation with the program while it runs. Every wait of a
conversation ends as soon as what came can no longer become what is
expected."""

import os
import selectors
import signal
import subprocess
import time

from shared import procfs
from shared.contract import MENU, PROMPT
from shared.deadline import POLL
from shared.failure import Failure, describe, differences, show
from shared.places import Places

# The standard streams, as a failure names them.
OUTPUT, ERROR = "standard output", "standard error"


class Run(subprocess.Popen):
    """A run of the program, started as subprocess.Popen starts a process,
    in directories of its own (Places, which `places` gives where the caller
    needs to know them); `cwd` gives it the working directory instead.
    Once it has ended well, it fails where the run wrote in any of them."""

    def __init__(self, command, places=None, cwd=None, env=None, **options):
        self.places = places or Places(cwd)
        try:
            super().__init__(
                command, cwd=self.places.working, env=self.places.environment(env), **options
            )
        except BaseException:
            self.places.remove()
            raise

    def __exit__(self, kind, value, traceback):
        try:
            super().__exit__(kind, value, traceback)
            if kind is None:
                self.places.check()
        finally:
            self.places.remove()


def run_and_check(command, expected_stdout, deadline, data=None, **options):
    """Runs the program to its end, `data` its whole input where given, and
    checks the run; standard output is read unless `options` sends it
    elsewhere, and checked unless expected_stdout is None."""
    if data is not None:
        options["stdin"] = subprocess.PIPE
    options.setdefault("stdout", subprocess.PIPE)
    with Run(command, stderr=subprocess.PIPE, **options) as program:
        with talk_through_pipes(program, deadline, expected_stdout) as talk:
            if data is not None:
                talk.send(data)
                talk.close_input()
            talk.finish()


def each_input(trials, command, expect, deadline, inputs, environment=None, named=""):
    """A run of each of `inputs`, (bytes, answer), as the whole input on a
    pipe, under `environment` where given, each named after `named`."""
    for data, answer in inputs:
        expected = expect.output(answer)
        trials.make(
            f"{named}input {show(data)}",
            run_and_check,
            command,
            expected,
            deadline,
            data=data,
            env=environment,
        )


def third_descriptor(write_end):
    """A start that gives the program `write_end` as descriptor 3 as well."""
    return lambda: os.dup2(write_end, 3)


def closing(fd):
    """A start that closes the program's descriptor `fd`."""
    return lambda: os.close(fd)


def talk_through_pipes(program, deadline, expected_output):
    """A conversation over those of the program's standard streams that are
    pipes; standard error must stay empty."""
    streams, expected = {ERROR: program.stderr.fileno()}, {ERROR: b""}
    if program.stdout:
        streams[OUTPUT], expected[OUTPUT] = program.stdout.fileno(), expected_output
    return Conversation(program, deadline, streams, expected, program.stdin)


def piped(command, **options):
    return Run(
        command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **options
    )


def lose_reader(command, expect, deadline, expected_status, **options):
    """The reader of the output pipe leaves once it has read the prompt, as
    `| head -c1` does, and then the input 2 comes."""
    with piped(command, **options) as program, talk_through_pipes(program, deadline, None) as talk:
        talk.wait_for(OUTPUT, expect.text(MENU + PROMPT), "before any input")
        talk.stop_reading(OUTPUT)
        program.stdout.close()
        talk.send(b"2\n")
        talk.close_input()
        talk.finish(expected_status)


class Conversation:
    """The talk with a running program. It reads what the program writes on
    each of `streams`, {name: a descriptor, or the path of a file that it
    writes}, and gives it input through `to_program`, a pipe's file or a
    descriptor. `expected` holds the whole of what each stream must come to,
    None where that is left unchecked.

    Every wait ends as soon as what has arrived can no longer become what it
    waits for: a stream that is no longer the start of what is expected, or
    a program that sleeps in a read of its input while the wait is for its
    output. It then tells what was expected and what came. A program that
    hangs is given up at the deadline, and the program is killed whenever
    the conversation fails."""

    def __init__(self, program, deadline, streams, expected, to_program=None):
        self.program = program
        self.deadline = deadline
        self.expected = dict(expected)
        self.to_program = to_program
        self.data = {name: b"" for name in streams}
        self.fds = {name: source for name, source in streams.items() if isinstance(source, int)}
        self.files = {name: source for name, source in streams.items() if name not in self.fds}
        self.open = set(streams)
        self.selector = selectors.DefaultSelector()
        for name, fd in self.fds.items():
            self.selector.register(fd, selectors.EVENT_READ, name)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is not None:
            self.program.kill()
        self.selector.close()

    def read(self, seconds):
        """Reads what arrives within `seconds`; tells whether anything did."""
        arrived = False
        if self.files:
            seconds = min(seconds, POLL)
        if self.selector.get_map():
            events = self.selector.select(seconds)
        else:
            time.sleep(seconds)
            events = []
        for key, _ in events:
            try:
                chunk = os.read(key.fd, 4096)
            except OSError:  # a terminal's master side once the program has closed it
                chunk = b""
            if chunk:
                self.data[key.data] += chunk
                arrived = True
            else:
                self.stop_reading(key.data)
        ended = self.program.poll() is not None
        for name, path in self.files.items():
            if name in self.open:
                content = path.read_bytes() if path.exists() else b""
                arrived |= content != self.data[name]
                self.data[name] = content
                if ended:
                    self.open.discard(name)
        return arrived

    def stop_reading(self, name):
        """Leaves `name` unread from now on, so that its descriptor can be closed."""
        if name in self.open:
            self.open.discard(name)
            if name in self.fds:
                self.selector.unregister(self.fds[name])

    def off_course(self, wanted):
        """The streams that can no longer become what is wanted of them."""
        return [
            name
            for name, data in self.data.items()
            if wanted.get(name) is not None and not wanted[name].startswith(data)
        ]

    def settle(self):
        """Reads on until the program has been quiet for a moment, or its
        streams and the program itself have ended: a program that closes its
        streams as it ends has not yet ended the moment they close."""
        quiet_since = time.monotonic()
        quiet = self.deadline.quiet
        while time.monotonic() - quiet_since < quiet and not self.deadline.passed():
            if not self.open and self.program.poll() is not None:
                return
            waited = min(quiet, self.deadline.left()) if self.open else POLL
            if self.read(waited):
                quiet_since = time.monotonic()

    def fail(self, what, wanted, awaited):
        """Fails with `what` went wrong, and against what was wanted, what came
        on the streams that are off course and on those `awaited`."""
        shown = set(self.off_course(wanted)) | set(awaited)
        streams = {name: (self.data[name], wanted.get(name)) for name in self.data if name in shown}
        problems = differences(streams)
        problems.append(f"the program: {describe(self.program.poll())}")
        raise Failure("\n".join([what, *problems]))

    def wait(self, wanted, until, awaited, what):
        """Reads until `until()` holds, which is what the streams `awaited`
        and `what` tell. Fails at once when a stream can no longer become
        what `wanted` holds for it, or the program sleeps in a read of its
        input and can write no more, having read on for a moment to show
        what it wrote."""
        stuck_since = None
        while not until():
            if self.off_course(wanted):
                self.settle()
                self.fail(f"while waiting for {what}, what came differs", wanted, awaited)
            if not procfs.waits_for_input(self.program.pid):
                stuck_since = None
            elif stuck_since is None:
                stuck_since = time.monotonic()
            elif time.monotonic() - stuck_since > self.deadline.stuck:
                self.settle()
                if until() and not self.off_course(wanted):
                    return
                self.fail(
                    f"it waits for more input, while the check waits for {what}", wanted, awaited
                )
            if self.deadline.passed():
                self.fail(str(self.deadline.expired(what)), wanted, awaited)
            self.read(min(POLL, self.deadline.left()))

    def wait_for(self, name, wanted, when):
        """Reads until `name` has delivered exactly `wanted`, `when` telling
        what the program has been given by then; every other stream must
        still be on course."""
        goals = {**self.expected, name: wanted}
        what = f"what {name} must hold {when}"
        self.wait(goals, lambda: self.data[name] == wanted or name not in self.open, [name], what)
        if self.data[name] != wanted:
            self.settle()
            self.fail(f"{name} ended while waiting for {what}", goals, [name])
        if self.off_course(goals):
            self.settle()
            self.fail(f"{when}, what came differs", goals, [])

    def send(self, data):
        """Gives the program input; it may have stopped reading, which what it wrote shows."""
        try:
            if isinstance(self.to_program, int):
                os.write(self.to_program, data)
            else:
                self.to_program.write(data)
                self.to_program.flush()
        except BrokenPipeError:
            pass

    def close_input(self):
        try:
            self.to_program.close()
        except BrokenPipeError:
            pass

    def wait_until_reading(self):
        """Returns once the program sleeps in a read of its input (where that
        cannot be seen, once it sleeps), or once it has ended."""
        while self.program.poll() is None:
            waiting = procfs.waits_for_input(self.program.pid)
            if waiting or waiting is None and procfs.state(self.program.pid) == "S":
                return
            self.pause("it to wait for input")

    def wait_until_delivered(self, signum):
        """Returns once the signal is no longer pending, so that a handler, if
        the program has one, has run, or once it has ended; an ignored signal
        is never pending."""
        while self.program.poll() is None and procfs.pending(self.program.pid, signum):
            self.pause(f"{signal.Signals(signum).name} to be delivered")

    def wait_until_stopped(self):
        """Returns once the program is stopped; fails at once when it has not
        stopped a moment after the signal that stops it was delivered."""
        since = time.monotonic()
        while procfs.state(self.program.pid) != "T":
            if time.monotonic() - since > self.deadline.stuck:
                state = procfs.state(self.program.pid)
                self.fail(f"it has not stopped: its state is {state}", self.expected, [])
            self.pause("it to stop")

    def pause(self, awaited):
        if self.deadline.passed():
            self.fail(str(self.deadline.expired(awaited)), self.expected, list(self.data))
        time.sleep(POLL)

    def finish(self, expected_status=0):
        """Reads every stream to its end, waits for the program's end, and
        checks the whole of what came and the status, unless that is None."""
        self.wait(self.expected, lambda: not self.open, list(self.data), "the end of its output")
        try:
            status = self.program.wait(timeout=self.deadline.left())
        except subprocess.TimeoutExpired:
            ended = self.deadline.expired("its end, although its output has ended")
            self.fail(str(ended), self.expected, list(self.data))
        streams = {name: (self.data[name], self.expected.get(name)) for name in self.data}
        problems = differences(streams, status, expected_status)
        if problems:
            raise Failure("\n".join(problems))
