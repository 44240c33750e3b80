#!/usr/bin/env python3
"""Cross-checks of the archiver's compressor with other readers.

The writer (archiver_compress_writer) runs zip command lines whose files it
adds with the archiver's compressor: stored, deflated, small inputs stored
instead, forced data descriptors, an output that cannot be rewritten
(standard output into a pipe), standard input as a pipe, -l and -ll, and
encryption under a -P password and under the built-in password (-e, the
build setting KESTROVE_ARCHIVE_PASSWORD).  Each archive is then read back:

  zipfile  Python's zipfile reads (and CRC-checks) every entry, with the
           password where the entry is encrypted;
  bsdtar   bsdtar extracts every archive, with --passphrase where needed,
           and the files are compared;
  zvfs     the entries that zvfs can mount (rewritten local headers,
           unencrypted or under the built-in password) are assembled into
           one archive, which zvfs_cross_check mounts and reads back.

Usage: compress_cross_test.py --writer PATH --checker PATH --reader NAME
Exit status 0 on success, 1 on a failed check, 77 when bsdtar is missing.
"""

import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cross_test  # noqa: E402  (manifest_of, local_forms, verify)

SKIP = 77


def unix_text(n):
    out = []
    size = 0
    i = 0
    while size < n:
        line = "line %d of a Unix text file\n" % i
        out.append(line)
        size += len(line)
        i += 1
    return "".join(out).encode()[:n]


def make_files():
    rng = random.Random(99)
    # A CR LF whose CR ends the first 16 KiB block of -ll (16,383 bytes
    # are read per block) and whose LF opens the next.
    crlf = b"x" * 16382 + b"\r\n" + b"a line\r\n" * 3000 + b"lone\rcr\r\n"
    return {
        "text.txt": unix_text(100000),
        "unix70.txt": unix_text(70 * 1024),
        "crlf.txt": crlf,
        "noise.bin": rng.randbytes(100),
        "random.bin": rng.randbytes(300000),
        "empty.txt": b"",
        "mixed.bin": b"\0" + unix_text(30000),
        "data.zip": unix_text(5000),
        "dir/inner.txt": b"inside a directory\n" * 100,
        "dir/": None,
    }


def lf_to_crlf(data):
    return data.replace(b"\n", b"\r\n")


def crlf_to_lf(data):
    return data.replace(b"\r\n", b"\n")


def is_text(data):
    """The compressor's text test on the first block."""
    printable = False
    for b in data:
        if b >= 32:
            printable = True
        elif b <= 6 or 14 <= b <= 25 or b >= 28:
            return False
    return printable


def expected_content(data, mode):
    if mode == "l" and is_text(data[:8192]):
        return lf_to_crlf(data)
    if mode == "ll" and is_text(data[:16383]):
        return crlf_to_lf(data)
    return data


ALL = ["text.txt", "unix70.txt", "noise.bin", "random.bin", "empty.txt", "mixed.bin",
       "data.zip", "dir/", "dir/inner.txt"]


def runs(password):
    """(name, output, options, names, stdin, password, line-end mode)."""
    text = unix_text(200000)
    return [
        ("deflated", "file", [], ALL, None, None, None),
        ("stored", "file", ["-0"], ALL, None, None, None),
        ("level9", "file", ["-9"], ALL, None, None, None),
        ("descriptors", "file", ["-fd"], ALL, None, None, None),
        ("pipe-output", "stdout", [], ALL, None, None, None),
        ("stdin-file", "file", [], ["-"], text, None, None),
        ("stdin-pipe-output", "stdout", [], ["-"], text, None, None),
        ("stdin-stored", "file", ["-0"], ["-"], text, None, None),
        ("crlf-to-lf", "file", ["-ll"], ["crlf.txt", "unix70.txt", "mixed.bin"], None, None, "ll"),
        ("crlf-to-lf-stored", "file", ["-0", "-ll"], ["crlf.txt", "unix70.txt"], None, None, "ll"),
        ("lf-to-crlf", "file", ["-l"], ["text.txt", "unix70.txt", "mixed.bin"], None, None, "l"),
        ("encrypted", "file", ["-P", "pass phrase"], ALL, None, "pass phrase", None),
        ("encrypted-stored", "file", ["-0", "-P", "pw"], ALL, None, "pw", None),
        ("encrypted-descriptors", "file", ["-fd", "-P", "pw"], ALL, None, "pw", None),
        ("encrypted-pipe-output", "stdout", ["-P", "pw"], ALL, None, "pw", None),
        ("encrypted-stdin", "stdout", ["-P", "pw"], ["-"], text, "pw", None),
        ("built-in", "file", ["-e"], ALL, None, password, None),
        ("built-in-stored", "file", ["-0", "-e"], ALL, None, password, None),
    ]


def write_archive(writer, workdir, tree, run, prefix=""):
    name, output, options, names, stdin, _password, _mode = run
    archive = os.path.join(workdir, name + ".zip")
    words = ["zip"] + options + [archive] + [prefix + n if n != "-" else n for n in names]
    result = subprocess.run([writer, output] + words, cwd=tree, input=stdin or b"",
                            capture_output=True)
    if result.returncode != 0:
        raise AssertionError("%s: writer ended with %d: %s" % (name, result.returncode,
                                                               result.stderr.decode()))
    if output == "stdout":
        with open(archive, "wb") as f:
            f.write(result.stdout)
    return archive


def expectations(files, run, prefix=""):
    _name, _output, _options, names, stdin, _password, mode = run
    expected = {}
    for n in names:
        if n == "-":
            expected["-"] = stdin
        elif files[n] is None:
            expected[prefix + n] = None
        else:
            expected[prefix + n] = expected_content(files[n], mode)
    return expected


def check_zipfile(archive, expected, password):
    with zipfile.ZipFile(archive) as z:
        names = z.namelist()
        if sorted(names) != sorted(expected):
            raise AssertionError("%s holds %s" % (archive, names))
        for info in z.infolist():
            if expected[info.filename] is None:
                continue
            pwd = password.encode() if info.flag_bits & 1 else None
            if (info.flag_bits & 1) != (1 if password else 0):
                raise AssertionError("%s: encryption flag %#x" % (info.filename, info.flag_bits))
            got = z.read(info, pwd=pwd)
            if got != expected[info.filename]:
                raise AssertionError("zipfile reads %s in %s differently" %
                                     (info.filename, os.path.basename(archive)))


def check_bsdtar(archive, expected, password, workdir):
    out = os.path.join(workdir, "x-" + os.path.basename(archive))
    os.makedirs(out)
    command = ["bsdtar", "-xf", archive, "-C", out]
    if password:
        command += ["--passphrase", password]
    subprocess.run(command, check=True)
    for name, content in expected.items():
        path = os.path.join(out, name)
        if content is None:
            if not os.path.isdir(path):
                raise AssertionError("bsdtar made no directory %s" % name)
            continue
        with open(path, "rb") as f:
            if f.read() != content:
                raise AssertionError("bsdtar extracts %s from %s differently" %
                                     (name, os.path.basename(archive)))


def assemble(archives, target):
    """One archive holding the entries of all archives, in order."""
    local = b""
    central = b""
    count = 0
    for archive in archives:
        data = open(archive, "rb").read()
        (_sig, _disk, _cd_disk, _this, total, cd_size, cd_offset,
         _comment) = struct.unpack_from("<IHHHHIIH", data, len(data) - 22)
        shift = len(local)
        pos = cd_offset
        for _ in range(total):
            n, e, c = struct.unpack_from("<HHH", data, pos + 28)
            header = bytearray(data[pos:pos + 46 + n + e + c])
            offset, = struct.unpack_from("<I", header, 42)
            struct.pack_into("<I", header, 42, offset + shift)
            central += bytes(header)
            pos += 46 + n + e + c
        local += data[:cd_offset]
        count += total
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(local), 0)
    with open(target, "wb") as f:
        f.write(local + central + end)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--writer", required=True)
    parser.add_argument("--checker", required=True)
    parser.add_argument("--reader", required=True, choices=["zipfile", "bsdtar", "zvfs"])
    parser.add_argument("--keep")
    args = parser.parse_args()

    password = os.environ.get("KESTROVE_ARCHIVE_PASSWORD")
    if not password or len(password) != 12:
        print("KESTROVE_ARCHIVE_PASSWORD must hold the build's 12-character archive password")
        return 1
    if args.reader == "bsdtar" and shutil.which("bsdtar") is None:
        print("bsdtar is not installed")
        return SKIP

    workdir = args.keep or tempfile.mkdtemp(prefix="compress-cross-")
    try:
        tree = os.path.join(workdir, "tree")
        files = make_files()
        for prefix in ("", "plain/", "stored/", "secret/", "enc/", "eol/"):
            for name, content in files.items():
                path = os.path.join(tree, prefix + name)
                if content is None:
                    os.makedirs(path, exist_ok=True)
                    continue
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(content)

        if args.reader in ("zipfile", "bsdtar"):
            for run in runs(password):
                archive = write_archive(args.writer, workdir, tree, run)
                expected = expectations(files, run)
                if args.reader == "zipfile":
                    check_zipfile(archive, expected, run[5])
                else:
                    check_bsdtar(archive, expected, run[5], workdir)
                print("%s: %s reads %d entries" % (run[0], args.reader, len(expected)))
            return 0

        # zvfs: entries it can mount, from three runs, in one archive.
        by_name = {r[0]: r for r in runs(password)}
        parts = [("plain/", by_name["deflated"]), ("stored/", by_name["stored"]),
                 ("secret/", by_name["built-in-stored"]), ("enc/", by_name["built-in"]),
                 ("eol/", by_name["crlf-to-lf"])]
        archives = []
        expected_dir = os.path.join(workdir, "expected")
        for prefix, run in parts:
            archives.append(write_archive(args.writer, workdir, tree, run, prefix))
            for name, content in expectations(files, run, prefix).items():
                path = os.path.join(expected_dir, name)
                if content is None:
                    os.makedirs(path, exist_ok=True)
                    continue
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(content)
        combined = os.path.join(workdir, "combined.zip")
        assemble(archives, combined)
        lines = cross_test.manifest_of(combined)
        forms = cross_test.local_forms(combined)
        if set(forms) - {"real sizes", "empty"}:
            print("FAIL: entries without real local sizes: %s" % sorted(forms))
            return 1
        return 0 if cross_test.verify(args.checker, combined, expected_dir, lines, workdir) else 1
    except AssertionError as failure:
        print("FAIL: %s" % failure)
        return 1
    finally:
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
