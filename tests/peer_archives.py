#!/usr/bin/env python3
"""Archives written by other tools, and their view of an archive.

  peer_archives.py make OUTPUT-DIR
      writes py_plain.zip (zipfile, deflated and stored, comments),
      py_descriptors.zip (zipfile writing to a stream that cannot seek back,
      so every entry has a data descriptor), py_zip64.zip (zipfile with
      force_zip64 on every entry) and, when bsdtar is installed,
      bsdtar.zip (bsdtar's zip format from a small directory tree).

  peer_archives.py view ARCHIVE
      prints zipfile's view of each entry, one line each, in the form the
      archive-reader tests print their own:
      E|name|made-by|needed|flags|method|dos-time|crc|csize|usize|offset|
        disk|internal|external|central-extra|comment   (bytes as hex)
      then "C|archive comment".
"""

import io
import os
import shutil
import subprocess
import sys
import zipfile


class ForwardOnly(io.RawIOBase):
    """A stream that can be written and told but not sought."""

    def __init__(self, target):
        self.target = target

    def writable(self):
        return True

    def write(self, b):
        return self.target.write(b)

    def tell(self):
        return self.target.tell()

    def seekable(self):
        return False

    def flush(self):
        self.target.flush()


CONTENT = [
    ("readme.txt", b"A small text file.\n" * 20, zipfile.ZIP_DEFLATED),
    ("data/stored.bin", bytes(range(256)), zipfile.ZIP_STORED),
    ("data/empty.txt", b"", zipfile.ZIP_DEFLATED),
    ("caf\u00e9/na\u00efve.txt", b"non-ASCII name\n", zipfile.ZIP_DEFLATED),
]


def make(out):
    os.makedirs(out, exist_ok=True)
    with zipfile.ZipFile(os.path.join(out, "py_plain.zip"), "w") as z:
        for name, data, method in CONTENT:
            info = zipfile.ZipInfo(name, date_time=(2023, 11, 5, 8, 30, 12))
            info.compress_type = method
            info.comment = b"about " + name.encode()
            info.external_attr = 0o100640 << 16
            z.writestr(info, data)
        z.writestr(zipfile.ZipInfo("data/"), b"")
        z.comment = b"archive comment"
    with open(os.path.join(out, "py_descriptors.zip"), "wb") as raw:
        with zipfile.ZipFile(ForwardOnly(raw), "w") as z:
            for name, data, method in CONTENT:
                info = zipfile.ZipInfo(name, date_time=(2022, 2, 28, 23, 59, 58))
                info.compress_type = method
                z.writestr(info, data)
    with zipfile.ZipFile(os.path.join(out, "py_zip64.zip"), "w") as z:
        for name, data, method in CONTENT:
            info = zipfile.ZipInfo(name, date_time=(2021, 7, 1, 0, 0, 0))
            info.compress_type = method
            with z.open(info, "w", force_zip64=True) as f:
                f.write(data)
    if shutil.which("bsdtar"):
        tree = os.path.join(out, "bsdtar-tree")
        os.makedirs(os.path.join(tree, "sub"), exist_ok=True)
        with open(os.path.join(tree, "top.txt"), "wb") as f:
            f.write(b"top level\n" * 50)
        with open(os.path.join(tree, "sub", "inner.txt"), "wb") as f:
            f.write(b"inner\n")
        for path in (os.path.join(tree, "top.txt"), os.path.join(tree, "sub", "inner.txt"),
                     os.path.join(tree, "sub"), tree):
            os.utime(path, (1600000000, 1600000000))
        subprocess.run(["bsdtar", "--format", "zip", "-cf",
                        os.path.abspath(os.path.join(out, "bsdtar.zip")), "."],
                       cwd=tree, check=True)


def dos_time(date_time):
    y, mo, d, h, mi, s = date_time
    return ((y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5 | s // 2)


def view(path):
    with zipfile.ZipFile(path) as z:
        for i in z.infolist():
            encoding = "utf-8" if i.flag_bits & 0x800 else "cp437"
            fields = [
                i.orig_filename.encode(encoding).hex(),
                "%d" % (i.create_system << 8 | i.create_version),
                "%d" % i.extract_version,
                "%d" % i.flag_bits,
                "%d" % i.compress_type,
                "%08x" % dos_time(i.date_time),
                "%08x" % i.CRC,
                "%d" % i.compress_size,
                "%d" % i.file_size,
                "%d" % i.header_offset,
                "%d" % i.volume,
                "%d" % i.internal_attr,
                "%d" % i.external_attr,
                i.extra.hex(),
                i.comment.hex(),
            ]
            print("E|" + "|".join(fields))
        print("C|" + z.comment.hex())


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
        # Written last: the test programs run by hand make the folder again
        # when this stamp is missing or older than this script.
        open(os.path.join(sys.argv[2], ".made"), "wb").close()
    elif len(sys.argv) == 3 and sys.argv[1] == "view":
        view(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
