#!/usr/bin/env python3
"""Cross-checks of archives that the archiver's own writers assemble.

The C++ half (archiver_cross_write) writes an archive of stored entries by
hand through the header writers and the split-aware writer, the expected
contents and a manifest.  Here Python's zipfile and bsdtar read it back:
the names in archive order, every entry's bytes (zipfile also checks each
CRC-32 and the local header's name against the central directory), the
directories.

A split set cannot be read by either; it is joined instead: the parts are
concatenated and given a new central directory whose offsets are those of
the old one (disk by disk) moved by the sizes of the parts before, with
Zip64 fields and end records read where the set has them.  The old
directory and end records stay where they were, as leading data of the new
end records.  Any wrong disk number or offset makes the readers fail on a
local header that is not where the directory says.

Archives that zvfs can mount (no Zip64 records, no parts, no archive
comment) are also mounted and read through it by the zvfs checker.

Usage: archiver_cross_test.py --writer PATH --scenario NAME
                              [--zvfs-checker PATH] [--keep DIR]
Exit status 0 on success, 1 on a failed check, 77 when bsdtar is missing.
"""

import argparse
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

SKIP = 77


def read_manifest(directory):
    """[(kind, zipfile name, bsdtar name, expected bytes or None)]"""
    entries = []
    with open(os.path.join(directory, "expected.bin"), "rb") as f:
        contents = f.read()
    position = 0
    with open(os.path.join(directory, "manifest"), "rb") as f:
        for line in f.read().decode("utf-8").splitlines():
            parts = line.split("\t")
            kind, size, name = parts[0], int(parts[1]), parts[2]
            shown = parts[3] if len(parts) > 3 else name
            data = None
            if kind == "file":
                data = contents[position:position + size]
                position += size
            entries.append((kind, name, shown, data))
    return entries


def check_with_zipfile(archive, entries):
    failures = []
    with zipfile.ZipFile(archive) as z:
        names = [i.filename for i in z.infolist()]
        expected = [e[1] for e in entries]
        if names != expected:
            return ["zipfile names differ: %r ... (%d) against %r ... (%d)"
                    % (names[:5], len(names), expected[:5], len(expected))]
        bad = z.testzip()
        if bad is not None:
            failures.append("zipfile: bad CRC-32 in %s" % bad)
        for kind, name, _shown, data in entries:
            info = z.getinfo(name)
            if kind == "dir":
                if not info.is_dir():
                    failures.append("zipfile: %s is not a directory" % name)
                continue
            if not data and info.file_size == 0:
                continue    # testzip has read it
            got = z.read(name)
            if got != data:
                failures.append("zipfile: %s: %d bytes read, %d expected"
                                % (name, len(got), len(data)))
    return failures


def check_with_bsdtar(archive, entries, workdir, stream=False):
    """Extracts to files, or with stream from standard input; an archive of
    many entries is extracted to standard output as one stream."""
    failures = []
    if len(entries) > 1000:
        r = subprocess.run(["bsdtar", "-xOf", archive], capture_output=True)
        want = b"".join(e[3] for e in entries if e[0] == "file")
        if r.returncode != 0 or r.stdout != want:
            failures.append("bsdtar -xO: status %d, %d bytes, %d expected"
                            % (r.returncode, len(r.stdout), len(want)))
        listing = subprocess.run(["bsdtar", "-tf", archive], capture_output=True)
        names = listing.stdout.decode("utf-8", errors="replace").splitlines()
        if names != [e[2] for e in entries]:
            failures.append("bsdtar lists %d names, %d expected" % (len(names), len(entries)))
        return failures
    out = os.path.join(workdir, "bsdtar-out" + ("-stream" if stream else ""))
    os.makedirs(out)
    if stream:
        with open(archive, "rb") as f:
            r = subprocess.run(["bsdtar", "-xf", "-", "-C", out], stdin=f,
                               capture_output=True)
    else:
        r = subprocess.run(["bsdtar", "-xf", archive, "-C", out], capture_output=True)
    if r.returncode != 0:
        return ["bsdtar -x failed: %s" % r.stderr.decode(errors="replace")[:500]]
    if not stream:
        listing = subprocess.run(["bsdtar", "-tf", archive], capture_output=True)
        names = listing.stdout.decode("utf-8", errors="replace").splitlines()
        expected = [e[2] for e in entries]
        if names != expected:
            failures.append("bsdtar names differ: %r ... (%d) against %r ... (%d)"
                            % (names[:5], len(names), expected[:5], len(expected)))
    for kind, _name, shown, data in entries:
        path = os.path.join(out, shown)
        if kind == "dir":
            if not os.path.isdir(path):
                failures.append("bsdtar: %s is not a directory" % shown)
            continue
        try:
            with open(path, "rb") as f:
                got = f.read()
        except OSError as e:
            failures.append("bsdtar: %s: %s" % (shown, e))
            continue
        if got != data:
            failures.append("bsdtar: %s: %d bytes, %d expected" % (shown, len(got), len(data)))
    return failures


def find_end_records(data):
    """(end record offset, its fields, Zip64 end record fields or None)"""
    at = data.rfind(b"PK\x05\x06")
    end = struct.unpack_from("<4sHHHHIIH", data, at)
    zip64 = None
    loc = at - 20
    if loc >= 0 and data[loc:loc + 4] == b"PK\x06\x07":
        rec = struct.unpack_from("<4sQHHIIQQQQ", data, loc - 56)
        zip64 = rec
    return at, end, zip64


def join_split_set(archive, workdir, failures):
    """Concatenates the parts and appends a directory with absolute offsets."""
    base = archive[:-3]
    parts = sorted(glob.glob(glob.escape(base) + "z[0-9]*"), key=lambda p: int(p[len(base) + 1:]))
    parts.append(archive)
    for i, part in enumerate(parts[:-1]):
        if part != "%sz%02d" % (base, i + 1):
            failures.append("part %d is named %s" % (i + 1, part))
    sizes = [os.path.getsize(p) for p in parts]
    for part, size in zip(parts[:-1], sizes):
        if size > 65536:
            failures.append("%s holds %d bytes, more than the split size" % (part, size))
    starts = [sum(sizes[:i]) for i in range(len(sizes))]
    joined = b"".join(open(p, "rb").read() for p in parts)
    if not joined.startswith(b"PK\x07\x08"):
        failures.append("the first part does not begin with the spanning marker")

    last = open(archive, "rb").read()
    _at, end, zip64 = find_end_records(last)
    _sig, this_disk, cd_disk, on_disk, total, cd_size, cd_offset, _clen = end
    if zip64 is not None:
        this_disk, cd_disk, on_disk, total, cd_size, cd_offset = zip64[4:10]
    if this_disk != len(parts) - 1:
        failures.append("end record: this disk %d of %d parts" % (this_disk, len(parts)))

    position = starts[cd_disk] + cd_offset
    directory = b""
    for _ in range(total):
        fields = list(struct.unpack_from("<4sHHHHHHIIIHHHHHII", joined, position))
        if fields[0] != b"PK\x01\x02":
            failures.append("no central header at %d" % position)
            return None
        nlen, elen, clen = fields[10], fields[11], fields[12]
        disk, offset = fields[13], fields[16]
        extra = joined[position + 46 + nlen:position + 46 + nlen + elen]
        if disk == 0xFFFF or offset == 0xFFFFFFFF:
            failures.append("Zip64 disk or offset in a split test set")
            return None
        fields[13] = 0
        fields[16] = starts[disk] + offset
        directory += struct.pack("<4sHHHHHHIIIHHHHHII", *fields)
        directory += joined[position + 46:position + 46 + nlen] + extra
        directory += joined[position + 46 + nlen + elen:position + 46 + nlen + elen + clen]
        position += 46 + nlen + elen + clen
    new_end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, total, total, len(directory),
                          len(joined), 0)
    path = os.path.join(workdir, "joined.zip")
    with open(path, "wb") as f:
        f.write(joined + directory + new_end)
    return path, joined


# Scenarios whose archives zvfs can mount (no Zip64 records, no parts, no
# archive comment) and the kind the zvfs checker expects of their files.
ZVFS_SCENARIOS = {"stored": "file", "descriptors": "file", "unicode-path": "file",
                  "grown": "file"}


def check_with_zvfs(checker, archive, entries, kind, workdir):
    """Mounts the archive through zvfs: every file reads back, also with its
    sizes only in a data descriptor."""
    root = os.path.join(workdir, "zvfs-tree")
    manifest = os.path.join(workdir, "zvfs-manifest")
    with open(manifest, "w", encoding="utf-8") as f:
        for entry_kind, name, _shown, data in entries:
            if entry_kind == "dir":
                f.write("dir\t%s\n" % name.rstrip("/"))
                continue
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as g:
                g.write(data)
            f.write("%s\t%s\n" % (kind if data else "file", name))
    result = subprocess.run([checker, "verify", archive, root, manifest],
                            capture_output=True)
    if result.returncode != 0:
        return ["zvfs: " + result.stdout.decode(errors="replace")[:2000]]
    return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--writer", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--zvfs-checker")
    parser.add_argument("--keep")
    args = parser.parse_args()
    if shutil.which("bsdtar") is None:
        print("bsdtar is not installed")
        return SKIP

    workdir = tempfile.mkdtemp(prefix="kestrove-archiver-cross-")
    try:
        r = subprocess.run([args.writer, args.scenario, workdir], capture_output=True)
        if r.returncode != 0:
            print("writer failed: %s" % r.stderr.decode(errors="replace"))
            return 1
        entries = read_manifest(workdir)
        archive = os.path.join(workdir, "arch.zip")
        failures = []
        if args.scenario == "split":
            joined = join_split_set(archive, workdir, failures)
            if joined is None:
                print("\n".join(failures))
                return 1
            archive, raw = joined
            raw_path = os.path.join(workdir, "raw.zip")
            with open(raw_path, "wb") as f:
                f.write(raw)
            # Read front to back, the concatenated parts are a stream of
            # local headers and data after the spanning marker.
            failures += check_with_bsdtar(raw_path, entries, workdir, stream=True)
        failures += check_with_zipfile(archive, entries)
        failures += check_with_bsdtar(archive, entries, workdir)
        if args.scenario in ("zip64", "many"):
            # -fz, and more than 65,535 entries: Zip64 end record and
            # locator before the end record.
            with open(archive, "rb") as f:
                f.seek(-200, os.SEEK_END)
                tail = f.read()
            at = tail.rfind(b"PK\x05\x06")
            if tail[at - 20:at - 16] != b"PK\x06\x07" or tail[at - 76:at - 72] != b"PK\x06\x06":
                failures.append("no Zip64 end records before the end record")
        if args.zvfs_checker and args.scenario in ZVFS_SCENARIOS:
            failures += check_with_zvfs(args.zvfs_checker, archive, entries,
                                        ZVFS_SCENARIOS[args.scenario], workdir)
        for failure in failures:
            print("FAIL", failure)
        if not failures:
            readers = "zipfile, bsdtar" + (" and zvfs" if args.zvfs_checker and
                                           args.scenario in ZVFS_SCENARIOS else "")
            print("%s: %d entries read back by %s" % (args.scenario, len(entries), readers))
        return 1 if failures else 0
    finally:
        if args.keep:
            shutil.rmtree(args.keep, ignore_errors=True)
            shutil.copytree(workdir, args.keep)
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
