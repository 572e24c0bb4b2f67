"""The label system: what the program asks of the system, seen at its
system calls. Every call must be of a kind that it may ask. The policy
below names each kind, and what each call serves. It knows the start-up
of one C library and its loader on one machine. Where it was not
measured, the check is skipped, but for where CI is set. A second check
holds that no run changes a file, seen at the calls that would. It runs
in every native build, sanitized or not."""

import collections
import os
import subprocess
import tempfile

from checks import check
from shared import syscalls
from shared.contract import ANSWERS, MENU, ONE_PER_ANSWER, PROMPT
from shared.conversation import closing, run_and_check, third_descriptor
from shared.crowded import CROWDED
from shared.failure import Failure, show
from shared.tools import in_ci, skip
from shared.trials import Trials
from shared.terminal import END_OF_INPUT, Situation, meet


# The C libraries, in their versions, and the machine on which the policy
# was measured: Debian 12's and Debian 13's. Another starts otherwise (musl
# has no loader cache, AArch64 has no access system call, and a newer glibc
# may ask for more at its start), and would fail a sound program.
MEASURED_ON = (("glibc 2.36", "x86_64"), ("glibc 2.41", "x86_64"))
# What a traced run may ask of the system, each call by what it serves; any
# other call, or one of these with other arguments, is a fault.
# The C library's start-up and the exit, which name no descriptor.
START_UP_AND_EXIT = {
    "arch_prctl",
    "set_tid_address",
    "set_robust_list",
    "rseq",
    "prlimit64",
    "getrandom",
    "gettid",
    "exit_group",
    "exit",
}
# Memory that no file backs.
MEMORY = {"brk", "mprotect", "munmap", "madvise", "mremap"}
# What the dynamic loader opens besides the libraries it maps, and what it
# does with a descriptor it has opened, beside mapping it.
LOADER_FILES = {"/etc/ld.so.cache", "/etc/ld.so.preload"}
LOADER_CALLS = {"read", "pread64", "newfstatat", "fstat", "close"}
# The streams' own calls: on standard input the read, and the lseek that
# gives back what was read ahead; on standard output the write; on both,
# what the descriptor is and whether it is a terminal, which isatty asks by
# the old request or its successor.
STREAM_CALLS = {
    0: {"read", "lseek", "newfstatat", "fstat", "ioctl"},
    1: {"write", "newfstatat", "fstat", "ioctl"},
}
TERMINAL_QUESTIONS = {"TCGETS", "TCGETS2"}
# A user's settings, under which a program that sets the locale from the
# environment opens the locale's files.
TRACE_ENVIRONMENT = {"LC_ALL": "C.UTF-8"}


def platform():
    """The C library, in its version, and the machine of this system, in the
    words of MEASURED_ON."""
    try:
        library = os.confstr("CS_GNU_LIBC_VERSION")
    except (AttributeError, ValueError, OSError):
        library = "a C library other than glibc"
    return library, os.uname().machine


def allowed(call, loader, libraries):
    """Whether the run may make `call`, given the descriptors that the loader
    holds open, which an open or a close by it changes, and the names of the
    libraries it maps."""
    fd = call.fd()
    if call.name in START_UP_AND_EXIT or call.name in MEMORY:
        return True
    if call.name == "futex":  # a wake, of no one, by a one-time initialisation
        return call.argument(1).startswith("FUTEX_WAKE")
    # Where a static program's C library finds itself: glibc 2.36 asks by
    # readlink, glibc 2.41 by readlinkat, relative to no descriptor.
    if call.name == "readlink" or call.name == "readlinkat" and call.argument(0) == "AT_FDCWD":
        return call.path() == "/proc/self/exe"
    if call.name == "access":
        return call.path() in LOADER_FILES
    if call.name in syscalls.OPENS:
        path = call.path()
        mine = path in LOADER_FILES or os.path.basename(path) in libraries
        if mine and call.succeeded():
            loader.add(int(call.result))
        return mine
    if call.name == "mmap":  # memory that no file backs, or a file that the loader opened
        return "MAP_ANONYMOUS" in call.argument(3) if call.fd(4) == -1 else call.fd(4) in loader
    if fd in loader and call.name in LOADER_CALLS:
        if call.name == "close":
            loader.discard(fd)
        return True
    if call.name in STREAM_CALLS.get(fd, ()):
        if call.name == "ioctl":
            return call.argument(1) in TERMINAL_QUESTIONS
        if call.name == "newfstatat":
            return call.argument(1) == '""'
        return True
    return False


# A spell of reads of standard input, in a run's talk.
READ = None


def boundary(calls):
    """What the run asked beyond what it may, and its talk: what each write
    wrote, and READ for each spell of reads of standard input, in order."""
    libraries = syscalls.mapped_libraries(calls)
    loader, problems, talk = set(), [], []
    for call in calls:
        if not allowed(call, loader, libraries):
            problems.append(f"not allowed: {call}")
        elif call.fd() in loader:
            continue
        elif call.name == "write":
            talk.append((syscalls.strings(call.text) or [b""])[0])
        elif call.name == "read" and call.fd() == 0 and (not talk or talk[-1] is not READ):
            talk.append(READ)
    return problems, talk


def spoken(talk):
    """A run's talk as a line: write(1, '...') and read(0) in their order."""
    return " ".join("read(0)" if said is READ else f"write(1, {show(said)})" for said in talk)


def talk_problems(expect, answer, at_terminal, talk):
    """What is wrong with a run's writes and its reads of standard input, as
    a reader meets them: every byte of the menu and the prompt written
    before the one spell of reads, the answer after it, and nothing else;
    and written as the C library's buffer fills, never flushed by the
    program itself. So in each spell of writes every write but the last is
    a full buffer, as long as the longest (a wide stream writes in short
    pieces of its own), or at a terminal, where the library writes a line
    at a time unless the program buffers more, ends a line."""
    before, after = [], []
    spells = [before, after]
    for said in talk:
        if said is READ:
            spells.pop(0)
            if not spells:
                return [
                    f"its reads of standard input\n  expected one spell\n  got      {spoken(talk)}"
                ]
        else:
            spells[0].append(said)
    problems = []
    for spell, text, when in ((before, MENU + PROMPT, "before"), (after, ANSWERS[answer], "after")):
        wanted = expect.text(text)
        if b"".join(spell) != wanted:
            problems.append(
                f"what it writes {when} the read\n  expected {show(wanted)}\n"
                f"  got      {spoken(talk)}"
            )
        full = max(map(len, spell), default=0)
        if not all(
            len(said) == full or at_terminal and said.endswith(b"\n") for said in spell[:-1]
        ):
            buffered = "a full buffer" + (", or end a line" if at_terminal else "")
            problems.append(
                f"its writes {when} the read, flushed by the program itself\n"
                f"  expected each but the last to be {buffered}\n  got      {spoken(talk)}"
            )
    return problems


def on_pipe(data, **options):
    """A traced run whose input is `data` on a pipe."""

    def run(command, expect, deadline, answer, environment):
        environment = {**os.environ, **environment}
        run_and_check(
            command, expect.output(answer), deadline, data=data, env=environment, **options
        )

    return run


def at_terminal(keys, echo):
    """A traced run in which `keys` are typed at a terminal."""

    def run(command, expect, deadline, answer, environment):
        typed = Situation(
            "", keys=keys, echo=echo, answer=answer, environment=tuple(environment.items())
        )
        meet(command, deadline, typed)

    return run


def with_descriptor_3(data):
    """A traced run whose input is `data` on a pipe, given descriptor 3 as well."""

    def run(command, expect, deadline, answer, environment):
        read_end, write_end = os.pipe()
        try:
            given = on_pipe(data, close_fds=False, preexec_fn=third_descriptor(write_end))
            given(command, expect, deadline, answer, environment)
        finally:
            os.close(read_end)
            os.close(write_end)

    return run


# The situations that a traced run is made in, each a row: its name, the
# answer it gives, whether its output is on a terminal, the run, and what
# it sets in the environment beside TRACE_ENVIRONMENT. Every answer is
# traced on a pipe, so that what one entry's path asks is seen.
TracedSituation = collections.namedtuple(
    "TracedSituation", "name answer at_terminal run environment"
)
TRACED_SITUATIONS = (
    *(
        TracedSituation(f"{entry} on a pipe", entry, False, on_pipe(f"{entry}\n".encode()), {})
        for entry in "1234"
    ),
    TracedSituation("an error, abc", "error", False, on_pipe(b"abc\n"), {}),
    TracedSituation("the end of input", "error", False, on_pipe(b""), {}),
    TracedSituation(
        "standard input closed",
        "error",
        False,
        on_pipe(None, stdin=subprocess.DEVNULL, preexec_fn=closing(0)),
        {},
    ),
    TracedSituation("typed at a terminal", "2", True, at_terminal(b"2\r", b"2\r\n"), {}),
    TracedSituation(
        "the end of input typed at a terminal", "error", True, at_terminal(END_OF_INPUT, b""), {}
    ),
    TracedSituation("descriptor 3 open", "2", False, with_descriptor_3(b"2\n"), {}),
    TracedSituation("in a crowded environment", "2", False, on_pipe(b"2\n"), CROWDED),
)


@check("unsanitized", tools=("strace",))
def system_calls(command, expect, deadline, strace):
    """What the program asks of the system, seen at its system calls in
    each of the situations, is all of a kind that it may ask, as the names
    above say: the C library's start-up and the exit; the dynamic loader's
    work on the files it opens and maps, and on no other; memory that no
    file backs; and the streams' own calls on standard input and output.
    Its writes and reads are the menu and the prompt written before one
    spell of reads and the answer after it, as the C library's buffer
    fills, never flushed by the program: in as many writes as a wide
    stream's pieces take, say, or at a terminal a write a line, unless the
    program buffers more.
    A sanitizer's runtime makes calls of its own. Where the policy was not
    measured, the check is skipped, unless CI is set."""
    here = platform()
    if here not in MEASURED_ON and not in_ci():
        measured = " and ".join(" on ".join(words) for words in MEASURED_ON)
        this = " on ".join(here)
        skip(f"the policy was measured on {measured}, and this is {this}")
    tracer = syscalls.tracer(strace, deadline)

    def traced(situation, log):
        environment = {**TRACE_ENVIRONMENT, **situation.environment}
        traced = syscalls.traced(tracer, log, command)
        situation.run(traced, expect, deadline, situation.answer, environment)
        problems, talk = boundary(syscalls.calls(log))
        problems += talk_problems(expect, situation.answer, situation.at_terminal, talk)
        if problems:
            raise Failure("\n".join(problems))

    trials = Trials(deadline)
    with tempfile.TemporaryDirectory() as directory:
        for number, situation in enumerate(TRACED_SITUATIONS):
            log = os.path.join(directory, f"trace-{number}")
            trials.make(situation.name, traced, situation, log)
    trials.verdict()


# The calls that create, write, rename or remove a file, and the flags that
# make an open one of them.
FILE_CHANGES = (
    "creat",
    "mkdir",
    "mkdirat",
    "rmdir",
    "rename",
    "renameat",
    "renameat2",
    "unlink",
    "unlinkat",
    "link",
    "linkat",
    "symlink",
    "symlinkat",
    "truncate",
    "ftruncate",
)
WRITING_FLAGS = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND", "O_TMPFILE")
# LeakSanitizer cannot run under a tracer, and stops the program there; the
# last setting of an option is the one that counts.
UNDER_A_TRACER = ":detect_leaks=0"
# Each answer, and the end of input.
WRITES_INPUTS = (*ONE_PER_ANSWER, (b"", "error"))


def file_changes(calls):
    """The calls of a trace that create, write, rename or remove a file."""
    return [
        call
        for call in calls
        if call.name in FILE_CHANGES
        or call.name in syscalls.OPENS
        and any(flag in call.text for flag in WRITING_FLAGS)
    ]


@check("native", tools=("strace",))
def file_writes(command, expect, deadline, strace):
    """No run creates, writes, renames or removes a file, whatever its input,
    seen at the calls that do: an open with a flag that writes, creat,
    mkdir, rmdir, rename, unlink, link, symlink, truncate and their kin.
    Only these are traced, so that a sanitized program is held as well: its
    runtime makes many calls of its own, and none of these on a clean run.
    LeakSanitizer, which cannot run under a tracer, is left out there."""
    tracer = syscalls.tracer(strace, deadline)
    environment = {**os.environ}
    environment["ASAN_OPTIONS"] = environment.get("ASAN_OPTIONS", "") + UNDER_A_TRACER

    def traced(data, answer, log):
        given = syscalls.traced(tracer, log, command, only=(*FILE_CHANGES, *syscalls.OPENS))
        run_and_check(given, expect.output(answer), deadline, data=data, env=environment)
        changes = file_changes(syscalls.calls(log))
        if changes:
            raise Failure(
                "the calls that change files\n  expected none\n"
                + "\n".join(f"  got      {call}" for call in changes)
            )

    trials = Trials(deadline)
    with tempfile.TemporaryDirectory() as directory:
        for number, (data, answer) in enumerate(WRITES_INPUTS):
            log = os.path.join(directory, f"trace-{number}")
            trials.make(f"input {show(data)}", traced, data, answer, log)
    trials.verdict()
