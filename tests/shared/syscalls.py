"""System calls as strace shows them: a traced run's command, and a reader
of the log that `strace -f -qq -xx` writes. The log holds one system call
a line, and every byte of a string in hex, as strace 6.1 and 6.13 (Debian
12's and 13's) write it."""

import dataclasses
import os
import pathlib
import re

from shared.failure import Failure
from shared.processes import finished
from shared.tools import skip

CALL = re.compile(r"^(?P<pid>\d+) +(?P<name>\w+)\((?P<arguments>.*)\) += (?P<result>-?\w+|\?)")
UNFINISHED, RESUMED = " <unfinished ...>", re.compile(r"^(?P<pid>\d+) +<\.\.\. \w+ resumed>")
# What a traced process's log may hold beside its calls: the signals it was
# sent, and its end.
NOT_CALLS = re.compile(r"^\d+ +(--- SIG|\+\+\+ )")
STRING = re.compile(r'"((?:\\x[0-9a-f]{2})*)"')
OPENING = dict(zip(")]}", "([{"))
# The calls that open a file.
OPENS = {"open", "openat", "openat2", "creat"}


@dataclasses.dataclass(frozen=True)
class Call:
    """One system call: its name, its arguments as strace writes them and
    split at the top level, and its result."""

    name: str
    text: str
    arguments: tuple
    result: str

    def __str__(self):
        return f"{self.name}({self.text}) = {self.result}"

    def argument(self, index):
        return self.arguments[index] if index < len(self.arguments) else ""

    def fd(self, index=0):
        """The argument at `index` as a descriptor, or None where it is none."""
        argument = self.argument(index)
        return int(argument) if re.fullmatch(r"-?\d+", argument) else None

    def succeeded(self):
        return not self.result.startswith("-") and self.result != "?"

    def path(self):
        """The path that the call names: its first string."""
        found = strings(self.text)
        return found[0].decode(errors="replace") if found else ""


def split(text):
    """Arguments written as strace writes them, split at the commas that are
    not inside a string, braces, brackets or parentheses."""
    parts, depth, start, quoted = [], [], 0, False
    for index, char in enumerate(text):
        if quoted:
            quoted = char != '"' or text[index - 1] == "\\"
        elif char == '"':
            quoted = True
        elif char in "([{":
            depth.append(char)
        elif char in ")]}" and depth and depth[-1] == OPENING[char]:
            depth.pop()
        elif char == "," and not depth:
            parts.append(text[start:index].strip())
            start = index + 1
    parts.append(text[start:].strip())
    return tuple(part for part in parts if part)


def strings(text):
    return [bytes.fromhex(found.replace("\\x", "")) for found in STRING.findall(text)]


def calls(log):
    """The system calls of a log, in order, the first one, the execve of the
    program, left out; fails on a line that is none of what strace writes."""
    found, unfinished = [], {}
    for line in pathlib.Path(log).read_text(encoding="ascii").splitlines():
        if line.endswith(UNFINISHED):
            unfinished[line.split()[0]] = line[: -len(UNFINISHED)]
            continue
        resumed = RESUMED.match(line)
        if resumed:
            line = unfinished.pop(resumed["pid"]) + line[resumed.end() :]
        call = CALL.match(line)
        if call:
            arguments = call["arguments"]
            found.append(Call(call["name"], arguments, split(arguments), call["result"]))
        elif not NOT_CALLS.match(line):
            raise Failure(f"a line of the trace that is no system call: {line}")
    return found[1:]


def mapped_libraries(traced):
    """The names of the files that the loader maps as code: opened, then
    mapped with PROT_EXEC from the descriptor that the open gave."""
    opened, mapped = {}, set()
    for call in traced:
        if call.name in OPENS and call.succeeded():
            opened[call.result] = os.path.basename(call.path())
        elif call.name == "mmap" and "PROT_EXEC" in call.argument(2):
            if call.argument(4) in opened:
                mapped.add(opened[call.argument(4)])
    return mapped


def tracer(strace, deadline):
    """`strace`, once it has traced a run here within `deadline`; skips the
    check where it cannot (ptrace refused)."""
    tried = finished([strace, "-o", os.devnull, "true"], deadline, capture_output=True, text=True)
    if tried.returncode:
        skip(f"strace cannot trace here: {tried.stderr.strip()}")
    return strace


def traced(strace, log, command, only=()):
    """`command` traced into `log`, its children too, with every string
    whole; where `only` names system calls, those alone, and its start."""
    chosen = ["-e", f"trace=execve,{','.join(only)}"] if only else []
    return [strace, "-f", "-qq", "-xx", "-s", "65536", *chosen, "-o", log, *command]
