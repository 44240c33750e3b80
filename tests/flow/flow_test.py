#!/usr/bin/env python3
"""End-to-end runs of build/kestrove-zip: every mode of the run flow.

Each case runs the archiver as a user would, in a folder of its own whose
files have fixed times, and checks the exact message lines, the exit
status and the archive that results.  Every archive written is read back
by Python's zipfile (names in order, CRC-32s, bytes), by bsdtar (names,
extracted bytes) and, when zvfs can mount it (no Zip64, no parts), by zvfs
through the cross checker.

The faults run the archiver in a child process: an interrupt in the middle
of writing, a file-size limit, an input file that vanishes after the scan,
a read-only folder for the temporary archive, a full file system (a small
tmpfs, mounted when the tests run as root), SIGKILL at each call that
renames, removes or sizes a file, and one call failing once with EIO: the
open of an existing archive, a read of a new file's data, a read of the
damaged archive under -FF, a look (the stat of a named file or of an
entry's file, a folder's listing, the open archive's fstat) and a read of
a comment's answer (injected by strace where it can trace).  Each leaves
the old archive (and an existing --out file) byte-identical or wholly new,
and no temporary file behind (after SIGKILL: at most one).  A failed run
into standard output leaves the bytes that were there before; a failed
look at a name the patterns leave out fails nothing; a read of the archive
interrupted by a signal (EINTR) is made again.

Usage: flow_test.py --zip PATH --checker PATH [unittest arguments, e.g. -k Modes]
"""

import argparse
import os
import re
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

ZIP = None
CHECKER = None

# Fixed file times: 2020-01-01 00:00:00 UTC and later.
T0 = 1577836800


def write(path, data, mtime=T0):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))


def text_bytes(seed, count):
    """Deterministic text that deflate shrinks."""
    return b"".join(b"line %d of %s\n" % (i, seed.encode()) for i in range(count))


def noise(count, seed=7):
    """Deterministic bytes that deflate cannot shrink."""
    out = bytearray()
    x = seed
    while len(out) < count:
        x = (x * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        out += struct.pack("<Q", x)
    return bytes(out[:count])


def run(args, cwd, stdin=None, env_extra=None, **kw):
    env = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")
    if env_extra:
        env.update(env_extra)
    return subprocess.run([ZIP] + args, cwd=cwd, input=stdin, capture_output=True,
                          env=env, timeout=120, **kw)


def zip_messages(result):
    return result.stdout.decode("utf-8", "replace")


def temp_files(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith("zi"))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def mountable(path):
    """Whether zvfs can mount the archive: no Zip64 records."""
    data = read_bytes(path)
    return data.find(b"PK\x06\x06") < 0


TESTER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "drovel_stand_in.sh")


def drovel_env(folder, status):
    """The environment of a run whose tester is the stand-in in folder/bin,
    answering with status."""
    bin_folder = os.path.join(folder, "bin")
    os.makedirs(bin_folder, exist_ok=True)
    if not os.path.exists(os.path.join(bin_folder, "drovel")):
        os.symlink(os.path.abspath(TESTER), os.path.join(bin_folder, "drovel"))
    return {"PATH": bin_folder + os.pathsep + os.environ["PATH"], "DROVEL_STATUS": str(status),
            "DROVEL_RECORD": os.path.join(folder, "record")}


def appending_stdout(path):
    """A descriptor opened as the shell's >> opens it: append mode, offset
    still 0."""
    return os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)


def mount_small_tmpfs(folder, size):
    """Mounts a tmpfs of size on folder (made here); False when not root or
    the mount is refused."""
    os.makedirs(folder, exist_ok=True)
    if os.geteuid() != 0 or shutil.which("mount") is None:
        return False
    return subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder],
                          capture_output=True).returncode == 0


def traced_env():
    """The environment of a run under strace: LeakSanitizer cannot work
    under ptrace, so a sanitizer build leaves leak checks out there."""
    env = dict(os.environ, TZ="UTC")
    options = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (options + ":" if options else "") + "detect_leaks=0"
    return env


def read_trace(path):
    """The system calls strace wrote to path, in order, each as (name, its
    count so far, the call as strace shows it): the count is what
    strace's inject=NAME:when=COUNT stops at, since strace counts the
    calls of each name apart."""
    calls, seen = [], {}
    with open(path) as f:
        for line in f:
            # "PID name(arguments...) = result", or a resumed call.
            words = line.split(None, 1)
            if len(words) < 2 or "(" not in words[1] or words[1].startswith("<..."):
                continue
            name = words[1].split("(", 1)[0]
            seen[name] = seen.get(name, 0) + 1
            calls.append((name, seen[name], words[1]))
    return calls


def strace_works():
    return (shutil.which("strace") is not None and
            subprocess.run(["strace", "-o", "/dev/null", "true"],
                           capture_output=True).returncode == 0)


class FlowCase(unittest.TestCase):
    """A fresh folder per test with a small tree of files."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="flow-")
        os.chmod(self.dir, 0o755)
        self.files = {
            "d/a.txt": b"alpha\n",
            "d/b.txt": text_bytes("b", 200),
            "d/sub/c.bin": noise(3000),
            "e.txt": text_bytes("e", 50),
        }
        for name, data in self.files.items():
            write(self.path(name), data)
        for folder in ("d/sub", "d"):
            os.utime(self.path(folder), (T0, T0))

    def tearDown(self):
        for root, dirs, _ in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def zip(self, *args, stdin=None, status=0, **kw):
        result = run(list(args), self.dir, stdin=stdin, **kw)
        self.assertEqual(result.returncode, status,
                         "status of %r: %s\n%s" % (args, zip_messages(result),
                                                   result.stderr.decode("utf-8", "replace")))
        return result

    def lines(self, *args, stdin=None, status=0, env_extra=None):
        return zip_messages(self.zip(*args, stdin=stdin, status=status,
                                     env_extra=env_extra)).splitlines()

    def check_archive(self, name, expected, comment=b"", zvfs=None):
        """expected: [(entry name, bytes or None for a directory)] in
        archive order."""
        archive = self.path(name)
        names = [n for n, _ in expected]
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(z.namelist(), names)
            self.assertIsNone(z.testzip())
            self.assertEqual(z.comment, comment)
            for n, data in expected:
                if data is None:
                    self.assertTrue(z.getinfo(n).is_dir(), n)
                else:
                    self.assertEqual(z.read(n), data, n)
        listing = subprocess.run(["bsdtar", "-tf", archive], capture_output=True, check=True)
        self.assertEqual(listing.stdout.decode().splitlines(), names)
        out = tempfile.mkdtemp(dir=self.dir, prefix="x-")
        subprocess.run(["bsdtar", "-xf", archive, "-C", out], check=True, capture_output=True)
        for n, data in expected:
            if data is None:
                self.assertTrue(os.path.isdir(os.path.join(out, n)), n)
            else:
                self.assertEqual(read_bytes(os.path.join(out, n)), data, n)
        shutil.rmtree(out)
        if zvfs is None:
            zvfs = mountable(archive)
        if zvfs:
            self.check_zvfs(archive, expected)

    def check_zvfs(self, archive, expected):
        work = tempfile.mkdtemp(dir=self.dir, prefix="v-")
        manifest = os.path.join(work, "manifest")
        with open(manifest, "w", encoding="utf-8") as m:
            for n, data in expected:
                if data is None:
                    m.write("dir\t%s\n" % n.rstrip("/"))
                else:
                    write(os.path.join(work, "expected", n), data)
                    m.write("file\t%s\n" % n)
        os.makedirs(os.path.join(work, "expected"), exist_ok=True)
        result = subprocess.run([CHECKER, "verify", archive, os.path.join(work, "expected"),
                                 manifest], capture_output=True)
        self.assertEqual(result.returncode, 0, result.stdout.decode() + result.stderr.decode())
        shutil.rmtree(work)

    def make_base(self, name="t.zip"):
        self.zip(name, "d/a.txt", "d/b.txt", "e.txt")
        return [("d/a.txt", self.files["d/a.txt"]), ("d/b.txt", self.files["d/b.txt"]),
                ("e.txt", self.files["e.txt"])]


class Modes(FlowCase):

    def test_add_lines_and_contents(self):
        lines = self.lines("t.zip", "d/a.txt", "d/b.txt", "d/sub/c.bin")
        self.assertEqual(lines, [
            "  adding: d/a.txt (stored 0%)",
            "  adding: d/b.txt (deflated 84%)",
            "  adding: d/sub/c.bin (stored 0%)",
        ])
        self.check_archive("t.zip", [("d/a.txt", self.files["d/a.txt"]),
                                     ("d/b.txt", self.files["d/b.txt"]),
                                     ("d/sub/c.bin", self.files["d/sub/c.bin"])])
        mode = stat.S_IMODE(os.stat(self.path("t.zip")).st_mode)
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(mode, 0o666 & ~umask)

    def test_add_recursive(self):
        lines = self.lines("-r", "t.zip", "d")
        self.assertEqual(sorted(lines), sorted([
            "  adding: d/ (stored 0%)", "  adding: d/a.txt (stored 0%)",
            "  adding: d/b.txt (deflated 84%)", "  adding: d/sub/ (stored 0%)",
            "  adding: d/sub/c.bin (stored 0%)"]))
        with zipfile.ZipFile(self.path("t.zip")) as z:
            order = z.namelist()
        expected = {"d/": None, "d/sub/": None}
        expected.update({n: self.files[n] for n in ("d/a.txt", "d/b.txt", "d/sub/c.bin")})
        self.check_archive("t.zip", [(n, expected[n]) for n in order])

    def test_update_takes_only_newer_files(self):
        base = self.make_base()
        write(self.path("d/a.txt"), b"alpha two\n", T0 + 100)
        lines = self.lines("-u", "t.zip", "d/a.txt", "d/b.txt", "e.txt", "d/sub/c.bin")
        self.assertEqual(lines, ["updating: d/a.txt (stored 0%)",
                                 "  adding: d/sub/c.bin (stored 0%)"])
        base[0] = ("d/a.txt", b"alpha two\n")
        self.check_archive("t.zip", base + [("d/sub/c.bin", self.files["d/sub/c.bin"])])

    def test_update_without_names_and_nothing_newer_ends_12_silently(self):
        self.make_base()
        before = read_bytes(self.path("t.zip"))
        result = self.zip("-u", "t.zip", status=12)
        self.assertEqual(zip_messages(result), "")
        self.assertEqual(read_bytes(self.path("t.zip")), before)

    def test_freshen_adds_nothing_new(self):
        base = self.make_base()
        write(self.path("e.txt"), b"e changed\n", T0 + 100)
        lines = self.lines("-f", "t.zip", "e.txt", "d/sub/c.bin")
        self.assertEqual(lines, ["freshening: e.txt (stored 0%)"])
        base[2] = ("e.txt", b"e changed\n")
        self.check_archive("t.zip", base)

    def test_delete(self):
        base = self.make_base()
        lines = self.lines("-d", "t.zip", "d/b.txt")
        self.assertEqual(lines, ["deleting: d/b.txt"])
        self.check_archive("t.zip", [base[0], base[2]])

    def test_delete_everything_leaves_an_empty_archive(self):
        self.make_base()
        lines = self.lines("-d", "t.zip", "*")
        self.assertEqual(lines, ["deleting: d/a.txt", "deleting: d/b.txt", "deleting: e.txt",
                                 "        zip warning: zip file empty"])
        self.assertEqual(read_bytes(self.path("t.zip")), b"PK\x05\x06" + b"\0" * 18)

    def test_copy_selected_entries_to_out(self):
        base = self.make_base()
        lines = self.lines("-U", "t.zip", "d/*", "--out", "sel.zip")
        self.assertEqual(lines, [" copying: d/a.txt", " copying: d/b.txt"])
        self.check_archive("sel.zip", base[:2])
        self.check_archive("t.zip", base)

    def test_out_copies_the_whole_archive(self):
        base = self.make_base()
        lines = self.lines("t.zip", "--out", "copy.zip")
        self.assertEqual(lines, [" copying: d/a.txt", " copying: d/b.txt", " copying: e.txt"])
        self.check_archive("copy.zip", base)

    def test_out_naming_the_input_another_way_is_refused(self):
        self.make_base()
        before = read_bytes(self.path("t.zip"))
        os.symlink("t.zip", self.path("sym.zip"))
        os.link(self.path("t.zip"), self.path("hard.zip"))
        for out in ("./t.zip", self.path("t.zip"), "d/../t.zip", "sym.zip", "hard.zip"):
            for names in ([], ["d/sub/c.bin"]):
                with self.subTest(out=out, names=names):
                    result = self.zip("t.zip", *names, "--out", out, status=16)
                    self.assertEqual(zip_messages(result).splitlines(), [
                        "", "zip error: Invalid command arguments "
                        "(--out path must be different than in path: %s)" % out])
                    self.assertEqual(read_bytes(self.path("t.zip")), before)
                    self.assertEqual(temp_files(self.dir), [])

    def test_grow_with_out_is_refused(self):
        self.make_base()
        before = read_bytes(self.path("t.zip"))
        write(self.path("o.zip"), b"previous out")
        for options in (["-g"], ["-DF", "-g"]):
            with self.subTest(options=options):
                result = self.zip(*options, "t.zip", "d/sub/c.bin", "--out", "o.zip", status=16)
                self.assertEqual(zip_messages(result).splitlines(), [
                    "", "zip error: Invalid command arguments (can't use -g with --out)"])
                self.assertEqual(read_bytes(self.path("t.zip")), before)
                self.assertEqual(read_bytes(self.path("o.zip")), b"previous out")
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["d", "e.txt", "o.zip", "t.zip"])

    def test_out_inside_the_recursed_tree_is_skipped(self):
        # The --out file of an earlier run lies in the tree: it is the
        # output, not an input, as the archive itself would be.
        base = self.make_base()
        self.zip("t.zip", "--out", "d/o.zip")
        lines = self.lines("-r", "t.zip", "d", "--out", "d/o.zip")
        self.assertNotIn("d/o.zip", " ".join(lines))
        with zipfile.ZipFile(self.path("d/o.zip")) as z:
            order = z.namelist()
        expected = dict(base)
        expected.update({"d/": None, "d/sub/": None, "d/sub/c.bin": self.files["d/sub/c.bin"]})
        self.assertEqual(sorted(order), sorted(expected))
        self.check_archive("d/o.zip", [(n, expected[n]) for n in order])

    def test_filesync_updates_deletes_then_is_current(self):
        base = self.make_base()
        os.unlink(self.path("d/b.txt"))
        write(self.path("e.txt"), b"e changed\n", T0 + 100)
        lines = self.lines("-FS", "t.zip", "d/a.txt", "d/b.txt", "e.txt")
        # The missing file's name still matches its entry.
        self.assertEqual(lines, ["deleting: d/b.txt",
                                 "updating: e.txt (stored 0%)"])
        self.check_archive("t.zip", [base[0], ("e.txt", b"e changed\n")])
        lines = self.lines("-FS", "t.zip", "d/a.txt", "e.txt")
        self.assertEqual(lines, ["Archive is current"])

    def test_difference_archive_holds_changed_and_new_files(self):
        self.make_base()
        write(self.path("d/a.txt"), b"alpha two\n", T0 + 100)
        lines = self.lines("-DF", "t.zip", "d/a.txt", "d/b.txt", "e.txt", "d/sub/c.bin",
                           "--out", "diff.zip")
        self.assertEqual(lines, ["updating: d/a.txt (stored 0%)",
                                 "  adding: d/sub/c.bin (stored 0%)"])
        self.check_archive("diff.zip", [("d/a.txt", b"alpha two\n"),
                                        ("d/sub/c.bin", self.files["d/sub/c.bin"])])

    def test_difference_archive_without_changes_is_empty(self):
        self.make_base()
        lines = self.lines("-DF", "t.zip", "d/a.txt", "--out", "diff.zip")
        self.assertEqual(lines, ["        zip warning: zip file empty"])
        self.check_archive("diff.zip", [])

    def test_move_removes_files_after_replacement(self):
        lines = self.lines("-m", "t.zip", "d/a.txt", "e.txt")
        self.assertEqual(lines, ["  adding: d/a.txt (stored 0%)",
                                 "  adding: e.txt (deflated 80%)"])
        self.assertFalse(os.path.exists(self.path("d/a.txt")))
        self.assertFalse(os.path.exists(self.path("e.txt")))
        self.assertTrue(os.path.exists(self.path("d/b.txt")))
        self.check_archive("t.zip", [("d/a.txt", self.files["d/a.txt"]),
                                     ("e.txt", self.files["e.txt"])])

    def test_move_through_a_followed_link_to_a_folder(self):
        # -r follows d/ln to the folder ext: the files found through it
        # are moved, and the link, which the run followed and did not
        # zip as a link, is no folder to remove: it stays without a word.
        # Before, "error deleting d/ln" was printed for it.
        write(self.path("ext/x.txt"), b"outside\n")
        os.symlink("../ext", self.path("d/ln"))
        lines = self.lines("-m", "-r", "t.zip", "d")
        self.assertEqual(sorted(lines), sorted(
            "  adding: " + n for n in ["d/ (stored 0%)", "d/a.txt (stored 0%)",
                                       "d/b.txt (deflated 84%)", "d/ln/ (stored 0%)",
                                       "d/ln/x.txt (stored 0%)", "d/sub/ (stored 0%)",
                                       "d/sub/c.bin (stored 0%)"]))
        self.assertEqual(os.listdir(self.path("d")), ["ln"])
        self.assertEqual(os.readlink(self.path("d/ln")), "../ext")
        self.assertEqual(os.listdir(self.path("ext")), [])
        with zipfile.ZipFile(self.path("t.zip")) as z:
            self.assertEqual(z.read("d/ln/x.txt"), b"outside\n")
            self.assertIsNone(z.testzip())

    def test_step_trace_names_the_setting_of_the_file_type(self):
        # -sd traces each step; the last one, after the archive is in
        # place (or grown), is the setting of its file type.  Before, that
        # line was missing.
        self.make_base()
        old = read_bytes(self.path("t.zip"))
        rows = [(["t.zip", "d/sub/c.bin"], "sd: Replacing old zip file"),
                (["-g", "t.zip", "d/sub/c.bin"], "sd: Writing end of central directory"),
                (["-s", "64k", "t.zip", "--out", "s.zip"], "sd: Replacing old zip file")]
        for args, before in rows:
            with self.subTest(args=args):
                write(self.path("t.zip"), old)
                lines = self.lines("-sd", *args)
                self.assertEqual(lines[-2:], [before, "sd: Setting file type"])

    def test_names_read_after_the_entry_pass(self):
        # Path, stored name and display name all differ (-j, a control
        # byte): -m removes the path and -c shows the display name, both
        # after the new entries have been written.
        write(self.path("d/t\x01b.txt"), b"tab\n")
        lines = self.lines("-m", "-j", "t.zip", "d/a.txt")
        self.assertEqual(lines, ["  adding: a.txt (stored 0%)"])
        self.assertFalse(os.path.exists(self.path("d/a.txt")))
        lines = self.lines("-c", "-j", "t.zip", "d/t\x01b.txt", stdin=b"note\n")
        self.assertEqual(lines, ["  adding: t^Ab.txt (stored 0%)",
                                 "Enter comment for t^Ab.txt:"])
        with zipfile.ZipFile(self.path("t.zip")) as z:
            self.assertEqual(z.namelist(), ["a.txt", "t\x01b.txt"])
            self.assertEqual(z.getinfo("t\x01b.txt").comment, b"note")
            self.assertEqual(z.read("a.txt"), self.files["d/a.txt"])
        self.assertTrue(os.path.exists(self.path("d/t\x01b.txt")))

    def test_grow_in_place_keeps_the_old_entries_bytes(self):
        base = self.make_base()
        before = read_bytes(self.path("t.zip"))
        with zipfile.ZipFile(self.path("t.zip")) as z:
            cenbeg = struct.unpack("<I", before[-6:-2])[0]
        lines = self.lines("-g", "t.zip", "d/sub/c.bin")
        self.assertEqual(lines, ["  adding: d/sub/c.bin (stored 0%)"])
        after = read_bytes(self.path("t.zip"))
        self.assertEqual(after[:cenbeg], before[:cenbeg])
        self.check_archive("t.zip", base + [("d/sub/c.bin", self.files["d/sub/c.bin"])])

    def test_grow_with_an_update_falls_back_to_a_new_archive(self):
        base = self.make_base()
        write(self.path("d/a.txt"), b"alpha two\n", T0 + 100)
        lines = self.lines("-g", "t.zip", "d/a.txt")
        self.assertEqual(lines, ["updating: d/a.txt (stored 0%)"])
        base[0] = ("d/a.txt", b"alpha two\n")
        self.check_archive("t.zip", base)

    def test_archive_time_latest(self):
        write(self.path("d/a.txt"), b"alpha\n", T0 + 3600)
        self.zip("-o", "t.zip", "d/a.txt", "e.txt")
        self.assertEqual(os.stat(self.path("t.zip")).st_mtime, T0 + 3600)
        self.zip("-o", "t.zip", "--out", "o.zip")
        self.assertEqual(os.stat(self.path("o.zip")).st_mtime, T0 + 3600)

    def test_entry_and_archive_comments_from_answers(self):
        self.zip("t.zip", "d/a.txt", "e.txt")
        # Only the entries taking part in the run are asked about.
        lines = self.lines("-c", "-z", "t.zip", "d/b.txt",
                           stdin=b"first\nline a\n\nline b\n.\nignored\n")
        self.assertEqual(lines, [
            "  adding: d/b.txt (deflated 84%)", "Enter comment for d/b.txt:",
            "enter new zip file comment (end with .):"])
        with zipfile.ZipFile(self.path("t.zip")) as z:
            self.assertEqual([i.comment for i in z.infolist()], [b"", b"", b"first"])
        self.check_archive("t.zip", [("d/a.txt", self.files["d/a.txt"]),
                                     ("e.txt", self.files["e.txt"]),
                                     ("d/b.txt", self.files["d/b.txt"])],
                           comment=b"line a\r\n\r\nline b")

    def test_comment_answers_are_whole_lines(self):
        # CR LF ends a line as LF does; an answer is its whole line, however
        # long, and its rest answers no other question.
        long_line = b"x" * 300
        self.zip("-c", "-z", "t.zip", "d/a.txt", "e.txt",
                 stdin=long_line + b"\r\nsecond\r\nline a\r\n" + long_line + b"\n.\r\nignored\n")
        with zipfile.ZipFile(self.path("t.zip")) as z:
            self.assertEqual([i.comment for i in z.infolist()], [long_line, b"second"])
        self.check_archive("t.zip", [("d/a.txt", self.files["d/a.txt"]),
                                     ("e.txt", self.files["e.txt"])],
                           comment=b"line a\r\n" + long_line)

    def test_comments_beyond_the_limit_of_the_format_are_cut_with_a_warning(self):
        # A comment holds at most 65,535 bytes: an entry comment of one
        # longer line, an archive comment of one line or of many lines.
        limit = 65535
        entry_warning = "        zip warning: comment cut to 65535 bytes: d/a.txt"
        archive_warning = "        zip warning: archive comment cut to 65535 bytes"
        many = [b"%05d" % i + b"y" * 995 for i in range(70)]
        cases = [
            # (name, options, answers, entry comments, archive comment, warnings)
            ("entry comment of 70,000 bytes", ["-c"], b"c" * 70000 + b"\nsecond\n",
             [b"c" * limit, b"second"], b"", [entry_warning]),
            ("entry comment of exactly the limit", ["-c"], b"c" * limit + b"\r\nsecond\n",
             [b"c" * limit, b"second"], b"", []),
            ("archive comment of one 70,000-byte line", ["-z"], b"z" * 70000 + b"\n.\n",
             [b"", b""], b"z" * limit, [archive_warning]),
            ("archive comment of many lines", ["-z"], b"\n".join(many) + b"\n.\n",
             [b"", b""], b"\r\n".join(many)[:limit], [archive_warning]),
            ("archive comment of exactly the limit", ["-z"], b"z" * limit + b"\n.\n",
             [b"", b""], b"z" * limit, []),
        ]
        for name, options, answers, entry_comments, comment, warnings in cases:
            with self.subTest(name):
                if os.path.exists(self.path("t.zip")):
                    os.unlink(self.path("t.zip"))
                lines = self.lines(*options, "t.zip", "d/a.txt", "e.txt", stdin=answers)
                self.assertEqual([l for l in lines if "zip warning" in l], warnings)
                with zipfile.ZipFile(self.path("t.zip")) as z:
                    self.assertEqual([i.comment for i in z.infolist()], entry_comments)
                self.check_archive("t.zip", [("d/a.txt", self.files["d/a.txt"]),
                                             ("e.txt", self.files["e.txt"])], comment=comment)

    def test_comments_at_end_of_input_are_kept(self):
        self.zip("t.zip", "d/a.txt")
        self.zip("-z", "t.zip", stdin=b"kept\n.\n")
        self.zip("-c", "-z", "t.zip", "e.txt", stdin=b"")
        with zipfile.ZipFile(self.path("t.zip")) as z:
            self.assertEqual(z.comment, b"")
            self.assertEqual([i.comment for i in z.infolist()], [b"", b""])

    def test_an_archive_comment_never_holds_end_record_signatures(self):
        # Readers that search from the end of the file would take a
        # signature of an end record, a Zip64 end record or a Zip64 locator
        # in the comment for the archive's own: the comment ends before the
        # first of them.
        warning = "        zip warning: archive comment cut before an end-record signature"
        cases = [
            # (answers, archive comment, cut)
            (b"note PK\x05\x06 more\n.\n", b"note ", True),
            (b"first line\nsecond PK\x06\x07 PK\x05\x06\n.\n", b"first line\r\nsecond ", True),
            (b"PK\x06\x06 at the start\n.\n", b"", True),
            (b"no signature, PK\x05 only\n.\n", b"no signature, PK\x05 only", False),
        ]
        self.zip("t.zip", "d/a.txt", "e.txt")
        for answers, comment, cut in cases:
            with self.subTest(answers=answers):
                lines = self.lines("-z", "t.zip", stdin=answers)
                self.assertEqual([l for l in lines if "zip warning" in l],
                                 [warning] if cut else [])
                self.check_archive("t.zip", [("d/a.txt", self.files["d/a.txt"]),
                                             ("e.txt", self.files["e.txt"])], comment=comment)

    def test_show_files_listings(self):
        base = self.make_base()
        before = read_bytes(self.path("t.zip"))
        self.assertEqual(self.lines("-sf", "t.zip"), [
            "Archive contains:", "  d/a.txt", "  d/b.txt", "  e.txt",
            "Total 3 entries (%d bytes)" % sum(len(d) for _, d in base)])
        self.assertEqual(self.lines("-sf", "-d", "t.zip", "d/*"), [
            "Would Delete:", "  d/a.txt", "  d/b.txt",
            "Total 2 entries (%d bytes)" % (len(base[0][1]) + len(base[1][1]))])
        self.assertEqual(self.lines("-su", "t.zip", "d/sub/c.bin"), [
            "Would Add/Update:", "  d/sub/c.bin", "Total 1 entries (3000 bytes)"])
        self.assertEqual(self.lines("-sU", "t.zip", "e.txt"), [
            "Would Add/Update:", "  e.txt", "Total 1 entries (%d bytes)" % len(base[2][1])])
        self.assertEqual(read_bytes(self.path("t.zip")), before)
        result = self.zip("-sf", "missing.zip", status=18)
        self.assertIn("zip error: File not found or no read permission (missing.zip)",
                      zip_messages(result))

    def test_texts_longer_than_the_result_buffer_are_written_whole(self):
        # resultsBuf keeps 24,999 bytes; the command writes everything,
        # the totals and the final error line included.
        names = ["f%04d-%s.txt" % (i, "n" * 20) for i in range(1200)]
        for name in names:
            write(self.path("many/" + name), b"x")
        self.zip("-q", "-r", "many.zip", "many")
        lines = self.lines("-sf", "many.zip")
        self.assertEqual(len(lines), 1 + 1 + 1200 + 1)
        self.assertGreater(sum(len(l) + 1 for l in lines), 40000)
        self.assertEqual(lines[-1], "Total 1201 entries (1200 bytes)")
        self.assertEqual(sorted(lines[1:-1]), ["  many/"] + ["  many/" + n for n in names])
        result = self.zip("t.zip", *names, status=12)
        text = zip_messages(result)
        self.assertGreater(len(text), 40000)
        self.assertTrue(text.endswith("        zip warning: name not matched: %s\n\n"
                                      "zip error: Nothing to do! (t.zip)\n" % names[-1]), text[-200:])

    def test_nothing_to_do(self):
        result = self.zip("t.zip", "nonexistent", status=12)
        self.assertEqual(zip_messages(result).splitlines(), [
            "        zip warning: name not matched: nonexistent", "",
            "zip error: Nothing to do! (t.zip)"])
        self.assertFalse(os.path.exists(self.path("t.zip")))
        self.assertEqual(temp_files(self.dir), [])

    def test_recursion_hint_masks_the_password(self):
        result = self.zip("-r", "-P", "secret", "t.zip", "*.nothing", status=12)
        text = zip_messages(result)
        self.assertIn("zip error: Nothing to do! (try: zip -r -P ******** t.zip . -i *.nothing)",
                      text)
        self.assertNotIn("secret", text)

    def test_comment_answers_from_an_unreadable_standard_error_end_the_run(self):
        # Names come from standard input, so the answers would be read
        # through the standard error's descriptor, here a pipe's write end:
        # no comment can be read, and the run ends without an archive,
        # saying what could not be read and from where.  Before, the
        # comment was taken as empty, with status 0; then the run said
        # "Invalid argument" and "File not found or no read permission".
        # The entry comments of -c are read the same way: before, they
        # ended the run with 18 and "Invalid argument" too.
        for option in ("-z", "-c"):
            with self.subTest(option):
                lines = self.lines("-@", option, "t.zip", stdin=b"d/a.txt\n", status=11)
                self.assertEqual(lines, ["  adding: d/a.txt (stored 0%)",
                                         "zip I/O error: Bad file descriptor",
                                         "zip error: Input file read failure "
                                         "(was reading comment lines from standard error's "
                                         "descriptor)"])
                self.assertFalse(os.path.exists(self.path("t.zip")))
                self.assertEqual(temp_files(self.dir), [])

    def test_long_recursion_hint_is_cut(self):
        names = ["n%05d.none" % i for i in range(2000)]
        result = self.zip("-q", "-r", "t.zip", *names, status=12)
        last = zip_messages(result).splitlines()[-1]
        self.assertTrue(last.startswith("zip error: Nothing to do! (try: zip -q -r t.zip . -i n00000"))
        self.assertLess(len(last), 5200)

    def test_encrypted_with_the_built_in_password(self):
        password = os.environ.get("KESTROVE_ARCHIVE_PASSWORD", "").encode()
        if len(password) != 12:
            self.skipTest("KESTROVE_ARCHIVE_PASSWORD is not set")
        self.lines("-e", "t.zip", "d/a.txt", "d/b.txt")
        write(self.path("d/a.txt"), b"alpha two\n", T0 + 100)
        self.assertEqual(self.lines("-e", "-u", "t.zip", "d/a.txt", "d/b.txt"),
                         ["updating: d/a.txt (stored 0%)"])
        with zipfile.ZipFile(self.path("t.zip")) as z:
            z.setpassword(password)
            self.assertEqual([i.flag_bits & 1 for i in z.infolist()], [1, 1])
            self.assertEqual(z.read("d/a.txt"), b"alpha two\n")
            self.assertEqual(z.read("d/b.txt"), self.files["d/b.txt"])
        # zvfs reads them with the same built-in password.
        self.check_zvfs(self.path("t.zip"), [("d/a.txt", b"alpha two\n"),
                                             ("d/b.txt", self.files["d/b.txt"])])

    def test_archive_to_standard_output(self):
        with open(self.path("out.zip"), "wb") as out:
            result = subprocess.run([ZIP, "-", "d/a.txt", "e.txt"], cwd=self.dir, stdout=out,
                                    capture_output=False, stderr=subprocess.PIPE,
                                    env=dict(os.environ, TZ="UTC"))
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr.decode().splitlines(), [
            "  adding: d/a.txt (stored 0%)", "  adding: e.txt (deflated 80%)"])
        self.check_archive("out.zip", [("d/a.txt", self.files["d/a.txt"]),
                                       ("e.txt", self.files["e.txt"])], zvfs=True)

    def test_archive_to_standard_output_past_its_start_has_descriptors(self):
        # A regular file whose offset is not 0 cannot take the header
        # rewrites at the archive's own positions.
        with open(self.path("out.bin"), "wb") as out:
            out.write(b"H" * 10)
            out.flush()
            result = subprocess.run([ZIP, "-", "e.txt"], cwd=self.dir, stdout=out,
                                    stderr=subprocess.PIPE, env=dict(os.environ, TZ="UTC"))
        self.assertEqual(result.returncode, 0)
        data = read_bytes(self.path("out.bin"))
        self.assertEqual(data[:10], b"H" * 10)
        write(self.path("out.zip"), data[10:])
        with zipfile.ZipFile(self.path("out.zip")) as z:
            self.assertTrue(z.infolist()[0].flag_bits & 0x8)
        self.check_archive("out.zip", [("e.txt", self.files["e.txt"])])

    def test_archive_to_standard_output_in_append_mode_has_descriptors(self):
        # ">> out.bin": every write lands at the end whatever the offset
        # says, so the headers cannot be rewritten in place.
        for prefix in (b"", b"H" * 10):
            with self.subTest(prefix=prefix):
                write(self.path("out.bin"), prefix)
                out = appending_stdout(self.path("out.bin"))
                try:
                    result = subprocess.run([ZIP, "-", "e.txt", "d/b.txt"], cwd=self.dir,
                                            stdout=out, stderr=subprocess.PIPE,
                                            env=dict(os.environ, TZ="UTC"))
                finally:
                    os.close(out)
                self.assertEqual(result.returncode, 0, result.stderr)
                data = read_bytes(self.path("out.bin"))
                self.assertEqual(data[:len(prefix)], prefix)
                write(self.path("out.zip"), data[len(prefix):])
                with zipfile.ZipFile(self.path("out.zip")) as z:
                    self.assertEqual([i.flag_bits & 0x8 for i in z.infolist()], [8, 8])
                self.check_archive("out.zip", [("e.txt", self.files["e.txt"]),
                                               ("d/b.txt", self.files["d/b.txt"])], zvfs=False)

    def test_archive_to_a_pipe_has_descriptors(self):
        result = subprocess.run([ZIP, "-", "d/b.txt"], cwd=self.dir, capture_output=True,
                                env=dict(os.environ, TZ="UTC"))
        self.assertEqual(result.returncode, 0, result.stderr)
        write(self.path("pipe.zip"), result.stdout)
        with zipfile.ZipFile(self.path("pipe.zip")) as z:
            self.assertTrue(z.infolist()[0].flag_bits & 0x8)
        self.check_archive("pipe.zip", [("d/b.txt", self.files["d/b.txt"])], zvfs=True)

    def test_temporary_archive_under_b_and_mode_of_a_new_archive(self):
        os.mkdir(self.path("tmp"))
        old = os.umask(0o027)
        try:
            self.zip("-b", "tmp", "t.zip", "d/a.txt")
        finally:
            os.umask(old)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("t.zip")).st_mode), 0o640)
        self.assertEqual(os.listdir(self.path("tmp")), [])
        self.check_archive("t.zip", [("d/a.txt", self.files["d/a.txt"])])


    def test_update_of_entries_written_with_descriptors(self):
        # The local headers hold no CRC: the descriptors after the data do,
        # and they agree with the central directory.
        result = subprocess.run([ZIP, "-", "d/a.txt", "d/b.txt"], cwd=self.dir,
                                capture_output=True, env=dict(os.environ, TZ="UTC"), check=True)
        write(self.path("t.zip"), result.stdout)
        with zipfile.ZipFile(self.path("t.zip")) as z:
            self.assertTrue(all(i.flag_bits & 0x8 for i in z.infolist()))
        write(self.path("d/a.txt"), b"alpha two\n", T0 + 100)
        self.assertEqual(self.lines("-u", "t.zip", "d/a.txt", "d/b.txt"),
                         ["updating: d/a.txt (stored 0%)"])
        self.check_archive("t.zip", [("d/a.txt", b"alpha two\n"),
                                     ("d/b.txt", self.files["d/b.txt"])])

    def test_times_after_2038_are_read_as_written(self):
        late = 2240524800   # 2041-01-01, past the largest signed 32-bit time
        write(self.path("late.txt"), b"from the future\n", late)
        self.lines("t.zip", "late.txt", "e.txt")
        for option in ("-u", "-f"):
            result = self.zip(option, "t.zip", "late.txt", "e.txt", status=12)
            self.assertEqual(zip_messages(result), "")
        self.assertEqual(self.lines("-FS", "t.zip", "late.txt", "e.txt"), ["Archive is current"])
        write(self.path("late.txt"), b"later still\n", late + 100)
        self.assertEqual(self.lines("-u", "t.zip", "late.txt", "e.txt"),
                         ["updating: late.txt (stored 0%)"])
        self.check_archive("t.zip", [("late.txt", b"later still\n"),
                                     ("e.txt", self.files["e.txt"])])

    def test_filesync_keeps_unchanged_links(self):
        os.symlink("a.txt", self.path("d/link"))
        os.symlink("../e.txt", self.path("d/up"))
        for name in ("d/link", "d/up"):
            os.utime(self.path(name), (T0, T0), follow_symlinks=False)
        names = ["d/a.txt", "d/link", "d/up"]
        self.lines("-y", "t.zip", *names)
        before = read_bytes(self.path("t.zip"))
        self.assertEqual(self.lines("-FS", "-y", "t.zip", *names), ["Archive is current"])
        self.assertEqual(read_bytes(self.path("t.zip")), before)
        # A link that points elsewhere is one to update.
        os.unlink(self.path("d/up"))
        os.symlink("sub/c.bin", self.path("d/up"))
        os.utime(self.path("d/up"), (T0, T0), follow_symlinks=False)
        self.assertEqual(self.lines("-FS", "-y", "t.zip", *names),
                         ["updating: d/up (stored 0%)"])
        with zipfile.ZipFile(self.path("t.zip")) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual([z.read(n) for n in names],
                             [self.files["d/a.txt"], b"a.txt", b"sub/c.bin"])
        listing = subprocess.run(["bsdtar", "-tvf", self.path("t.zip")], capture_output=True,
                                 check=True).stdout.decode()
        self.assertIn("d/link -> a.txt", listing)
        self.assertIn("d/up -> sub/c.bin", listing)


CRAFTER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                       "make_crafted_archives.py")


def headers(path):
    """(name, flags) of every local header and of every central header
    of an archive, walked from the central directory."""
    data = read_bytes(path)
    local, central = [], []
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            at = info.header_offset
            flags, = struct.unpack("<H", data[at + 6:at + 8])
            length, = struct.unpack("<H", data[at + 26:at + 28])
            local.append((data[at + 30:at + 30 + length], flags))
            central.append((info.orig_filename.encode(
                "utf-8" if info.flag_bits & 0x800 else "cp437"), info.flag_bits))
    return local, central


class OutsideArchives(FlowCase):
    """Archives of other writers' layouts, crafted by
    tests/make_crafted_archives.py: updated, repaired and read back."""

    @classmethod
    def setUpClass(cls):
        cls.crafted_dir = tempfile.mkdtemp(prefix="crafted-")
        subprocess.run([sys.executable, CRAFTER, "--seeds", cls.crafted_dir], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.crafted_dir, ignore_errors=True)

    def crafted(self, name, as_name=None):
        shutil.copy(os.path.join(self.crafted_dir, name), self.path(as_name or name))
        return as_name or name

    def entries_of(self, name):
        with zipfile.ZipFile(self.path(name)) as z:
            return [(i.filename, z.read(i)) for i in z.infolist()]

    def stored_entries_of(self, name):
        """(name, bytes) of each entry by its local header, as the crafter
        writes them (stored, real sizes in the local header).  For archives
        that an older zipfile (Debian 12's Python 3.11.2) refuses: it takes
        a name or comment that ends in a Zip64 locator's bytes for one."""
        data = read_bytes(self.path(name))
        entries, at = [], 0
        while data[at:at + 4] == b"PK\x03\x04":
            flags, = struct.unpack_from("<H", data, at + 6)
            size, name_length, extra_length = struct.unpack_from("<I4xHH", data, at + 18)
            start = at + 30 + name_length + extra_length
            # Named as zipfile names them: decoded by flag bit 11, cut at a NUL.
            name = data[at + 30:at + 30 + name_length].decode(
                "utf-8" if flags & 0x800 else "cp437").split("\0")[0]
            entries.append((name, data[start:start + size]))
            at = start + size
        return entries

    def without_comment(self, name):
        """A copy of the archive without its comment, for readers that take
        a comment ending like an end record for the end record."""
        data = read_bytes(self.path(name))
        end = data.find(b"PK\x05\x06")   # no entry holds the bytes: the real one
        write(self.path("plain-" + name), data[:end + 20] + b"\0\0")
        return "plain-" + name

    def read_back(self, name, expected):
        """zipfile reads the entries with their names, bytes and CRCs;
        bsdtar, which may name them otherwise (from a Unicode Path field,
        with escapes), lists as many and extracts the same bytes; 7-Zip,
        when installed, tests them."""
        archive = self.path(name)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(z.namelist(), [n for n, _ in expected])
            self.assertIsNone(z.testzip())
            self.assertEqual([z.read(n) for n, _ in expected], [d for _, d in expected])
        listing = subprocess.run(["bsdtar", "-tf", archive], capture_output=True, check=True)
        self.assertEqual(len(listing.stdout.splitlines()), len(expected))
        out = tempfile.mkdtemp(dir=self.dir, prefix="x-")
        subprocess.run(["bsdtar", "-xf", archive, "-C", out], check=True, capture_output=True)
        extracted = []
        for root, _, files in os.walk(out):
            extracted += [read_bytes(os.path.join(root, f)) for f in files]
        self.assertEqual(sorted(extracted), sorted(d for _, d in expected))
        shutil.rmtree(out)
        # 7-Zip, where it is installed, tests every entry.
        seven = shutil.which("7zz") or shutil.which("7z") or shutil.which("7za")
        if seven:
            result = subprocess.run([seven, "t", archive], capture_output=True)
            self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))

    THREE = [("alpha.txt", b"first entry\n"), ("dir/beta.txt", b"second entry, a little longer\n"),
             ("gamma.bin", bytes(range(256)) * 2)]

    def test_end_records_that_do_not_fit_their_directory_are_refused(self):
        for name, message in (
                ("zero_count.zip", "        zip warning: expected 0 entries but found 3\n"
                                   "        zip warning: (if you are trying to read a "
                                   "damaged archive try -FF)"),
                ("zip64_disagrees.zip", "        zip warning: central directory does not end "
                                        "where the end record begins:  zip64_disagrees.zip\n"
                                        "        zip warning: (if you are trying to read a "
                                        "damaged archive try -FF)")):
            with self.subTest(name):
                self.crafted(name, "t.zip")
                before = read_bytes(self.path("t.zip"))
                text = zip_messages(self.zip("t.zip", "e.txt", status=3))
                self.assertIn(message.replace(name, "t.zip") + "\n", text)
                self.assertIn("zip error: Zip file structure invalid (t.zip)", text)
                self.assertEqual(read_bytes(self.path("t.zip")), before)
                self.assertEqual(temp_files(self.dir), [])
                # The salvage finds every entry.
                self.zip("-FF", "t.zip", "--out", "fixed.zip")
                self.check_archive("fixed.zip", self.THREE, zvfs=False)
                os.unlink(self.path("fixed.zip"))

    CUT_WARNING = "        zip warning: archive comment cut before an end-record signature"

    def test_a_false_end_record_in_the_comment_is_passed_over(self):
        self.crafted("comment_fake_end.zip", "t.zip")
        self.assertEqual(self.lines("t.zip", "e.txt"), ["  adding: e.txt (deflated 80%)",
                                                        self.CUT_WARNING])
        self.assertEqual(self.lines("-sf", "t.zip")[:5], ["Archive contains:", "  alpha.txt",
                                                          "  dir/beta.txt", "  gamma.bin",
                                                          "  e.txt"])
        self.check_archive(self.without_comment("t.zip"),
                           self.THREE + [("e.txt", self.files["e.txt"])])
        # The comment written ends before the false record, so that readers
        # searching from the end find the archive's own.
        self.check_archive("t.zip", self.THREE + [("e.txt", self.files["e.txt"])],
                           comment=b"a comment that ends like an archive ")

    def test_a_copy_of_the_end_record_in_the_comment_is_the_end_record(self):
        # The copy's comment (empty) is the archive's, and the update
        # writes no stale copy after its own end record.
        for name in ("comment_end_copy.zip", "comment_end_copy_zip64.zip"):
            with self.subTest(name):
                self.crafted(name, "t.zip")
                self.assertEqual(self.lines("t.zip", "e.txt"), ["  adding: e.txt (deflated 80%)"])
                self.check_archive("t.zip", self.THREE + [("e.txt", self.files["e.txt"])],
                                   zvfs=False)
                os.unlink(self.path("t.zip"))

    def test_an_archive_in_the_archive_comment_stays_comment(self):
        # The outer archive's end record fits its directory and its comment
        # runs to the end of the file: the archive in the comment is
        # comment, kept up to its end records, and every entry keeps its
        # own bytes.
        outer = [("outer.txt", b"the outer archive's entry, longer than the inner one\n" * 2)]
        for name in ("zip_in_comment.zip", "zip64_in_comment.zip"):
            with self.subTest(name):
                self.crafted(name, "t.zip")
                original = read_bytes(self.path("t.zip"))
                inner = original[original.find(b"PK\x05\x06") + 22:]
                kept = inner[:inner.find(b"PK\x06" if b"PK\x06\x06" in inner else b"PK\x05\x06")]
                self.assertEqual(self.lines("t.zip", "e.txt"), ["  adding: e.txt (deflated 80%)",
                                                                self.CUT_WARNING])
                expected = outer + [("e.txt", self.files["e.txt"])]
                self.read_back("t.zip", expected)
                self.check_archive("t.zip", expected, comment=kept, zvfs=False)
                # Its comment now clean, the next update keeps it whole.
                self.assertEqual(self.lines("-d", "t.zip", "e.txt"), ["deleting: e.txt"])
                self.check_archive("t.zip", outer, comment=kept, zvfs=False)
                os.unlink(self.path("t.zip"))

    def test_locator_bytes_in_names_and_comments(self):
        for name in ("magic_comment.zip", "magic_name_start.zip", "magic_name_zip64.zip"):
            with self.subTest(name):
                self.crafted(name)
                expected = self.stored_entries_of(name)
                self.assertEqual(len(expected), 3)
                self.assertEqual(self.lines(name, "e.txt"), ["  adding: e.txt (deflated 80%)"])
                expected.append(("e.txt", self.files["e.txt"]))
                self.read_back(name, expected)
                write(self.path("d/a.txt"), b"alpha two\n", T0 + 100)
                self.assertEqual(self.lines(name, "d/a.txt"), ["  adding: d/a.txt (stored 0%)"])
                expected.append(("d/a.txt", b"alpha two\n"))
                self.read_back(name, expected)
                write(self.path("d/a.txt"), self.files["d/a.txt"])

    def test_leading_data_and_a_false_end_record_in_the_comment(self):
        self.crafted("leading100_zip64.zip", "sfx.zip")
        self.assertEqual(self.lines("-A", "sfx.zip"),
                         ["Zip entry offsets appear off by 100 bytes - correcting...",
                          self.CUT_WARNING])
        self.assertEqual(self.lines("sfx.zip", "e.txt"), ["  adding: e.txt (deflated 80%)"])
        self.assertEqual(read_bytes(self.path("sfx.zip"))[:100], b"L" * 100)
        self.check_archive(self.without_comment("sfx.zip"),
                           self.THREE + [("e.txt", self.files["e.txt"])], zvfs=False)
        self.check_archive("sfx.zip", self.THREE + [("e.txt", self.files["e.txt"])],
                           comment=b"an empty archive? ", zvfs=False)

    def test_a_local_header_of_another_entry_is_a_missing_one(self):
        # beta.txt's and d-other.txt's central headers point at the local
        # header of another entry, of another name and CRC: an update
        # refuses to copy another entry's bytes under their names; the
        # salvage finds every entry at its own local header.
        self.crafted("local_other.zip", "t.zip")
        before = read_bytes(self.path("t.zip"))
        text = zip_messages(self.zip("t.zip", "e.txt", status=3))
        self.assertIn("        zip warning: Did not find entry for beta.txt\n"
                      "        zip warning: (try -F to attempt to fix)\n\nzip error: Zip "
                      "file structure invalid (was copying beta.txt)\n", text)
        self.assertEqual(read_bytes(self.path("t.zip")), before)
        self.assertEqual(temp_files(self.dir), [])
        self.zip("-FF", "t.zip", "--out", "ff.zip")
        first, other = b"first entry\n", b"descriptor entry\n"
        self.read_back("ff.zip", [
            ("alpha.txt", first), ("beta.txt", b"second entry\n"), ("alias.txt", first),
            ("d1.txt", other), ("d-alias.txt", other),
            ("d-other.txt", b"another descriptor entry, a little longer\n")])

    def test_an_empty_archive_behind_leading_data_takes_entries_and_keeps_them(self):
        # A stub with an empty archive, as zipfile writes one, behind it:
        # the offset of its end record counts from the archive, not the file.
        for comment in (b"", b"note"):
            with self.subTest(comment=comment):
                with zipfile.ZipFile(self.path("empty.zip"), "w") as z:
                    z.comment = comment
                stub = b"#!/bin/sh\nexit 0\n" + b"S" * 200
                write(self.path("sfx.zip"), stub + read_bytes(self.path("empty.zip")))
                self.lines("sfx.zip", "e.txt")
                self.assertEqual(read_bytes(self.path("sfx.zip"))[:len(stub)], stub)
                self.check_archive("sfx.zip", [("e.txt", self.files["e.txt"])], comment,
                                   zvfs=False)
                self.lines("-d", "sfx.zip", "e.txt")
                self.assertEqual(read_bytes(self.path("sfx.zip"))[:len(stub)], stub)
                with zipfile.ZipFile(self.path("sfx.zip")) as z:
                    self.assertEqual(z.namelist(), [])

    def test_unicode_path_names_keep_their_form_in_both_headers(self):
        self.crafted("unicode_oem.zip", "u.zip")
        original = self.entries_of("u.zip")
        names, _ = headers(self.path("u.zip"))
        runs = [(["u.zip", "e.txt"], ["  adding: e.txt (deflated 80%)"], "u.zip"),
                (["-F", "u.zip", "--out", "f.zip"], None, "f.zip"),
                (["-A", "u.zip"], ["Zip entry offsets do not need adjusting"], "u.zip"),
                (["u.zip", "--out", "o.zip"], None, "o.zip"),
                (["u.zip", "d/a.txt"], ["  adding: d/a.txt (stored 0%)"], "u.zip")]
        for words, lines, archive in runs:
            with self.subTest(" ".join(words)):
                got = self.lines(*words)
                if lines is not None:
                    self.assertEqual(got, lines)
                local, central = headers(self.path(archive))
                self.assertEqual(local, central)
                self.assertEqual([n for n, _ in local[:3]], [n for n, _ in names])
                self.assertEqual(self.entries_of(archive)[:3], original)
                self.read_back(archive, self.entries_of(archive))


class Repair(FlowCase):
    """-F and -FF, -A and -J, the external test, the log and -v."""

    def damaged(self):
        """t.zip with the local header of d/b.txt destroyed."""
        base = self.make_base()
        with zipfile.ZipFile(self.path("t.zip")) as z:
            offset = z.getinfo("d/b.txt").header_offset
        data = bytearray(read_bytes(self.path("t.zip")))
        data[offset:offset + 4] = b"XXXX"
        write(self.path("bad.zip"), bytes(data))
        return base

    def test_fix_drops_a_bad_entry_and_keeps_the_one_before(self):
        base = self.damaged()
        lines = self.lines("-F", "bad.zip", "--out", "fixed.zip")
        self.assertEqual(lines, [
            "Fix archive (-F) - assume mostly intact archive",
            "Zip entry offsets do not need adjusting",
            " copying: d/a.txt", " copying: d/b.txt",
            "        zip warning: Did not find entry for d/b.txt",
            "        zip warning: bad - skipping: d/b.txt",
            " copying: e.txt"])
        self.check_archive("fixed.zip", [base[0], base[2]])
        # The archive ends with its own end record.
        self.assertEqual(read_bytes(self.path("fixed.zip"))[-22:-18], b"PK\x05\x06")

    def test_copy_of_a_bad_entry_without_fix_fails_and_leaves_no_output(self):
        self.damaged()
        result = self.zip("bad.zip", "--out", "copy.zip", status=3)
        self.assertIn("        zip warning: (try -F to attempt to fix)\n\nzip error: Zip file "
                      "structure invalid (was copying d/b.txt)\n", zip_messages(result))
        self.assertFalse(os.path.exists(self.path("copy.zip")))
        self.assertEqual(temp_files(self.dir), [])

    def test_fix_fix_is_refused_with_grow(self):
        self.damaged()
        result = self.zip("-FF", "-g", "bad.zip", "--out", "ff.zip", status=16)
        self.assertIn("zip error: Invalid command arguments (can't use -g with fix (-FF))",
                      zip_messages(result))

    def test_fix_fix_salvages_into_out(self):
        base = self.damaged()
        result = run(["-FF", "bad.zip", "--out", "ff.zip"], self.dir)
        if b"-FF is not available yet" in result.stdout:
            self.skipTest("the salvage is not built yet")
        self.assertEqual(result.returncode, 0, result.stdout)
        lines = zip_messages(result).splitlines()
        copied = [l for l in lines if "copying" in l]
        self.assertEqual(copied[0], " copying: d/a.txt  (6 bytes)")
        self.assertRegex(copied[1], r"^ copying: e\.txt  \(\d+ bytes\)$")
        self.assertEqual(len(copied), 2)
        self.assertIn("no local entry: d/b.txt", lines)
        self.check_archive("ff.zip", [base[0], base[2]], zvfs=False)
        self.assertEqual(temp_files(self.dir), [])

    def test_listing_with_fix_writes_nothing(self):
        # -sf with -F or -FF lists what the repair would hold; neither the
        # archive nor an --out file, there or not, is written.
        self.damaged()
        write(self.path("old.zip"), b"an old file under the --out name")
        bad = read_bytes(self.path("bad.zip"))
        for fix, out in (("-F", "fixed.zip"), ("-F", "old.zip"),
                         ("-FF", "fixed.zip"), ("-FF", "old.zip")):
            with self.subTest(fix=fix, out=out):
                before = sorted(os.listdir(self.dir))
                old = read_bytes(self.path("old.zip"))
                lines = self.lines("-sf", fix, "bad.zip", "--out", out)
                self.assertEqual(lines[0], "Fix archive (%s) - %s" % (
                    fix, "assume mostly intact archive" if fix == "-F" else "salvage what can"))
                listing = lines[lines.index("Archive contains:"):]
                if fix == "-F":
                    self.assertEqual(listing[1:-1], ["  d/a.txt", "  d/b.txt", "  e.txt"])
                else:
                    self.assertEqual(listing[1:-1], ["  d/a.txt", "  e.txt"])
                self.assertRegex(listing[-1], r"^Total %d entries \(\d+ bytes\)$" % (len(listing) - 2))
                self.assertEqual(sorted(os.listdir(self.dir)), before)
                self.assertEqual(read_bytes(self.path("bad.zip")), bad)
                self.assertEqual(read_bytes(self.path("old.zip")), old)

    def test_leading_data_is_kept_or_stripped(self):
        base = self.make_base()
        write(self.path("sfx.zip"), b"L" * 100 + read_bytes(self.path("t.zip")))
        self.assertEqual(self.lines("-A", "sfx.zip"),
                         ["Zip entry offsets appear off by 100 bytes - correcting..."])
        self.lines("sfx.zip", "d/sub/c.bin")
        data = read_bytes(self.path("sfx.zip"))
        self.assertEqual(data[:100], b"L" * 100)
        expected = base + [("d/sub/c.bin", self.files["d/sub/c.bin"])]
        self.check_archive("sfx.zip", expected, zvfs=False)
        self.lines("-J", "sfx.zip")
        self.assertEqual(read_bytes(self.path("sfx.zip"))[:4], b"PK\x03\x04")
        self.check_archive("sfx.zip", expected)

    def drovel_env(self, status):
        return drovel_env(self.dir, status)

    def test_archive_test_passes_and_fails(self):
        self.make_base()
        before = read_bytes(self.path("t.zip"))
        result = self.zip("-T", "t.zip", "d/sub/c.bin", env_extra=self.drovel_env(1), status=8)
        self.assertIn("test of t.zip FAILED", zip_messages(result))
        self.assertIn("(original files unmodified)", zip_messages(result))
        self.assertEqual(read_bytes(self.path("t.zip")), before)
        self.assertEqual(temp_files(self.dir), [])
        lines = self.lines("-T", "t.zip", "d/sub/c.bin", env_extra=self.drovel_env(0))
        self.assertEqual(lines, ["  adding: d/sub/c.bin (stored 0%)", "test of t.zip OK"])

    def test_failed_test_puts_a_grown_archive_back(self):
        self.make_base()
        before = read_bytes(self.path("t.zip"))
        self.zip("-g", "-T", "t.zip", "d/sub/c.bin", env_extra=self.drovel_env(1), status=8)
        self.assertEqual(read_bytes(self.path("t.zip")), before)

    def test_verbose_totals_and_log_summary(self):
        result = self.zip("-v", "-lf", "run.log", "t.zip", "d/b.txt", "d/sub/c.bin")
        total = len(self.files["d/b.txt"]) + 3000
        self.assertRegex(zip_messages(result),
                         r"total bytes=%d, compressed=\d+ -> \d+%% savings\n" % total)
        log = open(self.path("run.log"), encoding="utf-8").read()
        self.assertRegex(log, r"\nTotal 2 entries \(\S+ bytes\)\nDone \w{3} \w{3} [ \d]\d "
                              r"\d\d:\d\d:\d\d \d{4}\n$")

    def test_split_output_parts(self):
        write(self.path("big.bin"), noise(200 * 1024))
        lines = self.lines("-s", "64k", "split.zip", "big.bin", "e.txt")
        self.assertEqual(lines, ["  adding: big.bin (deflated 0%)",
                                 "  adding: e.txt (deflated 80%)"])
        parts = sorted(n for n in os.listdir(self.dir) if n.startswith("split."))
        self.assertEqual(parts, ["split.z01", "split.z02", "split.z03", "split.zip"])
        joined = b"".join(read_bytes(self.path(p)) for p in parts)
        self.assertEqual(joined[:4], b"PK\x07\x08")
        for part in parts[:-1]:
            self.assertEqual(os.path.getsize(self.path(part)), 64 * 1024)

    def test_split_copy_of_an_archive_keeps_every_part_within_the_size(self):
        # The copy reads the old archive in blocks larger than a part: each
        # is cut at the split size, with or without new files, and by -U.
        write(self.path("big.bin"), noise(300 * 1024))
        write(self.path("more.bin"), noise(150 * 1024, seed=3))
        self.zip("-q", "old.zip", "big.bin", "e.txt")
        expected = [("big.bin", noise(300 * 1024)), ("e.txt", self.files["e.txt"])]
        for words, entries in (
                (["-s", "64k", "old.zip", "--out", "new.zip"], expected),
                (["-s", "100k", "old.zip", "--out", "new.zip"], expected),
                (["-s", "64k", "old.zip", "more.bin", "--out", "new.zip"],
                 expected + [("more.bin", noise(150 * 1024, seed=3))]),
                (["-U", "-s", "64k", "old.zip", "big.bin", "--out", "new.zip"], expected[:1])):
            with self.subTest(words=words):
                for name in os.listdir(self.dir):
                    if name.startswith("new."):
                        os.unlink(self.path(name))
                self.zip("-q", *words)
                size = 1024 * int(words[words.index("-s") + 1][:-1])
                parts = sorted(n for n in os.listdir(self.dir) if n.startswith("new.z"))
                self.assertGreater(len(parts), 2)
                for part in parts:
                    self.assertLessEqual(os.path.getsize(self.path(part)), size, part)
                self.zip("-q", "-s", "0", "new.zip", "--out", "joined.zip")
                self.check_archive("joined.zip", entries)
                os.unlink(self.path("joined.zip"))


class Streaming(FlowCase):
    """kestrove-zip writes each message when it happens, not at the end."""

    def read_until(self, stream, marker, timeout=30):
        """What stream gives until marker is in it, the end of the stream
        or timeout seconds, whichever comes first."""
        data = b""
        deadline = time.time() + timeout
        while marker not in data:
            left = deadline - time.time()
            if left <= 0 or not select.select([stream], [], [], left)[0]:
                break
            chunk = os.read(stream.fileno(), 65536)
            if not chunk:
                break
            data += chunk
        return data

    def test_lines_stand_while_the_run_waits(self):
        # Each run waits for standard input; what it said before is on its
        # standard output meanwhile, and the rest follows.
        cases = [
            ("comment question", ["-c", "t.zip", "d/a.txt"], b"",
             b"  adding: d/a.txt (stored 0%)\nEnter comment for d/a.txt:\n", b"note\n", b""),
            ("standard input as a file", ["t.zip", "e.txt", "-"], b"",
             b"  adding: e.txt (deflated 80%)\n  adding: -", b"from stdin\n", b" (stored 0%)\n"),
            ("progress counts", ["-dc", "t.zip", "e.txt", "-"], b"",
             b"  0/  2   adding: e.txt (deflated 80%)\n  1/  1   adding: -", b"later\n",
             b" (stored 0%)\n"),
        ]
        for name, args, _, shown, answer, rest in cases:
            with self.subTest(name):
                if os.path.exists(self.path("t.zip")):
                    os.unlink(self.path("t.zip"))
                process = subprocess.Popen([ZIP] + args, cwd=self.dir, stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           env=dict(os.environ, TZ="UTC"))
                try:
                    seen = self.read_until(process.stdout, shown)
                    self.assertIsNone(process.poll())
                    self.assertEqual(seen, shown)
                finally:
                    out, err = process.communicate(answer, timeout=60)
                self.assertEqual(process.returncode, 0, err)
                self.assertEqual(out, rest)

    def test_messages_before_an_archive_on_standard_output_go_to_standard_error(self):
        # The warning of -p comes before the run knows its archive goes to
        # standard output; it joins the run's other messages there.
        result = subprocess.run([ZIP, "-p", "-", "e.txt"], cwd=self.dir, capture_output=True,
                                env=dict(os.environ, TZ="UTC"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.decode().splitlines(), [
            "        zip warning: -p (include path) is deprecated.  Use -j- instead",
            "  adding: e.txt (deflated 80%)"])
        write(self.path("pipe.zip"), result.stdout)
        self.check_archive("pipe.zip", [("e.txt", self.files["e.txt"])], zvfs=False)

    def test_a_reader_that_stops_reading_ends_none_of_the_run(self):
        # The messages' reader goes away while the run waits for its input:
        # the run's later lines find no reader, and still it makes its whole
        # archive and leaves no temporary file.
        process = subprocess.Popen([ZIP, "t.zip", "e.txt", "-"], cwd=self.dir,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=dict(os.environ, TZ="UTC"))
        self.assertIn(b"  adding: -", self.read_until(process.stdout, b"  adding: -"))
        process.stdout.close()
        _, err = process.communicate(b"from stdin\n", timeout=60)
        self.assertEqual(process.returncode, 0, err)
        self.assertEqual(temp_files(self.dir), [])
        self.check_archive("t.zip", [("e.txt", self.files["e.txt"]), ("-", b"from stdin\n")])


class Faults(FlowCase):
    """Each fault leaves the old archive as it was and no temporary file."""

    def setUp(self):
        super().setUp()
        self.base = self.make_base()
        self.before = read_bytes(self.path("t.zip"))

    def assert_untouched(self):
        self.assertEqual(read_bytes(self.path("t.zip")), self.before)
        self.assertEqual(temp_files(self.dir), [])

    def wait_for_temp(self, process, folder=None):
        folder = folder or self.dir
        deadline = time.time() + 30
        while time.time() < deadline:
            if temp_files(folder):
                return
            if process.poll() is not None:
                self.fail("the archiver ended before writing: %r" % (process.communicate(),))
            time.sleep(0.01)
        self.fail("no temporary archive appeared")

    def test_interrupt_while_writing(self):
        process = subprocess.Popen([ZIP, "t.zip", "-"], cwd=self.dir, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=dict(os.environ, TZ="UTC"))
        process.stdin.write(noise(1 << 20))
        process.stdin.flush()
        self.wait_for_temp(process)
        process.send_signal(signal.SIGINT)
        time.sleep(0.1)
        # More input and its end, which the run may no longer take: it may
        # have ended at the signal or still be reading.  communicate() takes
        # a closed pipe in both cases; a write of our own could leave stdin
        # closed for communicate() to flush, or fail on the closed pipe.
        out, _ = process.communicate(noise(1 << 16), timeout=60)
        self.assertEqual(process.returncode, 9, out)
        self.assertIn(b"zip error: Interrupted (aborting)", out)
        self.assert_untouched()

    def test_file_size_limit(self):
        write(self.path("big.bin"), noise(1 << 20))

        def limit():
            import resource
            resource.setrlimit(resource.RLIMIT_FSIZE, (256 * 1024, 256 * 1024))

        result = subprocess.run([ZIP, "-0", "t.zip", "big.bin"], cwd=self.dir,
                                capture_output=True, preexec_fn=limit,
                                env=dict(os.environ, TZ="UTC"))
        self.assertEqual(result.returncode, 14, result.stdout)
        self.assertIn(b"zip error: Output file write failure", result.stdout)
        self.assert_untouched()

    def vanishing_run(self, options):
        process = subprocess.Popen([ZIP] + options + ["t.zip", "-", "d/sub/c.bin"], cwd=self.dir,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=dict(os.environ, TZ="UTC"))
        self.wait_for_temp(process)
        os.unlink(self.path("d/sub/c.bin"))
        out, err = process.communicate(b"from stdin\n", timeout=60)
        return process.returncode, out.decode(), err.decode()

    def test_input_vanishing_after_the_scan(self):
        status, out, err = self.vanishing_run([])
        self.assertEqual(status, 18, out)
        self.assertEqual(out.splitlines(), [
            "  adding: - (stored 0%)",
            "  adding: d/sub/c.bin",
            "        zip warning: could not open for reading: d/sub/c.bin",
            "",
            "zip warning: Not all files were readable",
            "  files/entries read:  1 (11 bytes)  skipped:  1 (2.9K bytes)"])
        self.assertIn("zip warning: No such file or directory", err)
        self.assertEqual(temp_files(self.dir), [])
        self.check_archive("t.zip", self.base + [("-", b"from stdin\n")])

    def test_input_vanishing_after_the_scan_must_match(self):
        status, out, _ = self.vanishing_run(["-MM"])
        self.assertEqual(status, 18, out)
        self.assertIn("zip error: File not found or no read permission (was zipping d/sub/c.bin)",
                      out)
        self.assert_untouched()

    def test_entry_whose_file_became_a_folder_is_copied_over_as_it_was(self):
        os.unlink(self.path("e.txt"))
        os.mkdir(self.path("e.txt"))
        os.utime(self.path("e.txt"), (T0 + 100, T0 + 100))
        result = self.zip("-u", "t.zip", status=18)
        self.assertEqual(zip_messages(result).splitlines(), [
            "updating: e.txt",
            "        zip warning: file and directory with the same name: e.txt",
            "        zip warning: will just copy entry over: e.txt"])
        self.check_archive("t.zip", self.base)
        self.assertEqual(temp_files(self.dir), [])

    def test_entry_whose_file_vanished_is_copied_over_as_it_was(self):
        # The entry "-" is zipped again first, from standard input, which
        # the run waits for while e.txt, longer now than its entry, goes
        # away.
        self.zip("u.zip", "-", "e.txt", stdin=b"first\n")
        write(self.path("e.txt"), text_bytes("e2", 80), T0 + 100)
        process = subprocess.Popen([ZIP, "-lf", "u.log", "u.zip", "-", "e.txt"], cwd=self.dir,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=dict(os.environ, TZ="UTC"))
        self.wait_for_temp(process)
        os.unlink(self.path("e.txt"))
        out, err = process.communicate(b"second\n", timeout=60)
        self.assertEqual(process.returncode, 18, out)
        # The same report as for a new file that cannot be read: the
        # system's reason on standard error and in the log, then the name.
        report = (b"        zip warning: could not open for reading: e.txt\n"
                  b"        zip warning: will just copy entry over: e.txt\n")
        self.assertIn(report, out)
        self.assertEqual(err, b"zip warning: No such file or directory\n")
        self.assertIn(b"zip warning: No such file or directory\n" + report,
                      read_bytes(self.path("u.log")))
        self.check_archive("u.zip", [("-", b"second\n"), ("e.txt", self.files["e.txt"])])
        self.assertEqual(temp_files(self.dir), [])

    def test_read_only_folder_for_the_temporary_archive(self):
        ro = self.path("ro")
        os.mkdir(ro)
        shutil.copy(self.path("t.zip"), os.path.join(ro, "t.zip"))
        os.chmod(os.path.join(ro, "t.zip"), 0o666)
        for name in ("d", "d/sub"):
            os.chmod(self.path(name), 0o755)
        os.chmod(ro, 0o555)

        def drop_privileges():
            if os.geteuid() == 0:
                os.setgid(65534)
                os.setuid(65534)

        try:
            result = subprocess.run([ZIP, "ro/t.zip", "d/sub/c.bin"], cwd=self.dir,
                                    capture_output=True, preexec_fn=drop_privileges,
                                    env=dict(os.environ, TZ="UTC"))
        except PermissionError:
            self.skipTest("the archiver cannot be run by the unprivileged user here")
        self.assertEqual(result.returncode, 10, result.stdout)
        self.assertRegex(result.stdout.decode(),
                         r"zip error: Temporary file failure \(ro/zi\w{6}\)")
        self.assertEqual(read_bytes(os.path.join(ro, "t.zip")), self.before)
        self.assertEqual(temp_files(ro), [])

    def test_failed_run_leaves_out_as_it_was(self):
        # An existing --out file keeps its bytes, a new one is not left
        # behind, whatever stops the run after the output was checked.
        write(self.path("big.bin"), noise(1 << 20))

        def limit():
            import resource
            resource.setrlimit(resource.RLIMIT_FSIZE, (256 * 1024, 256 * 1024))

        failing_test = dict(env_extra=drovel_env(self.dir, 1))
        rows = [
            ("failed test", ["-T", "t.zip", "d/sub/c.bin"], 8, failing_test),
            ("failed test of a copy", ["-T", "t.zip"], 8, failing_test),
            ("file-size limit", ["-0", "t.zip", "big.bin"], 14, dict(preexec_fn=limit)),
        ]
        for existing in (b"previous out", None):
            for what, args, status, kw in rows:
                with self.subTest(what=what, existing=existing):
                    if existing is not None:
                        write(self.path("o.zip"), existing)
                    elif os.path.exists(self.path("o.zip")):
                        os.unlink(self.path("o.zip"))
                    result = run(args + ["--out", "o.zip"], self.dir, **kw)
                    self.assertEqual(result.returncode, status, zip_messages(result))
                    if existing is not None:
                        self.assertEqual(read_bytes(self.path("o.zip")), existing)
                    else:
                        self.assertFalse(os.path.exists(self.path("o.zip")))
                    self.assert_untouched()

    def expect_new_archive(self, path, expected):
        with zipfile.ZipFile(path) as z:
            self.assertEqual(z.namelist(), [n for n, _ in expected])
            self.assertIsNone(z.testzip())
            for n, data in expected:
                self.assertEqual(z.read(n), data, n)

    def test_full_file_system_keeps_the_old_archive(self):
        # The archive lies on a full tmpfs, the temporary archive (-b) on
        # another file system: the new archive cannot be copied there, the
        # old one stays whole under every name and the new one is kept.
        full = self.path("full")
        if not mount_small_tmpfs(full, "256k"):
            self.skipTest("needs root and a tmpfs mount")
        self.addCleanup(subprocess.run, ["umount", "-l", full], capture_output=True)
        write(self.path("big.bin"), noise(300 * 1024))
        os.mkdir(self.path("tmpb"))
        rows = [("one name", "full/t.zip", []),
                ("two hard links", "full/t.zip", ["full/t2.zip"]),
                ("a symbolic link", "l.zip", [])]
        for what, name, links in rows:
            with self.subTest(what=what):
                for folder in (full, self.path("tmpb")):
                    for leftover in os.listdir(folder):
                        os.unlink(os.path.join(folder, leftover))
                if os.path.lexists(self.path("l.zip")):
                    os.unlink(self.path("l.zip"))
                shutil.copyfile(self.path("t.zip"), self.path("full/t.zip"))
                for link in links:
                    os.link(self.path("full/t.zip"), self.path(link))
                if name == "l.zip":
                    os.symlink("full/t.zip", self.path("l.zip"))
                result = run(["-0", "-b", "tmpb", name, "big.bin"], self.dir)
                self.assertEqual(result.returncode, 14, zip_messages(result))
                kept = temp_files(self.path("tmpb"))
                self.assertEqual(len(kept), 1)
                self.assertEqual(zip_messages(result).splitlines()[-3:], [
                    "        zip warning: new zip file left as: tmpb/" + kept[0],
                    "zip I/O error: No space left on device",
                    "zip error: Output file write failure (was replacing the original zip file)"])
                for held in ["full/t.zip"] + links:
                    self.assertEqual(read_bytes(self.path(held)), self.before, held)
                self.assertEqual(temp_files(full), [])
                self.expect_new_archive(os.path.join(self.path("tmpb"), kept[0]),
                                        self.base + [("big.bin", noise(300 * 1024))])

    def traced_calls(self, args, stdin=None, check=True):
        """The system calls of one run of args, in order, each as (name,
        its count so far, the call as strace shows it): the count is what
        strace's inject=NAME:when=COUNT stops at, since strace counts the
        calls of each name apart.  check: the run must end with 0."""
        trace = os.path.join(tempfile.mkdtemp(dir=self.dir, prefix="trace-"), "calls")
        subprocess.run(["strace", "-f", "-qq", "-o", trace, ZIP] + args, cwd=self.dir,
                       input=stdin, capture_output=True, check=check, env=traced_env(),
                       timeout=60)
        calls = read_trace(trace)
        shutil.rmtree(os.path.dirname(trace))
        return calls

    def system_calls(self, args):
        """traced_calls without the calls' text."""
        return [(name, nth) for name, nth, _ in self.traced_calls(args)]

    def failing_once(self, call, nth, args, stdin=None):
        """One run of args whose nth call of that name fails with EIO."""
        return subprocess.run(
            ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
             "-e", "inject=%s:error=EIO:when=%d" % (call, nth), ZIP] + args,
            cwd=self.dir, input=stdin, capture_output=True, env=traced_env(), timeout=60)

    @staticmethod
    def reads_of(calls, path):
        """The counts of the reads of the file path (of standard input for
        "-"), for each descriptor from its open to its close."""
        fd, reads = ("0" if path == "-" else None), []
        for name, nth, text in calls:
            if name == "openat" and text.startswith('openat(AT_FDCWD, "%s",' % path):
                result = text.rsplit("=", 1)[1].split()[0]
                fd = result if result.isdigit() else None
            elif name == "close" and fd is not None and text.startswith("close(%s)" % fd):
                fd = None
            elif name == "read" and fd is not None and text.startswith("read(%s," % fd):
                reads.append(nth)
        return reads

    def test_archive_whose_open_fails_once_is_not_replaced(self):
        # The archive exists: an open of it that fails (once, with EIO)
        # ends every mode with code 18, never taken for a new archive.
        # Before, add, -u, -g and -m replaced it by one of the new file.
        if not strace_works():
            self.skipTest("strace cannot trace here")
        moved = self.files["d/sub/c.bin"]

        def reset():
            write(self.path("t.zip"), self.before)
            write(self.path("d/sub/c.bin"), moved)
            if os.path.exists(self.path("o.zip")):
                os.unlink(self.path("o.zip"))

        rows = [("add", ["t.zip", "d/sub/c.bin"]),
                ("update", ["-u", "t.zip", "d/sub/c.bin"]),
                ("grow", ["-g", "t.zip", "d/sub/c.bin"]),
                ("move", ["-m", "t.zip", "d/sub/c.bin"]),
                ("delete", ["-d", "t.zip", "e.txt"]),
                ("copy to --out", ["-U", "t.zip", "e.txt", "--out", "o.zip"]),
                ("salvage to --out", ["-FF", "t.zip", "--out", "o.zip"])]
        for what, args in rows:
            with self.subTest(what=what):
                reset()
                opens = [nth for name, nth, text in self.traced_calls(args)
                         if name == "openat" and text.startswith('openat(AT_FDCWD, "t.zip",')]
                reset()
                self.assertTrue(opens, what)
                result = self.failing_once("openat", opens[0], args)
                self.assertEqual(result.returncode, 18, zip_messages(result))
                banner = ["Fix archive (-FF) - salvage what can"] if "-FF" in args else []
                self.assertEqual(zip_messages(result).splitlines(), banner + [
                    "zip I/O error: Input/output error",
                    "zip error: File not found or no read permission (t.zip)"])
                self.assert_untouched()
                self.assertFalse(os.path.exists(self.path("o.zip")))
                self.assertEqual(read_bytes(self.path("d/sub/c.bin")), moved)

    def test_input_whose_read_fails_once_ends_the_run(self):
        # Each read of a new file's data failing once (with EIO) ends the
        # run with code 11, naming the file; the old archive stays as it
        # was, also when it grows in place (-g), and standard input follows
        # the same rule.  Before, the entry kept the bytes read so far and
        # the run ended with 0.
        if not strace_works():
            self.skipTest("strace cannot trace here")
        big = text_bytes("big", 30000)
        write(self.path("big.txt"), big)
        rows = [("deflate", ["t.zip", "big.txt"], "big.txt", None),
                ("store", ["-0", "t.zip", "big.txt"], "big.txt", None),
                ("grow", ["-g", "t.zip", "big.txt"], "big.txt", None),
                ("line ends", ["-ll", "t.zip", "big.txt"], "big.txt", None),
                ("standard input", ["t.zip", "-"], "-", big)]
        for what, args, name, stdin in rows:
            write(self.path("t.zip"), self.before)
            reads = self.reads_of(self.traced_calls(args, stdin), name)
            write(self.path("t.zip"), self.before)
            self.assertGreaterEqual(len(reads), 3, what)
            if stdin is not None:
                # How a pipe's bytes come in varies from run to run: only
                # its first reads stand in every run.
                reads = reads[:3]
            for nth in reads:
                with self.subTest(what=what, read=nth):
                    result = self.failing_once("read", nth, args, stdin)
                    self.assertEqual(result.returncode, 11, zip_messages(result))
                    tail = ["  adding: " + name,
                            "zip I/O error: Input/output error",
                            "zip error: Input file read failure (was zipping %s)" % name]
                    if "-g" in args:
                        tail.append("attempting to restore t.zip to its previous state")
                    self.assertEqual(zip_messages(result).splitlines(), tail)
                    self.assert_untouched()

    def test_salvage_whose_scan_read_fails_ends_the_run(self):
        # -FF: a read of the damaged archive failing once (EIO) is no end
        # of it.  The scan's reads end the run with code 11 and no --out
        # file; a failed read that the C library's seek makes on its own
        # and reads again loses nothing, and that run makes the whole
        # archive.  Before, a failed scan read ended the scan there, and
        # an empty or cut archive took the --out name with status 0.
        if not strace_works():
            self.skipTest("strace cannot trace here")
        args = ["-FF", "t.zip", "--out", "o.zip"]
        calls = self.traced_calls(args)
        os.unlink(self.path("o.zip"))
        reads = self.reads_of(calls, "t.zip")
        last_open = max(i for i, (name, _, text) in enumerate(calls)
                        if name == "openat" and text.startswith('openat(AT_FDCWD, "t.zip",'))
        scan_reads = [nth for name, nth, _ in calls[last_open:] if nth in reads and name == "read"]
        self.assertGreaterEqual(len(scan_reads), 2)
        failed = []
        for nth in reads:
            with self.subTest(read=nth):
                result = self.failing_once("read", nth, args)
                lines = zip_messages(result).splitlines()
                if result.returncode == 0:
                    self.expect_new_archive(self.path("o.zip"), self.base)
                else:
                    failed.append(nth)
                    self.assertEqual(result.returncode, 11, zip_messages(result))
                    self.assertEqual(lines[-2:], [
                        "zip I/O error: Input/output error",
                        "zip error: Input file read failure (t.zip)"])
                    self.assertFalse(os.path.exists(self.path("o.zip")))
                self.assert_untouched()
                if os.path.exists(self.path("o.zip")):
                    os.unlink(self.path("o.zip"))
        # The first and the last read of the scan, at least, fail it.
        self.assertIn(scan_reads[0], failed)
        self.assertIn(scan_reads[-1], failed)

    @staticmethod
    def nth_call(calls, name, starts, occurrence=1, after=0):
        """The count (as strace's when= takes it) of the occurrence-th call
        of name from calls[after] on whose text starts with starts; None
        when there is none."""
        for call, nth, text in calls[after:]:
            if call == name and text.startswith(starts):
                occurrence -= 1
                if occurrence == 0:
                    return nth
        return None

    def call_on_descriptor(self, calls, path, name, starts):
        """The count of the first call of name on the descriptor the first
        open of path gave, after that open; starts has a %s for the
        descriptor."""
        for index, (call, _, text) in enumerate(calls):
            if call == "openat" and text.startswith('openat(AT_FDCWD, "%s",' % path):
                fd = text.rsplit("=", 1)[1].split()[0]
                return self.nth_call(calls, name, starts % fd, after=index)
        return None

    def test_failed_looks_are_failures(self):
        # Only ENOENT and ENOTDIR say that a file is not there.  A look
        # that fails otherwise (once, with EIO) is a failure of its side:
        # a named input's stat, the stat of an entry's file under -u (the
        # entry stays), a folder's listing are inputs the run cannot read
        # (named, status 18); the look at the open archive (fstat) and a
        # read of the comment's answer end the run with 11 and leave the
        # archive as it was.  Before: "name not matched" or an empty folder
        # with status 12 or 0, code 3 for the archive, an empty comment
        # with 0.
        if not strace_works():
            self.skipTest("strace cannot trace here")
        write(self.path("d/a.txt"), b"newer a\n", mtime=T0 + 3600)
        def stat_of(path, occurrence=1):
            return lambda calls: [("newfstatat", self.nth_call(
                calls, "newfstatat", 'newfstatat(AT_FDCWD, "%s",' % path, occurrence))]
        listing_of = lambda path: lambda calls: [
            ("getdents64", self.call_on_descriptor(calls, path, "getdents64", "getdents64(%s,"))]
        fstat_of = lambda path: lambda calls: [
            ("newfstatat", self.call_on_descriptor(calls, path, "newfstatat",
                                                   'newfstatat(%s, "",'))]
        first_read_of_input = lambda calls: [("read", self.nth_call(calls, "read", "read(0,"))]
        could_not = "        zip warning: could not open for reading: "
        rows = [
            ("a named file's stat", ["t.zip", "d/sub/c.bin"], None, stat_of("d/sub/c.bin"), 18,
             [could_not + "d/sub/c.bin"], None),
            ("the stat of an entry's file under -u", ["-u", "t.zip", "d/a.txt"], None,
             stat_of("d/a.txt", 2), 18, [could_not + "d/a.txt"], None),
            ("a folder's listing", ["-r", "t.zip", "d"], None, listing_of("d/sub"), 18,
             [could_not + "d/sub"],
             ["d/", "d/a.txt", "d/b.txt", "d/sub/", "e.txt"]),
            ("the archive's fstat", ["t.zip", "e.txt"], None, fstat_of("t.zip"), 11,
             ["zip I/O error: Input/output error",
              "zip error: Input file read failure (t.zip)"], None),
            ("a read of the comment's answer", ["-z", "t.zip"], b"a comment\n.\n",
             first_read_of_input, 11,
             ["enter new zip file comment (end with .):",
              "zip I/O error: Input/output error",
              "zip error: Input file read failure (was reading comment lines from standard "
              "input)"], None),
        ]
        for what, args, stdin, points, status, lines, entries in rows:
            with self.subTest(what=what):
                write(self.path("t.zip"), self.before)
                calls = self.traced_calls(args, stdin)
                write(self.path("t.zip"), self.before)
                rules = []
                for call, nth in points(calls):
                    self.assertIsNotNone(nth, what)
                    rules.append("%s:error=EIO:when=%d" % (call, nth))
                result = self.injected(rules, args, stdin)
                self.assertEqual(result.returncode, status, zip_messages(result))
                messages = zip_messages(result).splitlines()
                if entries is None:
                    self.assertEqual(messages, lines)
                    self.assert_untouched()
                else:
                    for line in lines:
                        self.assertIn(line, messages)
                    self.assertNotIn("name not matched", zip_messages(result))
                    with zipfile.ZipFile(self.path("t.zip")) as z:
                        self.assertEqual(sorted(z.namelist()), entries)
                        self.assertIsNone(z.testzip())
                    self.assertEqual(temp_files(self.dir), [])

    def test_a_failed_run_leaves_what_standard_output_held(self):
        # Standard output belongs to the caller: a run that writes its
        # archive there and fails (a read of an input, a file that -MM
        # cannot open, SIGTERM) never seeks back in it, cuts it or writes
        # over it; the bytes it held before the run stay, and what the run
        # wrote follows them.  Before, the file was cut to an empty
        # archive of 22 bytes ("attempting to restore - to its previous
        # state").
        if not strace_works():
            self.skipTest("strace cannot trace here")
        earlier = b"earlier output\n"
        args = ["-", "e.txt", "d/b.txt"]
        calls = self.traced_calls(args)
        opened = self.nth_call(calls, "openat", 'openat(AT_FDCWD, "d/b.txt",')
        first_read = self.reads_of(calls, "d/b.txt")[0]
        rows = [
            ("a read of an input", [], "read:error=EIO:when=%d" % first_read, 11,
             ["zip I/O error: Input/output error",
              "zip error: Input file read failure (was zipping d/b.txt)"]),
            ("a file -MM cannot open", ["-MM"], "openat:error=EACCES:when=%d" % opened, 18,
             ["zip I/O error: Permission denied",
              "zip error: File not found or no read permission (was zipping d/b.txt)"]),
            ("SIGTERM", [], "read:signal=TERM:when=%d" % first_read, 9,
             ["zip error: Interrupted (aborting)"]),
        ]
        for what, options, rule, status, tail in rows:
            with self.subTest(what):
                out_path = self.path("out.txt")
                with open(out_path, "wb") as out:
                    # As "{ echo earlier output; kestrove-zip - ...; } > out.txt"
                    # leaves it: the offset past the bytes written before.
                    out.write(earlier)
                    out.flush()
                    result = subprocess.run(
                        ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=" + rule,
                         ZIP] + options + args, cwd=self.dir, stdout=out,
                        stderr=subprocess.PIPE, env=traced_env(), timeout=120)
                messages = result.stderr.decode("utf-8", "replace")
                data = read_bytes(out_path)
                self.assertTrue(data.startswith(earlier), data[:40])
                # What follows is the run's own start of an archive, never
                # an end record written over it.
                self.assertNotIn(b"PK\x05\x06", data)
                self.assertIn(data[len(earlier):len(earlier) + 4], (b"", b"PK\x03\x04"))
                self.assertEqual(result.returncode, status, messages)
                self.assertEqual(messages.splitlines()[-len(tail):], tail)
                self.assertNotIn("attempting to restore", messages)
                self.assert_untouched()

    def test_a_failed_look_matters_only_for_a_name_the_run_uses(self):
        # A name that -x, -i or -R leaves out by its name, or a folder whose
        # whole contents -x leaves out, is no input of the run: a look at
        # it that fails (a symbolic link loop, a folder whose open fails)
        # fails no run, also under -MM, and no warning names it; a name the
        # run uses beside it still ends the run with 18 and is named alone.
        # -d takes a name it cannot look at as a pattern over the entries.
        # -FS keeps the entries of a folder it cannot list.  Before, every
        # such look was named ("could not open for reading") and ended the
        # run with 18 (with -MM without an archive), -d ended with 18, and
        # -FS deleted the entries of the folder it could not list.
        if not strace_works():
            self.skipTest("strace cannot trace here")
        tree = {"src/a.txt": b"a\n", "src/sub/b.txt": b"b\n", "src/np/c.txt": b"c\n"}

        def prepare(args, archive):
            for name in ("src", "a.zip", "d/loop", "d/a.txt"):
                if os.path.isdir(self.path(name)):
                    shutil.rmtree(self.path(name))
                elif os.path.lexists(self.path(name)):
                    os.unlink(self.path(name))
            write(self.path("t.zip"), self.before)
            for name, data in tree.items():
                write(self.path(name), data)
            for folder in ("src/sub", "src/np", "src"):
                os.utime(self.path(folder), (T0, T0))
            if archive:
                # The archive of the tree, made before the loop is there.
                self.zip("-q", "-r", "a.zip", "src")
            os.symlink("loop", self.path("src/loop"))
            os.utime(self.path("src"), (T0, T0))
            if "-d" in args:
                os.symlink("loop", self.path("d/loop"))
                os.symlink("a.txt", self.path("d/a.txt"))
            else:
                write(self.path("d/a.txt"), self.files["d/a.txt"])

        loop_reason = "zip warning: Too many levels of symbolic links"
        np_reason = "zip warning: Permission denied"
        could_not = "        zip warning: could not open for reading: "
        every_txt = ["d/a.txt", "d/b.txt", "e.txt", "src/a.txt", "src/np/c.txt", "src/sub/b.txt"]
        tree_entries = ["src/", "src/a.txt", "src/np/", "src/np/c.txt", "src/sub/",
                        "src/sub/b.txt"]
        without_np = ["src/", "src/a.txt", "src/sub/", "src/sub/b.txt"]
        # (what, words, whether a.zip is made first, whether the open of
        #  src/np fails, status, warnings on standard output, on standard
        #  error, the entries of the archive written (t.zip for -d))
        rows = [
            ("-x names a loop", ["-r", "a.zip", "src", "-x", "src/loop"], False, False, 0,
             [], [], tree_entries),
            ("-x names a loop, -MM", ["-MM", "-r", "a.zip", "src", "-x", "src/loop"], False,
             False, 0, [], [], tree_entries),
            ("-i leaves a loop out", ["-r", "a.zip", "src", "-i", "*.txt"], False, False, 0,
             [], [], ["src/a.txt", "src/np/c.txt", "src/sub/b.txt"]),
            ("-i leaves a loop out, -MM", ["-MM", "-r", "a.zip", "src", "-i", "*.txt"], False,
             False, 0, [], [], ["src/a.txt", "src/np/c.txt", "src/sub/b.txt"]),
            ("-R leaves a loop out", ["-R", "a.zip", "*.txt"], False, False, 0, [], [],
             every_txt),
            ("-x leaves a folder that cannot be opened out",
             ["-r", "a.zip", "src", "-x", "src/loop", "src/np/*"], False, True, 0, [], [],
             without_np),
            ("the same, -MM", ["-MM", "-r", "a.zip", "src", "-x", "src/loop", "src/np/*"],
             False, True, 0, [], [], without_np),
            ("a loop the run uses beside a folder left out",
             ["-r", "a.zip", "src", "-x", "src/np/*"], False, True, 18,
             [could_not + "src/loop"], [loop_reason], without_np),
            ("-d of a loop and of an entry whose name is a loop now",
             ["-d", "t.zip", "d/loop", "d/a.txt"], False, False, 0,
             ["        zip warning: name not matched: d/loop", "deleting: d/a.txt"], [],
             ["d/b.txt", "e.txt"]),
            ("-FS over a folder it cannot list", ["-FS", "-r", "a.zip", "src", "-x", "src/loop"],
             True, True, 18, [could_not + "src/np", "Archive is current"], [np_reason],
             tree_entries),
        ]
        for what, args, archive, np_fails, status, lines, reasons, entries in rows:
            with self.subTest(what):
                prepare(args, archive)
                rules = []
                if np_fails:
                    nth = self.nth_call(self.traced_calls(args, check=False), "openat",
                                        'openat(AT_FDCWD, "src/np",')
                    self.assertIsNotNone(nth)
                    prepare(args, archive)
                    rules.append("openat:error=EACCES:when=%d" % nth)
                result = self.injected(rules, args)
                messages = zip_messages(result)
                self.assertEqual(result.returncode, status, messages)
                self.assertEqual([line for line in messages.splitlines()
                                  if not line.startswith("  adding: ")], lines)
                self.assertEqual(result.stderr.decode("utf-8", "replace").splitlines(), reasons)
                written = "t.zip" if "-d" in args else "a.zip"
                with zipfile.ZipFile(self.path(written)) as z:
                    self.assertEqual(sorted(z.namelist()), entries)
                    self.assertIsNone(z.testzip())
                self.assertEqual(temp_files(self.dir), [])

    def test_an_interrupted_read_of_the_archive_is_made_again(self):
        # A read of the archive that a signal interrupts (EINTR) is made
        # again, never taken for its end or for damage: each read of the
        # archive failing once so leaves the run as it is without the
        # fault.  Before, -F left out an intact entry ("bad - skipping")
        # with status 0, and an update called the archive damaged (3).
        if not strace_works():
            self.skipTest("strace cannot trace here")
        rows = [("-F", ["-F", "t.zip", "--out", "o.zip"], "o.zip"),
                ("an update", ["t.zip", "d/sub/c.bin"], "t.zip")]
        for what, args, written in rows:
            write(self.path("t.zip"), self.before)
            calls = self.traced_calls(args)
            write(self.path("t.zip"), self.before)
            clean = self.zip(*args)
            with zipfile.ZipFile(self.path(written)) as z:
                whole = [(n, z.read(n)) for n in z.namelist()]
            reads = self.archive_reads(calls, "t.zip")
            self.assertGreaterEqual(len(reads), 3, what)
            for call, nth in reads:
                with self.subTest(what=what, call=call, nth=nth):
                    write(self.path("t.zip"), self.before)
                    if os.path.exists(self.path("o.zip")):
                        os.unlink(self.path("o.zip"))
                    result = self.injected(["%s:error=EINTR:when=%d" % (call, nth)], args)
                    self.assertEqual(result.returncode, 0, zip_messages(result))
                    self.assertEqual(zip_messages(result), zip_messages(clean))
                    self.expect_new_archive(self.path(written), whole)
                    self.assertEqual(temp_files(self.dir), [])
            if written != "t.zip":
                self.assert_untouched()

    @staticmethod
    def archive_reads(calls, path):
        """(name, count) of each read and positioned read of the file path,
        on every descriptor from its open to its close."""
        open_fds, reads = set(), []
        for name, nth, text in calls:
            if name == "openat" and text.startswith('openat(AT_FDCWD, "%s",' % path):
                result = text.rsplit("=", 1)[1].split()[0]
                if result.isdigit():
                    open_fds.add(result)
            elif name == "close" and text[6:].split(")")[0] in open_fds:
                open_fds.discard(text[6:].split(")")[0])
            elif name in ("read", "pread64") and text.split("(", 1)[1].split(",")[0] in open_fds:
                reads.append((name, nth))
        return reads

    def test_a_listing_that_is_the_whole_result_fails_when_its_stream_cannot_take_it(self):
        # -sf, -su and -sU write a listing and nothing else: when standard
        # output cannot take it (a full device) the run ends with 14, the
        # archive as it was.  Before, the run ended with 0 and the listing
        # was lost.
        rows = [["-sf", "t.zip"], ["-sf", "-r", "t.zip", "d"], ["-su", "t.zip", "d/sub/c.bin"],
                ["-sU", "t.zip"]]
        for args in rows:
            with self.subTest(args=args):
                with open("/dev/full", "wb") as full:
                    result = subprocess.run([ZIP] + args, cwd=self.dir, stdout=full,
                                            stderr=subprocess.PIPE,
                                            env=dict(os.environ, TZ="UTC"), timeout=60)
                self.assertEqual(result.returncode, 14, result.stderr)
                self.assert_untouched()

    def injected(self, injections, args, stdin=None):
        """One run of args under strace with the given inject rules
        ("NAME:error=E:when=N", "NAME:signal=S:when=N" ...)."""
        words = ["strace", "-f", "-qq", "-o", "/dev/null"]
        for rule in injections:
            words += ["-e", "inject=" + rule]
        return subprocess.run(words + [ZIP] + args, cwd=self.dir, input=stdin,
                              capture_output=True, env=traced_env(), timeout=120)

    def split_set(self, stem):
        return sorted(n for n in os.listdir(self.dir) if n.startswith(stem + ".z"))

    def test_older_split_set_is_replaced_whole(self):
        # The old archive's parts that the new one does not take over go:
        # --out onto a larger set, a set replaced by one archive.  A part
        # that cannot be removed is named.
        write(self.path("big.bin"), noise(300 * 1024))
        self.zip("-q", "-s", "64k", "s.zip", "big.bin", "e.txt")
        self.assertEqual(self.split_set("s"), ["s.z01", "s.z02", "s.z03", "s.z04", "s.zip"])
        self.zip("-q", "small.zip", "big.bin", "e.txt")
        self.zip("-q", "-s", "100k", "small.zip", "--out", "s.zip")
        self.assertEqual(self.split_set("s"), ["s.z01", "s.z02", "s.z03", "s.zip"])
        self.zip("-q", "-s", "0", "s.zip", "--out", "joined.zip")
        self.check_archive("joined.zip", [("big.bin", noise(300 * 1024)),
                                          ("e.txt", self.files["e.txt"])])

        self.zip("-q", "t.zip", "--out", "s.zip")
        self.assertEqual(self.split_set("s"), ["s.zip"])
        self.check_archive("s.zip", self.base)

        # The count comes from the old archive's bytes: an end record that
        # claims 200 parts takes the parts there are (the first starting
        # with the split signature), up to the first one missing, and no
        # file beyond it.
        claims = b"PK\x05\x06" + struct.pack("<HHHHIIH", 199, 199, 0, 0, 0, 0, 0)
        write(self.path("s.zip"), claims)
        write(self.path("s.z01"), b"PK\x07\x08part 1")
        write(self.path("s.z02"), b"part 2")
        write(self.path("s.z05"), b"not a part of it")
        self.zip("-q", "t.zip", "--out", "s.zip")
        self.assertEqual(self.split_set("s"), ["s.z05", "s.zip"])

        if not strace_works():
            return
        self.zip("-q", "-s", "64k", "small.zip", "--out", "s.zip")
        result = self.injected(["unlink:error=EIO", "unlinkat:error=EIO"],
                               ["t.zip", "--out", "s.zip"])
        self.assertEqual(result.returncode, 0, zip_messages(result))
        # The old last part, swapped out under a temporary name, stays too.
        warnings = [line for line in zip_messages(result).splitlines() if "zip warning" in line]
        self.assertEqual(len(warnings), 5, warnings)
        self.assertRegex(warnings[0], r"^        zip warning: old zip file left as: zi\w{6}$")
        self.assertEqual(warnings[1:], [
            "        zip warning: old zip file left as: s.z%02d" % n for n in range(1, 5)])

    def test_part_from_another_file_system_that_stays_there_is_named(self):
        # -b on another file system: each part is copied beside its name;
        # an original that cannot be removed from the -b folder is named.
        if not strace_works():
            self.skipTest("strace cannot trace here")
        shm = tempfile.mkdtemp(dir="/dev/shm", prefix="flow-b-")
        self.addCleanup(shutil.rmtree, shm, True)
        if os.stat(shm).st_dev == os.stat(self.dir).st_dev:
            self.skipTest("/dev/shm is on the test's own file system")
        write(self.path("big.bin"), noise(200 * 1024))
        result = self.injected(["unlink:error=EIO", "unlinkat:error=EIO"],
                               ["-s", "64k", "-b", shm, "s.zip", "big.bin"])
        self.assertEqual(result.returncode, 0, zip_messages(result))
        left = sorted(os.listdir(shm))
        self.assertEqual(len(left), 4)
        self.assertEqual(sorted(zip_messages(result).splitlines()[1:]), sorted(
            "        zip warning: temporary zip file left as: " + os.path.join(shm, name)
            for name in left))
        self.zip("-q", "-s", "0", "s.zip", "--out", "joined.zip")
        self.check_archive("joined.zip", [("big.bin", noise(200 * 1024))])

    def test_failed_pause_mode_run_names_every_part_it_leaves(self):
        # -sp names each part as it is finished.  A run that fails after
        # that removes the parts it named, and names each it cannot; a
        # crash signal at any rename does the same: no file is left that
        # no message names.
        if not strace_works():
            self.skipTest("strace cannot trace here")
        write(self.path("big.bin"), noise(200 * 1024))
        read_bytes(self.path("big.bin"))   # its access time stays from here on
        args = ["-sp", "-s", "64k", "p.zip", "big.bin"]
        answers = b"\n" * 20
        calls = self.traced_calls(args, stdin=answers)
        whole = {n: read_bytes(self.path(n)) for n in os.listdir(self.dir) if n.startswith("p.")}
        renames = [(name, nth) for name, nth, _ in calls if name.startswith("rename")]
        writes = [nth for name, nth, text in calls if name == "write" and text.startswith("write(")]
        self.assertGreaterEqual(len(renames), 4)
        runs = [("SIGSEGV at %s #%d" % (name, nth), ["%s:signal=SEGV:when=%d" % (name, nth)])
                for name, nth in renames]
        # A write that fails late, with every removal failing too.
        runs.append(("a late write failing, no removal", [
            "write:error=EIO:when=%d" % writes[-2], "unlink:error=EROFS",
            "unlinkat:error=EROFS"]))
        for what, rules in runs:
            with self.subTest(what):
                for name in os.listdir(self.dir):
                    if name.startswith(("p.", "zi")):
                        os.unlink(self.path(name))
                result = self.injected(rules, args, stdin=answers)
                messages = zip_messages(result)
                named = {os.path.basename(m) for m in re.findall(
                    r"(?:split|new zip file|temporary zip file) left as: (\S+)", messages)}
                left = {n for n in os.listdir(self.dir) if n.startswith(("p.", "zi"))}
                if left == set(whole) and all(read_bytes(self.path(n)) == whole[n]
                                              for n in left):
                    continue    # the whole new set stands (a crash after the last name)
                if result.returncode == 0:
                    self.fail("exit 0 without the whole set: %s\n%s" % (sorted(left), messages))
                else:
                    self.assertEqual(left - named, set(), messages)
                    for name in left & named:
                        if name.startswith("p.z"):
                            self.assertIn("split left as: " + name, messages)

    def test_sigkill_at_each_name_change(self):
        # strace kills the run as it enters each of its calls that renames,
        # removes, cuts or reserves a file (through a link and for --out
        # also each call that opens, writes or closes one), one run per
        # call: the archive's name, and an existing
        # --out file's, holds the whole old archive or the whole new one
        # after every kill, and at most one temporary file is left in a
        # folder.
        if not strace_works():
            self.skipTest("strace cannot trace here")
        name_changes = {"rename", "renameat", "renameat2", "unlink", "unlinkat", "ftruncate",
                        "fallocate"}
        file_changes = name_changes | {"open", "openat", "creat", "write", "pwrite64",
                                       "copy_file_range", "close"}
        shm = None
        if os.path.isdir("/dev/shm") and os.stat("/dev/shm").st_dev != os.stat(self.dir).st_dev:
            shm = tempfile.mkdtemp(dir="/dev/shm", prefix="flow-b-")
            self.addCleanup(shutil.rmtree, shm, True)
        new = self.base + [("d/sub/c.bin", self.files["d/sub/c.bin"])]
        rows = [("update", ["t.zip", "d/sub/c.bin"], "t.zip", None, name_changes),
                ("through a symbolic link", ["l.zip", "d/sub/c.bin"], "t.zip", None,
                 file_changes),
                ("--out onto an existing file", ["t.zip", "d/sub/c.bin", "--out", "o.zip"],
                 "o.zip", b"previous out", file_changes)]
        if shm is not None:
            rows.append(("-b on another file system", ["-b", shm, "t.zip", "d/sub/c.bin"],
                         "t.zip", None, name_changes))
        os.symlink("t.zip", self.path("l.zip"))
        for what, args, name, old, kinds in rows:
            old = self.before if old is None else old
            write(self.path(name), old)
            points = [(call, nth) for call, nth in self.system_calls(args) if call in kinds]
            self.assertTrue(points, what)
            write(self.path("t.zip"), self.before)
            for call, nth in points:
                with self.subTest(what=what, call=call, nth=nth):
                    for folder in [self.dir] + ([shm] if shm is not None else []):
                        for leftover in temp_files(folder):
                            os.unlink(os.path.join(folder, leftover))
                    write(self.path(name), old)
                    result = subprocess.run(
                        ["strace", "-f", "-o", "/dev/null", "-e", "trace=" + call,
                         "-e", "inject=%s:signal=KILL:when=%d" % (call, nth), ZIP] + args,
                        cwd=self.dir, capture_output=True, env=traced_env(), timeout=60)
                    # strace ends itself with the signal that ended the run.
                    killed = result.returncode in (-signal.SIGKILL, 128 + signal.SIGKILL)
                    self.assertTrue(killed or result.returncode == 0, zip_messages(result))
                    if read_bytes(self.path(name)) != old:
                        self.expect_new_archive(self.path(name), new)
                    if name != "t.zip":
                        self.assertEqual(read_bytes(self.path("t.zip")), self.before)
                    self.assertTrue(os.path.islink(self.path("l.zip")))
                    self.assertLessEqual(len(temp_files(self.dir)), 1 if killed else 0)
                    if shm is not None:
                        self.assertLessEqual(len(temp_files(shm)), 1 if killed else 0)
            write(self.path("t.zip"), self.before)

def main():
    global ZIP, CHECKER
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", required=True)
    parser.add_argument("--checker", required=True)
    args, rest = parser.parse_known_args()
    ZIP = os.path.abspath(args.zip)
    CHECKER = os.path.abspath(args.checker)
    if shutil.which("bsdtar") is None:
        print("bsdtar is not installed")
        return 77
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
