#!/usr/bin/env python3
"""Checks of archives that the entry copy and the salvage wrote, and the
damaged archives the salvage tests start from.

  copy_checks.py compare [--salvaged] [--password PW] ORIGINAL COPY [NAME ...]
      Reads both archives with Python's zipfile and checks that COPY holds
      the entries of ORIGINAL (only the NAMEs given, in that order, when
      there are any; names as zipfile shows them) byte for byte, with the
      same method, time, CRC and sizes and comment; that every local header
      of COPY carries the real sizes and CRC unless the entry is encrypted
      and keeps a data descriptor; that the entries follow each other with
      no gap and end where the central directory begins; and, when bsdtar
      is installed, that bsdtar extracts the same bytes.  --salvaged: COPY
      was salvaged, so entry comments may be lost and descriptors kept.
      --password: encrypted entries are compared too, decrypted with PW.
      Prints "same" or the first difference (exit status 1).

  copy_checks.py list ARCHIVE
      Prints "name|data|" for every entry, read by zipfile, on one line;
      ARCHIVE "-" is read from standard input.

  copy_checks.py damaged OUTPUT-DIR
      Writes the damaged archives of the salvage tests, each beside the
      whole archive it was made from (NAME.orig.zip).
"""

import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

from peer_archives import ForwardOnly   # zipfile then writes a data descriptor per entry

LOCAL = b"PK\x03\x04"


def fail(text):
    print(text)
    sys.exit(1)


def local_record(raw, info):
    """The fixed fields, name and extra block of the local header of info,
    and the offset where its data begins."""
    at = info.header_offset
    if raw[at:at + 4] != LOCAL:
        fail("%s: no local header at %d" % (info.filename, at))
    fields = struct.unpack("<HHHHHIIIHH", raw[at + 4:at + 30])
    name_length, extra_length = fields[8], fields[9]
    extra = raw[at + 30 + name_length:at + 30 + name_length + extra_length]
    return fields, extra, at + 30 + name_length + extra_length


def zip64_sizes(extra):
    at = 0
    while at + 4 <= len(extra):
        ident, length = struct.unpack("<HH", extra[at:at + 4])
        if ident == 1 and length >= 16:
            return struct.unpack("<QQ", extra[at + 4:at + 20])
        at += 4 + length
    return None


def central_start(raw):
    end = raw.rfind(b"PK\x05\x06")
    count, size, offset = struct.unpack("<HII", raw[end + 10:end + 20])
    if offset == 0xFFFFFFFF:
        locator = raw.rfind(b"PK\x06\x07", 0, end)
        record = struct.unpack("<Q", raw[locator + 8:locator + 16])[0]
        offset = struct.unpack("<Q", raw[record + 48:record + 56])[0]
    return offset


def bsdtar_files(path, password=None):
    if not shutil.which("bsdtar"):
        return None
    with tempfile.TemporaryDirectory() as out:
        words = ["--passphrase", password.decode()] if password else []
        # bsdtar turns names into the locale's character set: UTF-8 here,
        # whatever the caller's locale.
        subprocess.run(["bsdtar", "-xf", path, "-C", out] + words, check=True,
                       env=dict(os.environ, LC_ALL="C.UTF-8"),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        files = {}
        for top, _, names in os.walk(out):
            for n in names:
                full = os.path.join(top, n)
                with open(full, "rb") as f:
                    files[os.path.relpath(full, out)] = f.read()
        return files


def bsdtar_names(info):
    """The names bsdtar may extract an entry under: the entry's name and,
    when it has a Unicode Path extra field (0x7075, version 1; the archiver
    writes one beside a name it stores in the local character set), the
    UTF-8 name of that field."""
    names, extra, at = [info.filename], info.extra, 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack("<HH", extra[at:at + 4])
        body = extra[at + 4:at + 4 + size]
        if tag == 0x7075 and size >= 5 and body[0] == 1:
            names.append(body[5:].decode("utf-8", "surrogateescape"))
        at += 4 + size
    return names


def compare(original, copy, names, salvaged, password=None):
    with zipfile.ZipFile(original) as a, zipfile.ZipFile(copy) as b:
        want = [a.getinfo(n) for n in names] if names else a.infolist()
        got = b.infolist()
        if [i.filename for i in want] != [i.filename for i in got]:
            fail("names: %r != %r" % ([i.filename for i in want], [i.filename for i in got]))
        for w, g in zip(want, got):
            fields = ["compress_type", "date_time", "CRC", "compress_size", "file_size"]
            if not salvaged:
                fields.append("comment")
            for field in fields:
                if getattr(w, field) != getattr(g, field):
                    fail("%s: %s %r != %r" % (w.filename, field, getattr(w, field),
                                               getattr(g, field)))
            if not w.flag_bits & 1 or password:
                if a.read(w, pwd=password) != b.read(g, pwd=password):
                    fail("%s: data differ" % w.filename)
        with open(copy, "rb") as f:
            raw = f.read()
        expected_at = raw.find(LOCAL) if got else None
        for g in got:
            fields, extra, data_at = local_record(raw, g)
            if g.header_offset != expected_at:
                fail("%s: local header at %d, expected %d" % (g.filename, g.header_offset,
                                                               expected_at))
            flags, crc, csize, usize = fields[1], fields[5], fields[6], fields[7]
            descriptor = 0
            if flags & 8:
                if not flags & 1 and not salvaged:
                    fail("%s: unencrypted copy keeps a data descriptor" % g.filename)
                descriptor = 24 if zip64_sizes(extra) else 16
            else:
                if csize == 0xFFFFFFFF or usize == 0xFFFFFFFF:
                    usize, csize = zip64_sizes(extra)
                if (crc, csize, usize) != (g.CRC, g.compress_size, g.file_size):
                    fail("%s: local header says crc %08x sizes %d/%d" % (g.filename, crc, csize,
                                                                         usize))
            expected_at = data_at + g.compress_size + descriptor
        if got and central_start(raw) != expected_at:
            fail("central directory at %d, entries end at %d" % (central_start(raw),
                                                                  expected_at))
        theirs = bsdtar_files(copy, password)
        if theirs is not None:
            for w in want:
                if w.is_dir() or (w.flag_bits & 1 and not password):
                    continue
                data = a.read(w, pwd=password)
                if all(theirs.get(os.path.normpath(n)) != data for n in bsdtar_names(w)):
                    fail("bsdtar: %s differs" % w.filename)
    print("same")


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def plain_archive(path, entries, comment=b""):
    with zipfile.ZipFile(path, "w") as z:
        for name, data, method in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 3, 9, 10, 11, 12))
            info.compress_type = method
            info.external_attr = 0o100644 << 16
            info.comment = b"comment of " + name.encode()
            z.writestr(info, data)
        z.comment = comment
    with open(path, "rb") as f:
        return f.read()


def damaged(out):
    os.makedirs(out, exist_ok=True)
    text = b"".join(b"line %d of a text that deflates well\n" % i for i in range(400))
    noise = bytes((i * 7919 + 13) % 251 for i in range(3000))
    base = [("a.txt", text, zipfile.ZIP_DEFLATED), ("dir/b.bin", noise, zipfile.ZIP_STORED),
            ("c.txt", b"small\n", zipfile.ZIP_DEFLATED), ("d.txt", b"", zipfile.ZIP_STORED)]

    # The central directory and end record cut off.
    whole = plain_archive(os.path.join(out, "cut_cd.orig.zip"), base, b"the comment")
    write(os.path.join(out, "cut_cd.zip"), whole[:central_start(whole)])

    # An intact central directory, but the second entry's local header
    # signature is destroyed.
    broken = bytearray(whole)
    with zipfile.ZipFile(io.BytesIO(whole)) as z:
        at = z.getinfo("dir/b.bin").header_offset
    broken[at:at + 4] = b"PK\x03\x09"
    write(os.path.join(out, "bad_local.orig.zip"), whole)
    write(os.path.join(out, "bad_local.zip"), bytes(broken))

    # Garbage after the end record.
    write(os.path.join(out, "garbage.orig.zip"), whole)
    write(os.path.join(out, "garbage.zip"), whole + b"PK\x09\x09 garbage" + noise[:500])

    # An entry whose data was cut short, then whole entries: its header
    # claims more bytes than the rest of the archive holds.
    big = bytes((i * 31 + 7) % 256 for i in range(200000))
    entries = [("first.txt", b"first\n", zipfile.ZIP_STORED),
               ("big.bin", big, zipfile.ZIP_STORED)] + base
    whole = plain_archive(os.path.join(out, "truncated.orig.zip"), entries)
    with zipfile.ZipFile(io.BytesIO(whole)) as z:
        info = z.getinfo("big.bin")
        _, _, data_at = local_record(whole, info)
    write(os.path.join(out, "truncated.zip"), whole[:data_at + 1000] +
          whole[data_at + info.compress_size:])

    # Zip64 and Unicode entries mixed: Zip64 local fields (seekable output)
    # and Zip64 data descriptors (forward-only output), UTF-8 names.
    mixed = [("caf\u00e9.txt", text, zipfile.ZIP_DEFLATED),
             ("plain.bin", noise, zipfile.ZIP_STORED),
             ("\u65e5\u672c/\u8a9e.txt", b"unicode folder\n", zipfile.ZIP_DEFLATED)]
    for name, forward in (("zip64_seek", False), ("zip64_stream", True)):
        path = os.path.join(out, name + ".orig.zip")
        with open(path, "wb") as raw:
            target = ForwardOnly(raw) if forward else raw
            with zipfile.ZipFile(target, "w") as z:
                for entry, data, method in mixed:
                    info = zipfile.ZipInfo(entry, date_time=(2020, 1, 2, 3, 4, 6))
                    info.compress_type = method
                    with z.open(info, "w", force_zip64=True) as f:
                        f.write(data)
        with open(path, "rb") as f:
            whole = f.read()
        write(os.path.join(out, name + ".zip"), whole[:central_start(whole)] + b"\0" * 40)

    # Descriptor entries whose central directory is gone, one of them
    # damaged: its descriptor signature is destroyed.
    path = os.path.join(out, "lost_descriptor.orig.zip")
    with open(path, "wb") as raw:
        with zipfile.ZipFile(ForwardOnly(raw), "w") as z:
            for name, data, method in base:
                info = zipfile.ZipInfo(name, date_time=(2019, 5, 6, 7, 8, 10))
                info.compress_type = method
                z.writestr(info, data)
    with open(path, "rb") as f:
        whole = f.read()
    with zipfile.ZipFile(io.BytesIO(whole)) as z:
        info = z.getinfo("a.txt")
        _, _, data_at = local_record(whole, info)
    broken = bytearray(whole[:central_start(whole)])
    descriptor_at = data_at + info.compress_size
    assert broken[descriptor_at:descriptor_at + 4] == b"PK\x07\x08"
    broken[descriptor_at:descriptor_at + 4] = b"XX\x07\x08"
    write(os.path.join(out, "lost_descriptor.zip"), bytes(broken))

    # A stray local header signature with an empty name between two
    # entries, and an end record whose disk numbers no archive can have.
    whole = plain_archive(os.path.join(out, "stray.orig.zip"), base)
    with zipfile.ZipFile(io.BytesIO(whole)) as z:
        at = z.getinfo("c.txt").header_offset
    stray = b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, 0, 0, 0, 0, 0, 0, 0, 0, 0)
    broken = bytearray(whole[:at] + stray + whole[at:])
    end = broken.rfind(b"PK\x05\x06")
    broken[end + 4:end + 8] = struct.pack("<HH", 0, 7)
    write(os.path.join(out, "stray.zip"), bytes(broken))

    # A Unicode Path field in the central header only: the local header
    # holds another field of the same length there.
    import zlib
    field = struct.pack("<HHBI", 0x7075, 5 + len("caf\u00e9.txt".encode()), 1,
                        zlib.crc32(b"cafe.txt")) + "caf\u00e9.txt".encode()
    path = os.path.join(out, "unicode_central.orig.zip")
    with zipfile.ZipFile(path, "w") as z:
        info = zipfile.ZipInfo("cafe.txt", date_time=(2024, 3, 9, 10, 11, 12))
        info.extra = field
        z.writestr(info, b"unicode only in the directory\n")
        z.writestr(zipfile.ZipInfo("after.txt", date_time=(2024, 3, 9, 10, 11, 12)), b"after\n")
    with open(path, "rb") as f:
        broken = bytearray(f.read())
    at = broken.find(field)
    broken[at:at + 2] = struct.pack("<H", 0x9999)
    write(os.path.join(out, "unicode_central.zip"), bytes(broken))

    # A split set: the spanning marker, then the entries, the last one
    # crossing into the second part; the central directory and end record
    # in the last part, which says three parts.
    whole = plain_archive(os.path.join(out, "split.orig.zip"), base)
    cd = central_start(whole)
    body = b"PK\x07\x08" + whole[:cd]
    cut = len(body) - 200
    end = whole.rfind(b"PK\x05\x06")
    tail = bytearray(whole[cd:])
    tail[end - cd + 4:end - cd + 8] = struct.pack("<HH", 2, 2)
    os.makedirs(os.path.join(out, "split"), exist_ok=True)
    write(os.path.join(out, "split", "set.z01"), body[:cut])
    write(os.path.join(out, "split", "set.z02"), body[cut:])
    write(os.path.join(out, "split", "set.zip"), bytes(tail))


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "compare":
        words = sys.argv[2:]
        salvaged = words[0] == "--salvaged"
        if salvaged:
            words = words[1:]
        password = None
        if words[0] == "--password":
            password = words[1].encode()
            words = words[2:]
        compare(words[0], words[1], words[2:], salvaged, password)
    elif len(sys.argv) == 3 and sys.argv[1] == "list":
        source = io.BytesIO(sys.stdin.buffer.read()) if sys.argv[2] == "-" else sys.argv[2]
        with zipfile.ZipFile(source) as z:
            out = b"".join(i.filename.encode() + b"|" + z.read(i) + b"|" for i in z.infolist())
        sys.stdout.buffer.write(out + b"\n")
    elif len(sys.argv) == 3 and sys.argv[1] == "damaged":
        damaged(sys.argv[2])
        # Written last: the test programs run by hand make the folder again
        # when this stamp is missing or older than this script.
        open(os.path.join(sys.argv[2], ".made"), "wb").close()
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
