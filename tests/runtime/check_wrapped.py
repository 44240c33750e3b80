#!/usr/bin/env python3
"""Checks that a wrapped executable carries an archive the runner can mount.

    check_wrapped.py RUNNER WRAPPED APPDIR

WRAPPED must be RUNNER's bytes followed by a ZIP archive whose end record is
the file's last 22 bytes (no comment), whose offsets count from the start of
the file, whose local headers hold the real sizes (no data descriptors, no
Zip64), with an entry for every directory, holding tcl8.6/, Tcl's modules
under tcl8/8.6/, tk8.6/ and the files of APPDIR with their content.  Python's
zipfile and bsdtar must both read it.
"""

import os
import re
import struct
import subprocess
import sys
import zipfile

LOCAL_HEADER = "<4s5H3L2H"        # signature to extra-field length
LOCAL_SIGNATURE = b"PK\x03\x04"
FLAG_DATA_DESCRIPTOR = 0x0008
ZIP64_EXTRA_ID = 0x0001


def main():
    runner, wrapped, appdir = sys.argv[1:4]
    problems = []

    with open(runner, "rb") as f:
        runner_bytes = f.read()
    with open(wrapped, "rb") as f:
        data = f.read()
    if not data.startswith(runner_bytes):
        problems.append("the file does not begin with the runner")
    if not os.access(wrapped, os.X_OK):
        problems.append("the file is not executable")

    eocd = data[-22:]
    if eocd[:4] != b"PK\x05\x06" or struct.unpack("<H", eocd[20:22])[0] != 0:
        problems.append("the last 22 bytes are no end record without comment")

    archive = zipfile.ZipFile(wrapped)
    bad = archive.testzip()
    if bad is not None:
        problems.append("zipfile: bad CRC in %s" % bad)
    names = set(archive.namelist())

    for info in archive.infolist():
        off = info.header_offset
        if off < len(runner_bytes):
            problems.append("%s: offset %d inside the runner" % (info.filename, off))
            continue
        (sig, _, flags, method, _, _, crc, csize, usize, nlen,
         elen) = struct.unpack_from(LOCAL_HEADER, data, off)
        name = data[off + 30:off + 30 + nlen].decode("utf-8")
        extra = data[off + 30 + nlen:off + 30 + nlen + elen]
        if sig != LOCAL_SIGNATURE or name != info.filename:
            problems.append("%s: no local header at offset %d" % (info.filename, off))
        if flags & FLAG_DATA_DESCRIPTOR:
            problems.append("%s: data descriptor" % info.filename)
        if (crc, csize, usize) != (info.CRC, info.compress_size, info.file_size):
            problems.append("%s: local header sizes differ" % info.filename)
        if method not in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
            problems.append("%s: method %d" % (info.filename, method))
        i = 0
        while i + 4 <= len(extra):
            tag, size = struct.unpack_from("<HH", extra, i)
            if tag == ZIP64_EXTRA_ID:
                problems.append("%s: Zip64 field" % info.filename)
            i += 4 + size
        # Every folder above an entry has an entry of its own.
        parts = info.filename.rstrip("/").split("/")
        for n in range(1, len(parts)):
            folder = "/".join(parts[:n]) + "/"
            if folder not in names:
                problems.append("no entry for folder %s" % folder)
                names.add(folder)

    for required in ("tcl8.6/", "tcl8.6/init.tcl", "tk8.6/", "tk8.6/tk.tcl",
                     "tcl8/", "tcl8/8.6/"):
        if required not in names:
            problems.append("missing %s" % required)
    # Tcl's own modules lie where the module search looks from /tcl8.6, and
    # only there.
    for module in ("msgcat", "tcltest", "http"):
        where = sorted(n for n in names if re.fullmatch(
            r"(?:.*/)?%s-[0-9.]+\.tm" % module, n))
        if len(where) != 1 or not where[0].startswith("tcl8/8.6/"):
            problems.append("module %s at %s, expected once under tcl8/8.6/"
                            % (module, where))
    for root, dirs, files in os.walk(appdir):
        rel = os.path.relpath(root, appdir)
        prefix = "" if rel == "." else rel.replace(os.sep, "/") + "/"
        for d in dirs:
            if prefix + d + "/" not in names:
                problems.append("missing folder %s%s/" % (prefix, d))
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                content = f.read()
            try:
                if archive.read(prefix + name) != content:
                    problems.append("%s%s: content differs" % (prefix, name))
            except KeyError:
                problems.append("missing %s%s" % (prefix, name))

    listed = subprocess.run(["bsdtar", "-tf", wrapped], capture_output=True,
                            text=True)
    if listed.returncode != 0:
        problems.append("bsdtar: %s" % listed.stderr.strip())
    elif set(listed.stdout.split("\n")) - {""} != set(archive.namelist()):
        problems.append("bsdtar lists other names than zipfile")

    for p in problems:
        print("FAILED:", p)
    print("%d entries checked" % len(archive.infolist()))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
