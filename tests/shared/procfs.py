"""What Linux's /proc shows of a running program: its state, the signals
pending for it, its descriptors, whether it waits in a read of its
standard input, and whether a process of a group still runs. Each answers
for a program that has ended and been reaped as well, but for machine(),
which reads the image of one that is there."""

import os

# The system call numbers of read and readv by the ELF machine of the
# process's image, which also tells the call table it uses: wine runs a
# Windows program in a 32-bit process.
READS = {
    62: {0, 19},  # x86-64
    3: {3, 145},  # i386
    183: {63, 65},  # AArch64
    40: {3, 145},  # 32-bit ARM
}
# Where an ELF header holds its byte order and its machine.
EI_DATA, E_MACHINE = 5, slice(18, 20)


def status(pid):
    """The fields of the process's status, or None once it has ended and been reaped."""
    try:
        with open(f"/proc/{pid}/status", encoding="ascii") as lines:
            return dict(line.split(":", 1) for line in lines)
    except FileNotFoundError:
        return None


def state(pid):
    """The process's state as one letter (S sleeping, T stopped, Z ended), or None when reaped."""
    fields = status(pid)
    return fields["State"].split()[0] if fields else None


def pending(pid, signum):
    """Whether the signal is pending for the process, which it is not once
    delivered, nor ever when ignored."""
    fields = status(pid)
    bit = 1 << (signum - 1)
    return bool(fields) and bool((int(fields["SigPnd"], 16) | int(fields["ShdPnd"], 16)) & bit)


def group_running(pgid):
    """Whether a process of the process group `pgid` runs still, not
    counting those that have ended and wait to be reaped."""
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            with open(f"{entry.path}/stat", encoding="ascii", errors="replace") as stat:
                # "pid (name) state ppid pgrp ...": the name may hold blanks.
                state, _, group = stat.read().rsplit(")", 1)[1].split()[:3]
        except (FileNotFoundError, ProcessLookupError):
            continue
        if int(group) == pgid and state != "Z":
            return True
    return False


def descriptor(pid, fd):
    """What the process's descriptor refers to, as /proc names it, or None where it has none."""
    try:
        return os.readlink(f"/proc/{pid}/fd/{fd}")
    except FileNotFoundError:
        return None


def machine(pid):
    """The ELF machine of the process's image; FileNotFoundError once it has
    been reaped."""
    with open(f"/proc/{pid}/exe", "rb") as image:
        header = image.read(20)
    return int.from_bytes(header[E_MACHINE], "little" if header[EI_DATA] == 1 else "big")


def waits_for_input(pid):
    """Whether a thread of the process sleeps in a read of its standard input:
    a read from a descriptor that refers to what descriptor 0 does. None
    where that cannot be seen: an unknown machine, or /proc closed to us."""
    try:
        reads = READS.get(machine(pid))
        if reads is None:
            return None
        stdin = os.readlink(f"/proc/{pid}/fd/0")
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/syscall", encoding="ascii") as syscall:
                call = syscall.read().split()
            # "running", or the number and the arguments of the call it sleeps in.
            if call[0].isdigit() and int(call[0]) in reads:
                if os.readlink(f"/proc/{pid}/fd/{int(call[1], 16)}") == stdin:
                    return True
        return False
    except (FileNotFoundError, ProcessLookupError):
        return False
    except PermissionError:
        return None
