#!/usr/bin/env python3
"""Interoperability of the archiver's command with other ZIP readers and
writers.

Every kind of archive that kestrove-zip writes (one row of KINDS each) is
made from one small tree of files, then read back by Python's zipfile, by
bsdtar and, where zvfs can mount it (no Zip64 records, no parts, stored or
deflated, no password or the built-in one), by zvfs through
zvfs_cross_check.  Each reader must
find exactly the expected names, directories and bytes.

Then archives written by Python's zipfile and by bsdtar are updated by the
archiver (an entry updated, with nothing to warn of, one added, one deleted,
some copied with -U --out) and read back by the program that wrote them.

Usage: archiver_matrix_test.py --zip PATH --checker PATH [--only NAME]
Exit status 0 on success, 1 on a failed check, 77 when bsdtar is missing.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

SKIP = 77

# The user's password for -P, and the build's built-in one for -e.
USER_PASSWORD = "matrix-Pw1"
BUILTIN_PASSWORD = os.environ.get("KESTROVE_ARCHIVE_PASSWORD", "")


def make_tree(root, unicode_names=False):
    """Writes the source tree; returns {name: bytes} of its files and the
    set of its directories (names end in "/")."""
    rng = random.Random(14)
    text = "".join("line %d of a text file that compresses well\n" % i
                   for i in range(3000)).encode()
    files = {
        "notes.txt": text,
        "data/random.bin": bytes(rng.getrandbits(8) for _ in range(150000)),
        "data/deep/small.txt": b"a short text\n",
        "data/empty.txt": b"",
    }
    if unicode_names:
        files["caf\u00e9/\u65e5\u672c\u8a9e.txt"] = "na\u00efve text\n".encode() * 50
        files["\u00fcber.txt"] = b"umlaut\n"
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    dirs = set()
    for name in files:
        parts = name.split("/")[:-1]
        for i in range(len(parts)):
            dirs.add("/".join(parts[:i + 1]) + "/")
    return files, dirs


def to_crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


# One row per kind of archive:
#   name, archiver arguments before the archive, stdin text, flags:
#     zvfs      zvfs can mount it
#     password  the password readers need (None: none)
#     comments  (archive comment, entry comment of the first entry)
#     pipe      the archive is written to a pipe ("-")
#     split     the archive is a split set, joined with -s 0 --out
#     unicode   the tree holds non-ASCII names
#     convert   a function applied to text files' bytes (-l, -ll)
KINDS = [
    ("stored", ["-0"], None, dict(zvfs=True)),
    ("deflated-1", ["-1"], None, dict(zvfs=True)),
    ("deflated-6", ["-6"], None, dict(zvfs=True)),
    ("deflated-9", ["-9"], None, dict(zvfs=True)),
    ("encrypted-P", ["-P", USER_PASSWORD], None, dict(password=USER_PASSWORD)),
    ("encrypted-e", ["-e"], None, dict(zvfs=True, password=BUILTIN_PASSWORD)),
    ("zip64-forced", ["-fz"], None, dict()),
    ("split", ["-s", "64k"], None, dict(split=True)),
    ("pipe", [], None, dict(zvfs=True, pipe=True)),
    ("unicode", [], None, dict(zvfs=True, unicode=True)),
    # -c asks one line per entry (the first gets one, the rest none), then
    # -z asks the archive's comment, ended by a line ".".
    ("comments", ["-c", "-z"], "first entry's comment\n{blank}the archive's comment\n.\n",
     dict(zvfs=True, comments=(b"the archive's comment", b"first entry's comment"))),
    ("lf-to-crlf", ["-l"], None, dict(zvfs=True, convert=to_crlf)),
    ("crlf-to-lf", ["-ll"], None, dict(zvfs=True, convert="crlf-source")),
]


def is_text(name):
    return name.endswith(".txt")


def run(args, cwd=None, stdin=None, stdout=None):
    return subprocess.run(args, cwd=cwd, input=stdin, stdout=stdout or subprocess.PIPE,
                          stderr=subprocess.PIPE)


def check_zipfile(archive, files, dirs, password, comments):
    failures = []
    with zipfile.ZipFile(archive) as z:
        names = z.namelist()
        if sorted(names) != sorted(list(files) + list(dirs)):
            return ["zipfile: names %s" % sorted(names)]
        if len(names) != len(set(names)):
            failures.append("zipfile: a name appears twice")
        for name, data in files.items():
            got = z.read(name, pwd=password.encode() if password else None)
            if got != data:
                failures.append("zipfile: %s: %d bytes, expected %d"
                                % (name, len(got), len(data)))
        if comments:
            if z.comment != comments[0]:
                failures.append("zipfile: archive comment %r" % z.comment)
            first = z.infolist()[0]
            if first.comment != comments[1]:
                failures.append("zipfile: %s: comment %r" % (first.filename, first.comment))
    return failures


def check_bsdtar(archive, files, dirs, password, workdir, stream=False):
    out = os.path.join(workdir, "bsdtar-out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    args = ["bsdtar", "-x", "-C", out]
    if password:
        args += ["--passphrase", password]
    if stream:
        with open(archive, "rb") as f:
            done = subprocess.run(args + ["-f", "-"], stdin=f, capture_output=True)
    else:
        done = run(args + ["-f", archive])
    if done.returncode != 0:
        return ["bsdtar: %s" % done.stderr.decode(errors="replace")[:500]]
    failures = []
    for name, data in files.items():
        path = os.path.join(out, name)
        if not os.path.isfile(path):
            failures.append("bsdtar: no %s" % name)
        elif open(path, "rb").read() != data:
            failures.append("bsdtar: %s differs" % name)
    for name in dirs:
        if not os.path.isdir(os.path.join(out, name)):
            failures.append("bsdtar: no folder %s" % name)
    listed = run(["bsdtar", "-tf", archive] + (["--passphrase", password] if password else []))
    names = listed.stdout.decode("utf-8", errors="replace").splitlines()
    if sorted(names) != sorted(list(files) + list(dirs)):
        failures.append("bsdtar: lists %s" % sorted(names))
    return failures


def check_zvfs(checker, archive, files, dirs, workdir):
    root = os.path.join(workdir, "zvfs-expected")
    shutil.rmtree(root, ignore_errors=True)
    manifest = os.path.join(workdir, "zvfs-manifest")
    with open(manifest, "w", encoding="utf-8") as f:
        for name in sorted(dirs):
            f.write("dir\t%s\n" % name.rstrip("/"))
        for name, data in sorted(files.items()):
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as g:
                g.write(data)
            f.write("file\t%s\n" % name)
    done = run([checker, "verify", archive, root, manifest])
    if done.returncode != 0:
        return ["zvfs: " + done.stdout.decode(errors="replace")[:1500]]
    return []


def check_kind(zip_tool, checker, row, workdir):
    name, options, stdin, flags = row
    src = os.path.join(workdir, "src")
    files, dirs = make_tree(src, flags.get("unicode", False))
    convert = flags.get("convert")
    if convert == "crlf-source":
        # The source's text files have CR LF line ends; -ll gives LF.
        for n in files:
            if is_text(n):
                with open(os.path.join(src, n), "wb") as f:
                    f.write(to_crlf(files[n]))
    elif convert:
        files = {n: convert(d) if is_text(n) else d for n, d in files.items()}
    top = sorted(os.listdir(src))
    archive = os.path.join(workdir, "out.zip")
    if flags.get("pipe"):
        with open(archive, "wb") as f:
            writer = subprocess.Popen([zip_tool, "-r", "-q"] + options + ["-"] + top,
                                      cwd=src, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            cat = subprocess.Popen(["cat"], stdin=writer.stdout, stdout=f)
            writer.stdout.close()
            err = writer.stderr.read()
            if writer.wait() != 0 or cat.wait() != 0:
                return ["archiver: %s" % err.decode(errors="replace")]
    else:
        if stdin:
            stdin = stdin.replace("{blank}", "\n" * (len(files) + len(dirs) - 1))
        done = run([zip_tool, "-r", "-q"] + options + [archive] + top, cwd=src,
                   stdin=stdin.encode() if stdin else b"")
        if done.returncode != 0:
            return ["archiver: status %d: %s" % (done.returncode,
                                                 done.stderr.decode(errors="replace"))]
    failures = []
    read = archive
    if flags.get("split"):
        parts = [p for p in os.listdir(workdir) if p.startswith("out.z") and p != "out.zip"]
        if len(parts) < 2:
            failures.append("split: only %d parts beside the last" % len(parts))
        read = os.path.join(workdir, "joined.zip")
        done = run([zip_tool, "-q", "-s", "0", archive, "--out", read])
        if done.returncode != 0:
            return failures + ["join: %s" % done.stderr.decode(errors="replace")]
    password = flags.get("password")
    failures += check_zipfile(read, files, dirs, password, flags.get("comments"))
    failures += check_bsdtar(read, files, dirs, password, workdir)
    if flags.get("pipe"):
        failures += check_bsdtar(read, files, dirs, password, workdir, stream=True)
    if flags.get("zvfs") and checker:
        failures += check_zvfs(checker, read, files, dirs, workdir)
    return failures


def check_updates(zip_tool, workdir):
    """Archives of Python's zipfile and of bsdtar, updated by the archiver,
    read back by their writers."""
    failures = []
    src = os.path.join(workdir, "src")
    files, dirs = make_tree(src)
    added = os.path.join(workdir, "added.txt")
    with open(added, "wb") as f:
        f.write(b"added by the archiver\n" * 100)
    for writer in ("zipfile", "bsdtar"):
        archive = os.path.join(workdir, "%s.zip" % writer)
        if writer == "zipfile":
            with zipfile.ZipFile(archive, "w") as z:
                for n in sorted(files):
                    z.write(os.path.join(src, n), n, compress_type=zipfile.ZIP_STORED
                            if n.endswith(".bin") else zipfile.ZIP_DEFLATED)
        else:
            done = run(["bsdtar", "--format", "zip", "-cf", archive] + sorted(files), cwd=src)
            if done.returncode != 0:
                failures.append("bsdtar could not write: %s" % done.stderr.decode())
                continue
        # The update, first, takes a newer notes.txt: bsdtar's entries carry
        # data descriptors (until a copy drops them), which the comparison
        # of the entry's local header must read.
        newer = os.path.join(workdir, "newer-%s" % writer)
        os.makedirs(newer, exist_ok=True)
        with open(os.path.join(newer, "notes.txt"), "wb") as f:
            f.write(b"notes, rewritten\n" * 50)
        later = os.stat(os.path.join(src, "notes.txt")).st_mtime + 3600
        os.utime(os.path.join(newer, "notes.txt"), (later, later))
        steps = [
            ("update", [zip_tool, "-u", archive, "notes.txt"]),
            ("add", [zip_tool, "-q", "-j", archive, added]),
            ("delete", [zip_tool, "-q", "-d", archive, "data/deep/small.txt"]),
            ("copy", [zip_tool, "-q", "-U", archive, "notes.txt", "added.txt",
                      "--out", archive + ".copy"]),
        ]
        expected = dict(files)
        for step, args in steps:
            done = run(args, cwd=newer if step == "update" else None)
            if done.returncode != 0:
                failures.append("%s %s: %s" % (writer, step, done.stderr.decode(errors="replace")))
                break
            if step == "add":
                expected["added.txt"] = open(added, "rb").read()
            elif step == "update":
                expected["notes.txt"] = b"notes, rewritten\n" * 50
                lines = done.stdout.decode(errors="replace").splitlines()
                if len(lines) != 1 or not lines[0].startswith("updating: notes.txt ("):
                    failures.append("%s update: %r" % (writer, lines))
            elif step == "delete":
                del expected["data/deep/small.txt"]
            read = archive
            if step == "copy":
                read = archive + ".copy"
                expected = {n: expected[n] for n in ("notes.txt", "added.txt")}
            # The writer reads it back: zipfile every entry; bsdtar extracts.
            if writer == "zipfile":
                with zipfile.ZipFile(read) as z:
                    got = {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
                    if z.testzip() is not None:
                        failures.append("zipfile %s: a bad CRC" % step)
            else:
                out = os.path.join(workdir, "bsdtar-update")
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                done = run(["bsdtar", "-xf", read, "-C", out])
                if done.returncode != 0:
                    failures.append("bsdtar %s: %s" % (step, done.stderr.decode()))
                    continue
                got = {}
                for root, _d, fs in os.walk(out):
                    for f in fs:
                        p = os.path.join(root, f)
                        got[os.path.relpath(p, out).replace(os.sep, "/")] = open(p, "rb").read()
            if got != expected:
                failures.append("%s after %s: %s, expected %s"
                                % (writer, step, sorted(got), sorted(expected)))
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", required=True)
    parser.add_argument("--checker")
    parser.add_argument("--only")
    args = parser.parse_args()
    args.zip = os.path.abspath(args.zip)
    if shutil.which("bsdtar") is None:
        print("bsdtar is not installed")
        return SKIP
    if len(BUILTIN_PASSWORD) != 12:
        print("KESTROVE_ARCHIVE_PASSWORD must hold the build's 12-character archive password")
        return 1
    failures = []
    rows = [r for r in KINDS if args.only in (None, r[0])]
    for row in rows:
        with tempfile.TemporaryDirectory() as workdir:
            for f in check_kind(args.zip, args.checker, row, workdir):
                failures.append("%s: %s" % (row[0], f))
    if args.only in (None, "updates"):
        with tempfile.TemporaryDirectory() as workdir:
            for f in check_updates(args.zip, workdir):
                failures.append("updates: %s" % f)
    for f in failures:
        print("FAILED:", f)
    print("%d kinds, %d failures" % (len(rows), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
