#!/usr/bin/env python3
"""Writes the crafted archives that the archive-reader tests read, and that
seed the reader's fuzz target, into OUTPUT-DIR:

  end_at_128k.zip       end record exactly 128 KiB before the end of the file
  end_beyond_128k.zip   end record one byte further back
  comment_end_sig.zip   an archive comment that holds a whole false end record
  empty_comment.zip     nothing but an end record (0 entries) and a comment
  comment_past_end.zip  an end record whose comment would run past the file
  end_cut_short.zip     an end record cut 5 bytes short at the end of the file
  leading100.zip        an archive behind 100 bytes of other data
  zip64.zip             Zip64 end record and locator, a Zip64 central field
  zip64_misplaced.zip   the same behind 100 bytes: the locator points wrong
  zip64_v51.zip         a Zip64 end record that needs version 5.1
  count_off_64k.zip     70,000 entries announced as 70,000 mod 65,536
  count_wrong.zip       3 entries announced as 4
  count_huge.zip        3 entries announced as 1,000,000
  empty_name.zip        the second of three central headers has no name
  truncated_cd.zip      cut inside the central directory, no end record
  truncated_name.zip    the last central header's name runs past the file
  bad_signature.zip     a local header signature inside the directory
  unicode_good.zip      a Unicode Path field that matches its name
  utf8_invalid.zip      a name flagged as UTF-8 that is not valid UTF-8
  unicode_mismatch.zip  a Unicode Path field of another name
  unicode_short.zip     a Unicode Path field of 3 data bytes
  zip64_short.zip       a Zip64 central field without room for its value
  zip64_past_block.zip  a Zip64 central field longer than its block
  local_mismatch.zip    the first local header differs from its central
                        header in version needed, flags and CRC-32; the
                        third entry's offset lies past the end of the file
  split/arch.z01 .z02 .zip  a split archive: entries in the first part, the
                        central directory across the second and the last

Usage: make_crafted_archives.py [--seeds] OUTPUT-DIR

With --seeds the set is written as a fuzz seed corpus: all in one
directory, without the 70,000-entry archive.
"""

import os
import struct
import sys
import zlib

DOS_TIME = (((2024 - 1980) << 9 | 5 << 5 | 17) << 16) | (13 << 11 | 45 << 5 | 30 // 2)
MADE_BY = 0x031E          # Unix, version 3.0
SIG_LOCAL = b"PK\x03\x04"
SIG_CENTRAL = b"PK\x01\x02"
SIG_END = b"PK\x05\x06"
SIG_END64 = b"PK\x06\x06"
SIG_LOCATOR = b"PK\x06\x07"


class Entry:
    def __init__(self, name, data, *, central_extra=b"", comment=b"", flags=0,
                 central_name=None, zip64_sizes=False, disk=0):
        self.name = name
        self.data = data
        self.central_extra = central_extra
        self.comment = comment
        self.flags = flags
        self.central_name = name if central_name is None else central_name
        self.zip64_sizes = zip64_sizes
        self.disk = disk
        self.crc = zlib.crc32(data)
        self.offset = 0


def local_header(e):
    return SIG_LOCAL + struct.pack("<HHHIIIIHH", 10, e.flags, 0, DOS_TIME, e.crc,
                                   len(e.data), len(e.data), len(e.name), 0) + e.name


def central_header(e, name_length=None):
    size = 0xFFFFFFFF if e.zip64_sizes else len(e.data)
    extra = e.central_extra
    if e.zip64_sizes:
        extra = struct.pack("<HHQQ", 1, 16, len(e.data), len(e.data)) + extra
    n = len(e.central_name) if name_length is None else name_length
    return (SIG_CENTRAL + struct.pack("<HHHHIIIIHHHHHII", MADE_BY, 10, e.flags, 0, DOS_TIME,
                                      e.crc, size, size, n, len(extra), len(e.comment),
                                      e.disk, 1, 0o100644 << 16, e.offset)
            + e.central_name + extra + e.comment)


def end_record(count, cd_size, cd_offset, comment=b"", disk=0, cd_disk=0, count_disk=None):
    if count_disk is None:
        count_disk = count
    return SIG_END + struct.pack("<HHHHIIH", disk, cd_disk, count_disk, count, cd_size,
                                 cd_offset, len(comment)) + comment


def zip64_end_records(count, cd_size, cd_offset, position, needed=45):
    record = SIG_END64 + struct.pack("<QHHIIQQQQ", 44, 0x031E, needed, 0, 0, count, count,
                                     cd_size, cd_offset)
    locator = SIG_LOCATOR + struct.pack("<IQI", 0, position, 1)
    return record + locator


def archive(entries, *, comment=b"", count=None, zip64=False, zip64_needed=45):
    """The bytes of a single-disk archive of entries."""
    out = bytearray()
    for e in entries:
        e.offset = len(out)
        out += local_header(e) + e.data
    cd_offset = len(out)
    for e in entries:
        out += central_header(e)
    cd_size = len(out) - cd_offset
    n = len(entries) if count is None else count
    if zip64:
        out += zip64_end_records(n, cd_size, cd_offset, len(out), zip64_needed)
        out += end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, comment)
    else:
        out += end_record(n & 0xFFFF, cd_size, cd_offset, comment)
    return bytes(out)


def three():
    return [Entry(b"alpha.txt", b"first entry\n"),
            Entry(b"dir/beta.txt", b"second entry, a little longer\n"),
            Entry(b"gamma.bin", bytes(range(256)) * 2)]


def unicode_field(name_for_crc, utf8):
    data = b"\x01" + struct.pack("<I", zlib.crc32(name_for_crc)) + utf8
    return struct.pack("<HH", 0x7075, len(data)) + data


def write(directory, name, content):
    path = os.path.join(directory, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def split_set():
    """Parts of an archive whose entries lie in the first part and whose
    central directory spans the second and the last."""
    entries = [Entry(b"one.txt", b"part one\n"), Entry(b"two.txt", b"part two\n"),
               Entry(b"three.txt", b"part three\n"), Entry(b"four.txt", b"part four\n")]
    first = bytearray(b"PK\x07\x08")
    for e in entries:
        e.offset = len(first)
        first += local_header(e) + e.data
    second = b"".join(central_header(e) for e in entries[:2])
    last_cd = b"".join(central_header(e) for e in entries[2:])
    last = last_cd + end_record(4, len(second) + len(last_cd), 0, disk=2, cd_disk=1,
                                count_disk=2)
    return bytes(first), second, last


def main():
    seeds = sys.argv[1] == "--seeds"
    out = sys.argv[-1]
    os.makedirs(out, exist_ok=True)
    split_dir = "split-" if seeds else "split/"

    base = archive(three())
    end_len = 22
    write(out, "end_at_128k.zip", base + b"\0" * (131072 - end_len))
    write(out, "end_beyond_128k.zip", base + b"\0" * (131073 - end_len))

    false_end = end_record(7, 999, 12345)
    write(out, "comment_end_sig.zip",
          archive(three(), comment=b"note: " + false_end + b" (not the end)"))
    write(out, "empty_comment.zip", end_record(0, 0, 0, b"just a comment"))
    write(out, "end_cut_short.zip", base[:-5])
    write(out, "comment_past_end.zip", base[:-2] + struct.pack("<H", 500) + b"only this")

    big = three()
    big.append(Entry(b"last.txt", b"This entry is long enough to hold the 100 bytes by "
                                  b"which the directory's own offset falls short. " * 4))
    write(out, "leading100.zip", b"L" * 100 + archive(big))

    def zip64_entries():
        e = three()
        e[1].zip64_sizes = True
        return e

    z64 = archive(zip64_entries(), zip64=True)
    write(out, "zip64.zip", z64)
    write(out, "zip64_misplaced.zip", b"M" * 100 + z64)
    write(out, "zip64_v51.zip", archive(zip64_entries(), zip64=True, zip64_needed=51))

    if not seeds:
        many = [Entry(b"f%05d" % i, b"") for i in range(70000)]
        write(out, "count_off_64k.zip", archive(many))

    long_names = [Entry(b"a-name-long-enough-%02d.txt" % i, b"x") for i in range(3)]
    write(out, "count_wrong.zip", archive(long_names, count=4))
    write(out, "count_huge.zip", archive(three(), count=1000000))

    entries = three()
    entries[1].central_name = b""
    write(out, "empty_name.zip", archive(entries))

    whole = archive(three())
    cd_offset = struct.unpack("<I", whole[-6:-2])[0]
    write(out, "truncated_cd.zip", whole[:cd_offset + 60])
    entries = three()
    body = bytearray()
    for e in entries:
        e.offset = len(body)
        body += local_header(e) + e.data
    cd = central_header(entries[0]) + central_header(entries[1])
    cd += central_header(entries[2], name_length=200)[:46 + 3]
    write(out, "truncated_name.zip",
          bytes(body) + cd + end_record(3, len(cd), len(body)))

    entries = three()
    bad = bytearray(archive(entries))
    cd_offset = struct.unpack("<I", bad[-6:-2])[0]
    second = cd_offset + 46 + len(entries[0].name)
    bad[second:second + 4] = SIG_LOCAL
    write(out, "bad_signature.zip", bytes(bad))

    entries = three()
    entries[0].central_extra = unicode_field(b"alpha.txt", "älpha.txt".encode())
    write(out, "unicode_good.zip", archive(entries))
    entries = three()
    entries[0].name = entries[0].central_name = b"bad-\xff\xfe.txt"
    entries[0].flags = 0x0800
    write(out, "utf8_invalid.zip", archive(entries))
    entries = three()
    entries[0].central_extra = unicode_field(b"old-name.txt", "ölder.txt".encode())
    write(out, "unicode_mismatch.zip", archive(entries))
    entries = three()
    entries[0].central_extra = struct.pack("<HH", 0x7075, 3) + b"\x01\0\0"
    write(out, "unicode_short.zip", archive(entries))

    entries = three()
    entries[2].central_extra = struct.pack("<HH", 1, 4) + b"\0\0\0\0"
    short = bytearray(archive(entries))
    cd_offset = struct.unpack("<I", short[-6:-2])[0]
    third = cd_offset + 2 * 46 + len(entries[0].name) + len(entries[1].name)
    short[third + 24:third + 28] = b"\xff\xff\xff\xff"   # uncompressed size in the field
    write(out, "zip64_short.zip", bytes(short))
    entries = three()
    entries[2].central_extra = struct.pack("<HH", 1, 16) + b"\0" * 8
    write(out, "zip64_past_block.zip", archive(entries))

    entries = three()
    mismatch = bytearray(archive(entries))
    mismatch[4:6] = struct.pack("<H", 20)
    mismatch[6:8] = struct.pack("<H", 2)
    mismatch[14:18] = struct.pack("<I", entries[0].crc ^ 1)
    cd_offset = struct.unpack("<I", mismatch[-6:-2])[0]
    third = cd_offset + 2 * 46 + len(entries[0].name) + len(entries[1].name)
    mismatch[third + 42:third + 46] = struct.pack("<I", len(mismatch) + 1000)
    write(out, "local_mismatch.zip", bytes(mismatch))

    first, second, last = split_set()
    write(out, split_dir + "arch.z01", first)
    write(out, split_dir + "arch.z02", second)
    write(out, split_dir + "arch.zip", last)


if __name__ == "__main__":
    main()
