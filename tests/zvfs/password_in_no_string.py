#!/usr/bin/env python3
"""Checks that the built-in archive password lies in no string of the build.

    password_in_no_string.py OBJECT... -- EXECUTABLE...

The password (the build setting, read from KESTROVE_ARCHIVE_PASSWORD) is
written one character at a time by generated code.  A compiler that merged
those stores would keep runs of its characters side by side as constants:
the code and constant sections of the OBJECTs (the compiled generated
source) must hold no four characters of it in a row, and no EXECUTABLE may
hold the whole password.
"""

import os
import pathlib
import struct
import sys

WINDOW = 4


def loaded_sections(path):
    """The bytes of the sections of an ELF64 object that a program loads
    from its file (code, constants, data), each as a piece of its own."""
    data = pathlib.Path(path).read_bytes()
    if data[:5] != b"\x7fELF\x02" or data[5] != 1:
        raise ValueError(f"{path}: not a little-endian ELF64 object")
    table, = struct.unpack_from("<Q", data, 0x28)
    entry_size, count = struct.unpack_from("<HH", data, 0x3A)
    pieces = []
    for index in range(count):
        kind, flags, _, offset, size = struct.unpack_from("<IQQQQ", data,
                                                         table + index * entry_size + 4)
        if kind == 1 and flags & 0x2:     # SHT_PROGBITS, SHF_ALLOC
            pieces.append(data[offset:offset + size])
    return pieces


def main(argv):
    password = os.environ.get("KESTROVE_ARCHIVE_PASSWORD", "").encode()
    if len(password) != 12 or "--" not in argv:
        print("usage: password_in_no_string.py OBJECT... -- EXECUTABLE... "
              "(with KESTROVE_ARCHIVE_PASSWORD set)", file=sys.stderr)
        return 2
    split = argv.index("--")
    objects, executables = argv[:split], argv[split + 1:]
    problems = []
    for path in objects:
        sections = loaded_sections(path)
        for start in range(len(password) - WINDOW + 1):
            window = password[start:start + WINDOW]
            if any(window in section for section in sections):
                problems.append(f"{path}: holds {window!r} of the password as a constant")
    for path in executables:
        if password in pathlib.Path(path).read_bytes():
            problems.append(f"{path}: holds the password as a string")
    for problem in problems:
        print(problem)
    if not problems:
        print(f"the password lies in no string of {len(objects)} objects "
              f"and {len(executables)} executables")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
