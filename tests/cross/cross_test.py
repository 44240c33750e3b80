#!/usr/bin/env python3
"""Cross-checks of zvfs with two independent ZIP implementations.

Each scenario builds a tree of files, makes an archive of it with Python's
zipfile (to a file, or to a pipe, which cannot be repositioned), with
bsdtar or with the tests' own ZIP writer, and has the C++ checker
(zvfs_cross_check) mount it through zvfs and compare every entry with the
files byte for byte.  The other way round, archives that the tests' writer
encrypts with the cipher primitives are decrypted by Python's zipfile under
the built-in archive password.

zvfs reads every entry with the sizes and the CRC-32 of its central header,
so every entry must read back byte-exact whatever its local header holds.
The local headers' forms are counted and shown:

  * real sizes in the local header;
  * sizes in a data descriptor behind the data, zeros in the local header
    (Python's zipfile writing to a pipe);
  * a zero compressed size and the real uncompressed size in the local
    header: bsdtar 3.6 writes each deflated entry so (flag bit 3), also to
    a seekable file, and stored entries with their real sizes.

The scenario bsdtar-deflated-patched copies the sizes from the central
directory into the local headers and must read back the same.

Usage: cross_test.py --checker PATH --scenario NAME [--keep DIR]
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

SKIP = 77

# The tree every scenario archives: relative path -> content (None for an
# empty directory).
def make_tree():
    rng = random.Random(1234)
    text = "".join("line %d of the larger file\n" % i for i in range(90000)).encode()
    big = rng.randbytes(1 << 20) + text + rng.randbytes(1 << 19)
    return {
        "top.txt": b"hello from the top\n",
        "empty.txt": b"",
        "big.bin": big,
        "bytes.bin": bytes(range(256)) * 16,
        "dir/other.tcl": b"puts {a script}\n" * 50,
        "dir/sub/deep.txt": b"deep inside\n",
        "with space.txt": b"a name with a blank\n",
        "\u00fcn\u00efc\u00f6d\u00e9.txt": "non-ASCII name\n".encode(),
        "emptydir": None,
    }


def write_tree(root, tree):
    for name, content in tree.items():
        path = os.path.join(root, name)
        if content is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


def zip_with_python(archive, root, tree, compression):
    with zipfile.ZipFile(archive, "w", compression) as z:
        dirs = set()
        for name in tree:
            parts = name.split("/")
            for i in range(1, len(parts) + (1 if tree[name] is None else 0)):
                dirs.add("/".join(parts[:i]))
        for d in sorted(dirs):
            z.write(os.path.join(root, d), d + "/")
        for name, content in tree.items():
            if content is not None:
                z.write(os.path.join(root, name), name)


def zip_to_pipe_with_python(archive, root, tree, compression):
    """zipfile writing into a pipe (cat copies it into the archive file):
    every entry gets its sizes in a data descriptor."""
    with open(archive, "wb") as out:
        cat = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=out)
        zip_with_python(cat.stdin, root, tree, compression)
        cat.stdin.close()
        if cat.wait() != 0:
            raise AssertionError("cat failed")


def zip_with_bsdtar(archive, root, tree, password, store):
    options = "zip:encryption=zipcrypt"
    if store:
        options += ",zip:compression=store"
    top = sorted({name.split("/")[0] for name in tree})
    env = dict(os.environ, LC_ALL="C.UTF-8")
    subprocess.run(["bsdtar", "--format", "zip", "--options", options,
                    "--passphrase", password, "-C", root, "-cf", archive] + top,
                   check=True, env=env)


def local_header(data, offset):
    """The fields of the local header at offset: flags, method, sizes."""
    (sig, _version, flags, method, _time, _date, _crc, csize, usize,
     _nlen, _elen) = struct.unpack_from("<IHHHHHIIIHH", data, offset)
    if sig != 0x04034B50:
        raise AssertionError("no local header at %d" % offset)
    return flags, method, csize, usize


def local_forms(archive):
    """How many files have each form of local header; empty files, whose
    sizes are zeros in every form, are counted apart."""
    data = open(archive, "rb").read()
    forms = {}
    with zipfile.ZipFile(archive) as z:
        for info in z.infolist():
            if info.filename.endswith("/"):
                continue
            flags, _method, csize, usize = local_header(data, info.header_offset)
            if info.file_size == 0:
                form = "empty"
            elif usize == 0 and csize == 0 and flags & 0x8:
                form = "sizes in a descriptor"
            elif usize == info.file_size and csize == info.compress_size:
                form = "real sizes"
            elif csize == 0 and usize == info.file_size:
                form = "no compressed size"
            else:
                form = "other sizes"
            forms[form] = forms.get(form, 0) + 1
    print("%s: %s" % (os.path.basename(archive),
                      ", ".join("%d %s" % (n, k) for k, n in sorted(forms.items()))))
    return forms


def manifest_of(archive):
    """The expectation for each entry: every file reads back byte-exact."""
    local_forms(archive)
    lines = []
    with zipfile.ZipFile(archive) as z:
        for info in z.infolist():
            if info.filename.endswith("/"):
                lines.append(("dir", info.filename.rstrip("/")))
            else:
                lines.append(("file", info.filename))
    return lines


def patch_local_sizes(archive):
    """Copies CRC and sizes from the central directory into the local headers."""
    data = bytearray(open(archive, "rb").read())
    with zipfile.ZipFile(archive) as z:
        for info in z.infolist():
            struct.pack_into("<III", data, info.header_offset + 14,
                             info.CRC, info.compress_size, info.file_size)
    with open(archive, "wb") as f:
        f.write(data)


def check_with_python(archive, tree, password, prefix=""):
    """Python's zipfile reads every file of the tree back (and checks CRCs)."""
    with zipfile.ZipFile(archive) as z:
        for name, content in tree.items():
            if content is None:
                continue
            got = z.read(prefix + name, pwd=password.encode())
            if got != content:
                raise AssertionError("zipfile reads %s%s differently" % (prefix, name))


def verify(checker, archive, root, lines, workdir):
    manifest = os.path.join(workdir, "manifest")
    with open(manifest, "w", encoding="utf-8") as f:
        for kind, name in lines:
            f.write("%s\t%s\n" % (kind, name))
    result = subprocess.run([checker, "verify", archive, root, manifest])
    return result.returncode == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--checker", required=True)
    parser.add_argument("--scenario", required=True,
                        choices=["python-stored", "python-deflated", "python-pipe-stored",
                                 "python-pipe-deflated", "bsdtar-stored", "bsdtar-deflated",
                                 "bsdtar-deflated-patched", "writer-to-python"])
    parser.add_argument("--keep")
    args = parser.parse_args()

    password = os.environ.get("KESTROVE_ARCHIVE_PASSWORD")
    if not password or len(password) != 12:
        print("KESTROVE_ARCHIVE_PASSWORD must hold the build's 12-character archive password")
        return 1
    if args.scenario.startswith("bsdtar") and shutil.which("bsdtar") is None:
        print("bsdtar is not installed")
        return SKIP

    workdir = args.keep or tempfile.mkdtemp(prefix="zvfs-cross-")
    try:
        root = os.path.join(workdir, "tree")
        tree = make_tree()
        write_tree(root, tree)
        archive = os.path.join(workdir, "archive.zip")
        scenario = args.scenario

        if scenario.startswith("python-pipe"):
            compression = zipfile.ZIP_STORED if scenario.endswith("stored") else zipfile.ZIP_DEFLATED
            zip_to_pipe_with_python(archive, root, tree, compression)
            forms = local_forms(archive)
            if set(forms) - {"empty"} != {"sizes in a descriptor"}:
                print("FAIL: zipfile wrote local sizes into the pipe: %s" % forms)
                return 1
        elif scenario.startswith("python"):
            compression = zipfile.ZIP_STORED if scenario == "python-stored" else zipfile.ZIP_DEFLATED
            zip_with_python(archive, root, tree, compression)
        elif scenario.startswith("bsdtar"):
            zip_with_bsdtar(archive, root, tree, password, store=scenario == "bsdtar-stored")
            check_with_python(archive, tree, password)
            if scenario == "bsdtar-deflated-patched":
                patch_local_sizes(archive)
        else:
            subprocess.run([args.checker, "write", archive, root], check=True)
            check_with_python(archive, tree, password, "stored/")
            check_with_python(archive, tree, password, "deflated/")
            with zipfile.ZipFile(archive) as z:
                for info in z.infolist():
                    if not info.flag_bits & 1:
                        raise AssertionError("%s is not encrypted" % info.filename)
            print("zipfile decrypted every entry the writer encrypted")
            root_both = os.path.join(workdir, "both")
            for prefix in ("stored", "deflated"):
                shutil.copytree(root, os.path.join(root_both, prefix))
            root = root_both

        lines = manifest_of(archive)
        if scenario in ("python-stored", "python-deflated", "bsdtar-stored",
                        "bsdtar-deflated-patched", "writer-to-python"):
            forms = local_forms(archive)
            if set(forms) - {"real sizes", "empty"}:
                print("FAIL: entries without real local sizes: %s" % sorted(forms))
                return 1
        return 0 if verify(args.checker, archive, root, lines, workdir) else 1
    finally:
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
