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
  descriptors.zip       entries with data descriptors, with and without
                        signature, the third with another CRC than its
                        central header's
  unicode_oem.zip       names in MS-DOS code pages with Unicode Path fields
                        (in both headers, in the central one only)
  zero_count.zip        an end record that announces 0 entries before a
                        whole directory of 3
  zip64_disagrees.zip   a Zip64 end record of 0 entries and no directory
                        beside an end record of 3 entries and their directory
  comment_fake_end.zip  an archive comment that ends in an end record of an
                        empty archive
  trailing_junk.zip     bytes after the archive that begin like the end
                        record of a split archive and cannot be one
  fake_end_only.zip     a file whose only end record announces a directory
                        that is not where it says
  magic_name_far.zip    the last entry's name ends in the bytes of a Zip64
                        locator of other parts, all printable
  magic_name_start.zip  the same with a locator of one part that points at
                        the first local header
  magic_comment.zip     the last entry's comment ends in a Zip64 locator
                        that points at the first local header
  magic_name_record.zip names holding a Zip64 end record and a locator that
                        points at it
  magic_name_zip64.zip  magic_name_record.zip's entries in a Zip64 archive
  leading100_zip64.zip  zip64.zip behind 100 bytes of other data, with a
                        comment that ends in an end record of an empty archive
  comment_end_copy.zip  an archive comment that holds a copy of the
                        archive's own end record
  comment_end_copy_zip64.zip  the same in a Zip64 archive
  zip_in_comment.zip    an archive of one entry whose comment is a whole
                        archive of another entry
  zip64_in_comment.zip  the same with a Zip64 archive in the comment
  local_other.zip       central headers that point at another entry's local
                        header: of other name and CRC, of other name only,
                        and the same with data descriptors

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
                 central_name=None, zip64_sizes=False, disk=0, local_extra=b"",
                 made_by=MADE_BY):
        self.name = name
        self.data = data
        self.central_extra = central_extra
        self.local_extra = local_extra
        self.made_by = made_by
        self.comment = comment
        self.flags = flags
        self.central_name = name if central_name is None else central_name
        self.zip64_sizes = zip64_sizes
        self.disk = disk
        self.crc = zlib.crc32(data)
        self.offset = 0


def local_header(e):
    return (SIG_LOCAL + struct.pack("<HHHIIIIHH", 10, e.flags, 0, DOS_TIME, e.crc,
                                   len(e.data), len(e.data), len(e.name), len(e.local_extra))
            + e.name + e.local_extra)


def central_header(e, name_length=None):
    size = 0xFFFFFFFF if e.zip64_sizes else len(e.data)
    extra = e.central_extra
    if e.zip64_sizes:
        extra = struct.pack("<HHQQ", 1, 16, len(e.data), len(e.data)) + extra
    n = len(e.central_name) if name_length is None else name_length
    return (SIG_CENTRAL + struct.pack("<HHHHIIIIHHHHHII", e.made_by, 10, e.flags, 0, DOS_TIME,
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


def archive(entries, *, comment=b"", count=None, zip64=False, zip64_needed=45,
            zip64_claims=None):
    """The bytes of a single-disk archive of entries.  zip64_claims:
    (count, size, offset) for a Zip64 end record that says other than the
    directory, beside an end record with the directory's own values."""
    out = bytearray()
    for e in entries:
        e.offset = len(out)
        out += local_header(e) + e.data
    cd_offset = len(out)
    for e in entries:
        out += central_header(e)
    cd_size = len(out) - cd_offset
    n = len(entries) if count is None else count
    if zip64_claims is not None:
        out += zip64_end_records(*zip64_claims, len(out), zip64_needed)
        out += end_record(n, cd_size, cd_offset, comment)
    elif zip64:
        out += zip64_end_records(n, cd_size, cd_offset, len(out), zip64_needed)
        out += end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, comment)
    else:
        out += end_record(n & 0xFFFF, cd_size, cd_offset, comment)
    return bytes(out)


def magic_names(locator, with_record=False):
    """Entries whose last name ends in the 20 bytes of a Zip64 locator;
    with_record, the second name holds a whole Zip64 end record, at which
    a locator of None points."""
    entries = three()
    if with_record:
        record = SIG_END64 + struct.pack("<QHHIIQQQQ", 44, 0x031E, 45, 0, 0, 0, 0, 0, 0)
        entries[1].name = entries[1].central_name = b"rec-" + record
    if locator is None:
        placeholder = SIG_LOCATOR + b"?" * 16
        entries[2].name = entries[2].central_name = b"name-" + placeholder
        body = archive(entries)
        at = body.find(SIG_END64, body.find(SIG_CENTRAL))
        locator = SIG_LOCATOR + struct.pack("<IQI", 0, at, 1)
        entries = three()
        entries[1].name = entries[1].central_name = b"rec-" + record
    entries[2].name = entries[2].central_name = b"name-" + locator
    return entries


def three():
    return [Entry(b"alpha.txt", b"first entry\n"),
            Entry(b"dir/beta.txt", b"second entry, a little longer\n"),
            Entry(b"gamma.bin", bytes(range(256)) * 2)]


def unicode_field(name_for_crc, utf8):
    data = b"\x01" + struct.pack("<I", zlib.crc32(name_for_crc)) + utf8
    return struct.pack("<HH", 0x7075, len(data)) + data


def oem_entries():
    """Names in the code page of an MS-DOS console, as an archiver on
    Windows writes them, each with a Unicode Path field of its UTF-8 form
    and flag bit 11 clear: a Russian name (code page 866) with the field in
    both headers beside an NTFS time field, a French one (code page 437)
    with the field in its central header only and a comment in the same
    code page, and a plain name."""
    filetime = (1715953530 + 11644473600) * 10000000   # 2024-05-17 13:45:30 UTC
    ntfs = struct.pack("<HHIHHQQQ", 0x000A, 32, 0, 1, 24, filetime, filetime, filetime)
    made_by = 0x003F   # MS-DOS host, version 6.3
    russian = "\u041f\u0440\u0438\u0432\u0435\u0442.txt"
    raw = russian.encode("cp866")
    field = unicode_field(raw, russian.encode())
    french = "caf\u00e9/cr\u00e8me.txt"
    raw_fr = french.encode("cp437")
    return [Entry(raw, b"privet\n", local_extra=ntfs + field, central_extra=ntfs + field,
                  made_by=made_by),
            Entry(raw_fr, b"creme\n", central_extra=unicode_field(raw_fr, french.encode()),
                  comment="cr\u00e8me br\u00fbl\u00e9e".encode("cp437"), made_by=made_by),
            Entry(b"plain.txt", b"plain\n", local_extra=ntfs, central_extra=ntfs,
                  made_by=made_by)]


def descriptor_archive():
    """Entries written with data descriptors, their local headers holding
    CRC and sizes 0: a descriptor with its signature, one without, and one
    whose CRC is not the central header's."""
    entries = three()
    out = bytearray()
    for i, e in enumerate(entries):
        e.flags = 0x0008
        e.offset = len(out)
        out += SIG_LOCAL + struct.pack("<HHHIIIIHH", 10, e.flags, 0, DOS_TIME, 0, 0, 0,
                                       len(e.name), 0) + e.name + e.data
        crc = e.crc ^ 0xFFFF if i == 2 else e.crc
        descriptor = struct.pack("<III", crc, len(e.data), len(e.data))
        out += descriptor if i == 1 else b"PK\x07\x08" + descriptor
    cd_offset = len(out)
    for e in entries:
        out += central_header(e)
    return bytes(out + end_record(len(entries), len(out) - cd_offset, cd_offset))


def end_record_copy(zip64=False):
    """Three entries whose archive comment holds a copy of the archive's
    own end record, as if an earlier end had been kept in it."""
    base = archive(three(), zip64=zip64)
    return archive(three(), zip64=zip64, comment=b"stale copy: " + base[-22:])


def archive_in_comment(zip64=False):
    """An archive of one entry whose comment is a whole archive of another
    entry.  The inner directory's offset falls inside the outer entry's
    data, which holds no signature."""
    inner = archive([Entry(b"inner.txt", b"the inner archive's entry\n")], zip64=zip64)
    outer = [Entry(b"outer.txt", b"the outer archive's entry, longer than the inner one\n" * 2)]
    return archive(outer, comment=inner)


def local_other_archive():
    """Central headers that point at the local header of another entry:
    beta.txt (other name and CRC) and alias.txt (other name, same CRC) at
    alpha.txt's; d-alias.txt (other name, the descriptor's CRC its own) and
    d-other.txt (other name and descriptor CRC) at d1.txt's, whose data
    descriptor holds the CRC.  Every entry keeps its own local header too."""
    entries = [Entry(b"alpha.txt", b"first entry\n"), Entry(b"beta.txt", b"second entry\n"),
               Entry(b"alias.txt", b"first entry\n"),
               Entry(b"d1.txt", b"descriptor entry\n", flags=0x0008),
               Entry(b"d-alias.txt", b"descriptor entry\n", flags=0x0008),
               Entry(b"d-other.txt", b"another descriptor entry, a little longer\n",
                     flags=0x0008)]
    out = bytearray()
    for e in entries:
        e.offset = len(out)
        if e.flags & 0x0008:
            out += SIG_LOCAL + struct.pack("<HHHIIIIHH", 10, e.flags, 0, DOS_TIME, 0, 0, 0,
                                           len(e.name), 0) + e.name + e.data
            out += b"PK\x07\x08" + struct.pack("<III", e.crc, len(e.data), len(e.data))
        else:
            out += local_header(e) + e.data
    entries[1].offset = entries[2].offset = entries[0].offset
    entries[4].offset = entries[5].offset = entries[3].offset
    cd_offset = len(out)
    for e in entries:
        out += central_header(e)
    return bytes(out + end_record(len(entries), len(out) - cd_offset, cd_offset))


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

    write(out, "unicode_oem.zip", archive(oem_entries()))
    write(out, "descriptors.zip", descriptor_archive())
    write(out, "zero_count.zip", archive(three(), count=0))
    whole = archive(three())
    cd_end = len(whole) - 22
    write(out, "zip64_disagrees.zip", archive(three(), zip64_claims=(0, 0, cd_end)))
    write(out, "comment_fake_end.zip",
          archive(three(), comment=b"a comment that ends like an archive " + end_record(0, 0, 0)))
    write(out, "trailing_junk.zip", base + b"junk PK\x05\x06" +
          struct.pack("<HHHHIIH", 7, 3, 9, 2, 100, 200, 4000) + b"tail")
    write(out, "empty_leading.zip", b"L" * 100 + end_record(0, 0, 0))
    write(out, "empty_leading_comment.zip", b"L" * 100 + end_record(0, 0, 0, b"note"))
    damaged = bytearray(archive(three(), comment=b"a comment that ends like an archive " +
                                end_record(0, 0, 0)))
    struct.pack_into("<I", damaged, cd_end + 12, struct.unpack_from("<I", damaged, cd_end + 12)[0] + 1)
    write(out, "damaged_comment_fake_end.zip", bytes(damaged))
    write(out, "fake_end_only.zip", b"not an archive at all " * 3 + end_record(2, 40, 7))
    write(out, "magic_name_far.zip", archive(magic_names(SIG_LOCATOR + b"1111" + b"2" * 8 + b"3333")))
    write(out, "magic_name_start.zip",
          archive(magic_names(SIG_LOCATOR + struct.pack("<IQI", 0, 0, 1))))
    entries = three()
    entries[2].comment = b"note " + SIG_LOCATOR + struct.pack("<IQI", 0, 0, 1)
    write(out, "magic_comment.zip", archive(entries))
    write(out, "magic_name_record.zip", archive(magic_names(None, with_record=True)))
    write(out, "magic_name_zip64.zip", archive(magic_names(None, with_record=True), zip64=True))
    write(out, "leading100_zip64.zip",
          b"L" * 100 + archive(zip64_entries(), zip64=True,
                               comment=b"an empty archive? " + end_record(0, 0, 0)))

    write(out, "comment_end_copy.zip", end_record_copy())
    write(out, "comment_end_copy_zip64.zip", end_record_copy(zip64=True))
    write(out, "zip_in_comment.zip", archive_in_comment())
    write(out, "zip64_in_comment.zip", archive_in_comment(zip64=True))
    write(out, "local_other.zip", local_other_archive())

    first, second, last = split_set()
    write(out, split_dir + "arch.z01", first)
    write(out, split_dir + "arch.z02", second)
    write(out, split_dir + "arch.zip", last)
    if not seeds:
        # Written last: the test programs run by hand make the folder again
        # when this stamp is missing or older than this script.
        write(out, ".made", b"")


if __name__ == "__main__":
    main()
