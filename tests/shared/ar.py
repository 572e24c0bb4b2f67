"""Reads an ar archive, such as a Debian package: its members, each with the
header fields that the checks read."""

import pathlib

from shared.failure import Failure

MAGIC = b"!<arch>\n"
HEADER = 60
NAME = slice(0, 16)
MODE = slice(40, 48)
SIZE = slice(48, 58)


def members(path):
    """The members of the archive: [(header, data)]."""
    data = pathlib.Path(path).read_bytes()
    if not data.startswith(MAGIC):
        raise Failure(f"{path} is not an ar archive")
    found, offset = [], len(MAGIC)
    while offset < len(data):
        header = data[offset : offset + HEADER]
        size = int(header[SIZE])
        start = offset + HEADER
        found.append((header, data[start : start + size]))
        offset = start + size + size % 2
    return found


def name(header):
    return header[NAME].decode("ascii").strip()
