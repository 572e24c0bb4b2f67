"""A tool run to its end, within a deadline, in the C locale. The command
that a script is given to run after its own arguments."""

import os
import selectors
import signal
import subprocess
import time

from shared import procfs
from shared.deadline import POLL, TOOL_TIMEOUT, Deadline
from shared.failure import Failure


def c_locale(env=None):
    """`env`, or this process's environment, in the C locale: a tool whose
    output a check reads then speaks its own words and formats, whatever
    the user's language. Its UTF-8 form, which every Debian system has, so
    that a path beyond ASCII is still one that the tool can name
    (libarchive, which CPack packs with, cannot in the plain C locale)."""
    return {**(os.environ if env is None else env), "LC_ALL": "C.UTF-8"}


def finished(command, deadline=None, what=None, capture_output=False, **options):
    """Runs `command`, a tool, to its end within `deadline`, by default one
    of TOOL_TIMEOUT from now, grown with the machine's load, and gives its
    result, whatever its status, as
    subprocess.run() does. A tool that has not ended by then fails, naming
    `what` it is (by default the tool's name) and the deadline, once it has
    been ended with every process that it started, as it is when the
    script is told to end: the tool leads a process group of its own, which
    they are in, and which is killed and waited for, so that none of them
    goes on in a folder that the script then removes."""
    deadline = deadline or Deadline.loaded(TOOL_TIMEOUT)
    if capture_output:
        options.update(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    with subprocess.Popen(command, start_new_session=True, **options) as tool:
        try:
            said = tool.communicate(timeout=deadline.left())
        except subprocess.TimeoutExpired:
            end_group(tool)
            what = what or os.path.basename(str(command[0]))
            raise deadline.expired(f"{what} to end") from None
        except BaseException:
            end_group(tool)
            raise
    return subprocess.CompletedProcess(command, tool.returncode, *said)


def lines_of(tool, deadline, what=None):
    """The lines that `tool` writes to its standard output, a pipe of bytes,
    as they come, until it closes the pipe within `deadline`. A tool that
    writes on past the deadline is ended with every process that it
    started, as finished() ends one, and fails, naming `what` it is (by
    default the tool's name). `tool` leads a process group of its own."""
    pending = b""
    with selectors.DefaultSelector() as selector:
        selector.register(tool.stdout, selectors.EVENT_READ)
        while True:
            if not selector.select(deadline.left()):
                end_group(tool)
                what = what or os.path.basename(str(tool.args[0]))
                raise deadline.expired(f"{what} to end")
            chunk = os.read(tool.stdout.fileno(), 65536)
            if not chunk:
                break
            *lines, pending = (pending + chunk).split(b"\n")
            yield from (line + b"\n" for line in lines)
    if pending:
        yield pending


def end_group(tool):
    """Kills the process group that `tool` leads, and waits for the tool and
    for every other process of the group to have ended."""
    try:
        os.killpg(tool.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    tool.wait()
    while procfs.group_running(tool.pid):
        time.sleep(POLL)


def run_tool(command, **options):
    """Runs a tool to its end, as finished() does, and gives its result, its
    output as text unless `options` say text=False; fails with what it said
    when its status is not 0. It runs in the C locale, unless `options` give
    it an environment of their own."""
    options.setdefault("env", c_locale())
    options.setdefault("text", True)
    result = finished(command, capture_output=True, **options)
    if result.returncode:
        said = result.stdout + result.stderr
        if isinstance(said, bytes):
            said = said.decode(errors="replace")
        raise Failure(
            f"{' '.join(map(str, command))} ended with status {result.returncode}:\n{said}"
        )
    return result


def split_command(argv):
    """Splits a script's arguments at "--" into its own and the command that follows."""
    if "--" in argv:
        split = argv.index("--")
        return argv[:split], argv[split + 1 :]
    return argv, []
