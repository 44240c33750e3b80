#!/usr/bin/env python3
"""Faults of putting a new archive in place, run end to end through
build/kestrove-zip with strace failing the calls one by one.

A look at the archive's name that fails ends the run before anything
changes; a file system that refuses modes fails no run and is named; a
failed run names every file it leaves, in every branch, also when its
message stream fails and when a crash ends it; a write over an archive
with other hard links that fails keeps the link, the room on the disk
and the mode that the promise says; the parts of an older split set go
only when they are parts of it; a failure that a warning answers ends no
later step; every look at --out's name that fails ends the run with 15;
-o's time is given before the name is taken.  The folder of each case is
checked afterwards: the old archive and its links as they were, or the
whole new archive, and no file that no message names.

Usage: placement_faults.py --zip PATH --checker PATH [unittest arguments]
"""

import argparse
import os
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

import flow_test
from flow_test import FlowCase, noise, read_bytes, read_trace, strace_works, traced_env, write
from flow_test import zip_messages

# A warning that names a file a run leaves; the name may be missing.
LEFT_AS = re.compile(r"(?:(?:new|old|temporary) zip file|split) left as: ?(\S*)$", re.M)
LINKS_DAMAGED = "        zip warning: other hard links hold damaged bytes: "


def is_temporary(name):
    return name.startswith("zi") and len(name) == 8


class Placement(FlowCase):
    """Each fault of a placement, with what stays in the folder."""

    def setUp(self):
        super().setUp()
        if not strace_works():
            self.skipTest("strace cannot trace here")
        self.base = self.make_base()
        self.before = read_bytes(self.path("t.zip"))

    # -- running ------------------------------------------------------------

    def traced_calls(self, args, stdin=None):
        """The system calls of one run of args: (name, its count so far, the
        call as strace shows it)."""
        trace = os.path.join(tempfile.mkdtemp(dir=self.dir, prefix="trace-"), "calls")
        subprocess.run(["strace", "-f", "-qq", "-o", trace, flow_test.ZIP] + args,
                       cwd=self.dir, input=stdin, capture_output=True, env=traced_env(),
                       timeout=60)
        calls = read_trace(trace)
        shutil.rmtree(os.path.dirname(trace))
        return calls

    def injected(self, rules, args, stdin=None, stdout=subprocess.PIPE):
        """One run of args under strace with the inject rules given."""
        words = ["strace", "-f", "-qq", "-o", "/dev/null"]
        for rule in rules:
            words += ["-e", "inject=" + rule]
        return subprocess.run(words + [flow_test.ZIP] + args, cwd=self.dir, input=stdin,
                              stdout=stdout, stderr=subprocess.PIPE, env=traced_env(),
                              timeout=60)

    @staticmethod
    def last_call(calls, name, *shown):
        """The count of the last call name whose text holds every text of
        shown."""
        points = [nth for call, nth, text in calls
                  if call == name and all(s in text for s in shown)]
        return points[-1] if points else None

    def reset_folder(self, keep=()):
        """The folder as setUp left it: t.zip as before, nothing else of
        a run (links, parts, temporary files) but the names in keep."""
        for name in os.listdir(self.dir):
            path = self.path(name)
            if name in keep or name in ("d", "e.txt", "t.zip") or name.startswith("trace-"):
                continue
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
        if os.path.exists(self.path("t.zip")):
            os.unlink(self.path("t.zip"))
        write(self.path("t.zip"), self.before)

    def expect_whole(self, path, expected):
        flow_test.Faults.expect_new_archive(self, path, expected)

    def assert_leftovers_named(self, messages, folders):
        """Every temporary file of folders is named by a warning that says
        it stays, and every file a warning names is there."""
        named = LEFT_AS.findall(messages)
        for name in named:
            self.assertNotEqual(name, "", "a warning names no file:\n" + messages)
            path = name if os.path.isabs(name) else self.path(name)
            self.assertTrue(os.path.lexists(path), "%s named but gone:\n%s" % (name, messages))
        basenames = {os.path.basename(name) for name in named}
        for folder in folders:
            for name in os.listdir(folder):
                if is_temporary(name):
                    self.assertIn(name, basenames, "%s left unnamed:\n%s" % (name, messages))

    # -- a look at the name -------------------------------------------------

    def test_a_look_at_the_name_that_fails_changes_nothing(self):
        # While the new archive is put in place its name is followed
        # through links (lstat, readlink): a look that fails with another
        # error than ENOENT ends the run with code 18 and the reason,
        # before anything changes.  A symbolic link is never replaced by
        # a file, a second hard link never broken.  Before, the failed
        # lstat counted as "no file there": the link became a file, the
        # hard link was broken, and the run ended with 0.
        rows = [("lstat of a symbolic link", "l.zip", "symlink", "newfstatat",
                 ['"l.zip"', "AT_SYMLINK_NOFOLLOW"]),
                ("readlink of a symbolic link", "l.zip", "symlink", "readlink", ['"l.zip"']),
                ("lstat of an archive with another hard link", "t.zip", "hard", "newfstatat",
                 ['"t.zip"', "AT_SYMLINK_NOFOLLOW"])]
        for what, name, link, call, shown in rows:
            with self.subTest(what):
                args = [name, "d/sub/c.bin"]

                def prepare():
                    self.reset_folder()
                    if link == "symlink":
                        os.symlink("t.zip", self.path("l.zip"))
                    else:
                        os.link(self.path("t.zip"), self.path("h.zip"))

                prepare()
                nth = self.last_call(self.traced_calls(args), call, *shown)
                self.assertIsNotNone(nth)
                prepare()
                result = self.injected(["%s:error=EIO:when=%d" % (call, nth)], args)
                messages = zip_messages(result)
                self.assertEqual(result.returncode, 18, messages)
                self.assertEqual(messages.splitlines()[-2:], [
                    "zip I/O error: Input/output error",
                    "zip error: File not found or no read permission "
                    "(was replacing the original zip file)"])
                kept = LEFT_AS.findall(messages)
                self.assertEqual(len(kept), 1, messages)
                self.expect_whole(self.path(kept[0]),
                                  self.base + [("d/sub/c.bin", self.files["d/sub/c.bin"])])
                self.assertEqual(read_bytes(self.path("t.zip")), self.before)
                if link == "symlink":
                    self.assertEqual(os.readlink(self.path("l.zip")), "t.zip")
                else:
                    self.assertEqual(os.stat(self.path("h.zip")).st_ino,
                                     os.stat(self.path("t.zip")).st_ino)
                    self.assertEqual(os.stat(self.path("t.zip")).st_nlink, 2)

    # -- modes --------------------------------------------------------------

    def test_a_mode_that_cannot_be_set_is_named_and_fails_no_run(self):
        # The new file gets the archive's mode while it is made, before it
        # takes the name.  A file system without modes refuses: the run
        # ends 0, the archive keeps the mode it has, and a warning names
        # it and says which.  Before, the mode was given after the rename,
        # and a refusal was never seen.
        umask = os.umask(0)
        os.umask(umask)
        rows = [("an update", ["t.zip", "d/sub/c.bin"], "t.zip", 0o640),
                ("a new archive", ["n.zip", "e.txt"], "n.zip", 0o666 & ~umask),
                ("a repair", ["-FF", "t.zip", "--out", "f.zip"], "f.zip", 0o640)]
        refused = ["fchmod:error=EPERM", "chmod:error=EPERM", "fchmodat:error=EPERM"]
        for what, args, name, wanted in rows:
            with self.subTest(what):
                self.reset_folder()
                os.chmod(self.path("t.zip"), 0o640)
                shutil.copy2(self.path("t.zip"), self.path("f.zip"))
                result = self.injected(refused, args)
                messages = zip_messages(result)
                self.assertEqual(result.returncode, 0, messages)
                kept = stat.S_IMODE(os.stat(self.path(name)).st_mode)
                self.assertNotEqual(kept, wanted)
                self.assertIn("        zip warning: could not set mode %04o, mode %04o kept: %s"
                              % (wanted, kept, name), messages.splitlines())
                self.assertTrue(zipfile_reads(self.path(name)))
        # Without a refusal the mode comes before the name.
        self.reset_folder()
        os.chmod(self.path("t.zip"), 0o640)
        calls = self.traced_calls(["t.zip", "d/sub/c.bin"])
        modes = [i for i, (call, _, text) in enumerate(calls)
                 if call == "fchmod" and text.split(", ")[1].startswith("0640")]
        renames = [i for i, (call, _, text) in enumerate(calls)
                   if call.startswith("rename") and '"t.zip"' in text]
        self.assertTrue(modes and renames and modes[0] < renames[0], (modes, renames))
        self.assertEqual(stat.S_IMODE(os.stat(self.path("t.zip")).st_mode), 0o640)

    def test_a_mode_that_fails_otherwise_ends_the_run_before_anything_is_placed(self):
        # A change of mode that fails for another reason than a file system
        # without modes (EIO) is the output's failure: the run ends with 14
        # before anything is placed, in every kind of run, and the old
        # archive stays as it was, with its mode.  -FF gives its new archive
        # the mode at its making as the other runs do, so that a file its
        # failed placement leaves has the old archive's mode.  Before, the
        # failure counted as a refusal: the run ended with 0 and the new
        # archive (or a part) had mode 0600; -FF set the mode only after
        # the rename, and a file its failed placement left had 0600.
        write(self.path("big.bin"), noise(200 * 1024))
        shm = None
        if os.path.isdir("/dev/shm") and os.stat("/dev/shm").st_dev != os.stat(self.dir).st_dev:
            shm = tempfile.mkdtemp(dir="/dev/shm", prefix="flow-b-")
            self.addCleanup(shutil.rmtree, shm, True)
        # (what, words, standard input, the call that fails, which of them,
        #  status, the names that must not be there afterwards)
        rows = [
            ("an update", ["t.zip", "d/sub/c.bin"], None, "fchmod", 1, 14, []),
            ("a split archive, its second part", ["-s", "64k", "t.zip", "big.bin", "--out",
             "s.zip"], None, "fchmod", 2, 14, ["s.z01", "s.z02", "s.zip"]),
            ("pause mode, its second part", ["-sp", "-s", "64k", "p.zip", "big.bin"],
             b"\n" * 8, "fchmod", 2, 14, ["p.z01", "p.zip"]),
            ("a repair", ["-FF", "t.zip", "--out", "f.zip"], None, "fchmod", 1, 14, []),
            ("a repair whose placement fails", ["-FF", "t.zip", "--out", "f.zip"], None,
             "renameat2", 1, 15, []),
        ]
        if shm is not None:
            rows.append(("the copy beside the archive", ["-b", shm, "t.zip", "d/sub/c.bin"],
                         None, "fchmod", 2, 14, []))
        for what, args, stdin, call, nth, status, absent in rows:
            with self.subTest(what):
                self.reset_folder(keep=("big.bin",))
                if shm is not None:
                    for name in os.listdir(shm):
                        os.unlink(os.path.join(shm, name))
                os.chmod(self.path("t.zip"), 0o640)
                shutil.copy2(self.path("t.zip"), self.path("f.zip"))
                result = self.injected(["%s:error=EIO:when=%d" % (call, nth)], args, stdin)
                messages = zip_messages(result)
                self.assertEqual(result.returncode, status, messages)
                self.assertIn("zip I/O error: Input/output error\n", messages)
                for name in ("t.zip", "f.zip"):
                    self.assertEqual(read_bytes(self.path(name)), self.before, name)
                    self.assertEqual(stat.S_IMODE(os.stat(self.path(name)).st_mode), 0o640)
                for name in absent:
                    self.assertFalse(os.path.lexists(self.path(name)), name)
                folders = [self.dir] + ([shm] if shm else [])
                self.assert_leftovers_named(messages, folders)
                for folder in folders:
                    for name in os.listdir(folder):
                        if is_temporary(name):
                            mode = stat.S_IMODE(os.stat(os.path.join(folder, name)).st_mode)
                            self.assertEqual(mode, 0o640, name)

    # -- files a failed run leaves ------------------------------------------

    def test_a_failed_run_names_every_file_it_leaves(self):
        # A failed run names every file it leaves in a warning that says
        # that it stays, and removes no file a warning has named: the
        # temporary archive whose removal fails, a copy beside the archive
        # from another file system, the parts of a split archive, the last
        # part of pause mode that cannot take its name; the lines that
        # name files reach standard error when the message stream cannot
        # take them; the crash handler names what it cannot remove.
        # Before: "Temporary file failure (ziXXXXXX)" named no file, a
        # split run named a part that a second removal then took, pause
        # mode named its last part with an empty name, a failed copy was
        # removed without a word, and the crash handler was silent.
        write(self.path("big.bin"), noise(200 * 1024))
        shm = None
        if os.path.isdir("/dev/shm") and os.stat("/dev/shm").st_dev != os.stat(self.dir).st_dev:
            shm = tempfile.mkdtemp(dir="/dev/shm", prefix="flow-b-")
            self.addCleanup(shutil.rmtree, shm, True)
        no_removal = ["unlink:error=EIO", "unlinkat:error=EIO"]
        # (what, words, the call failed last and its rules, other rules,
        #  standard input, status, where the messages go)
        rows = [
            ("the cut of the temporary archive", ["t.zip", "d/sub/c.bin"], "ftruncate",
             no_removal, None, 10, "stdout"),
            ("the cut of a split archive, its first removal", ["-s", "64k", "t.zip", "big.bin",
             "--out", "s.zip"], "ftruncate", ["unlink:error=EIO:when=1"], None, 10, "stdout"),
            ("the message stream full", ["t.zip", "d/sub/c.bin"], "ftruncate", no_removal, None,
             10, "full"),
            ("a crash signal", ["t.zip", "d/sub/c.bin"], "ftruncate:signal", no_removal, None,
             -signal.SIGSEGV, "stdout"),
            ("the last part of pause mode", ["-sp", "-s", "64k", "p.zip", "big.bin"], None, [],
             b"\n\nnodir/\n\n\n", 15, "stdout"),
        ]
        if shm is not None:
            rows.append(("the copy beside the archive", ["-b", shm, "t.zip", "d/sub/c.bin"],
                         None, ["sendfile:error=EIO"] + no_removal, None, 14, "stdout"))
        for what, args, last, rules, stdin, status, messages_to in rows:
            with self.subTest(what):
                self.reset_folder(keep=("big.bin",))
                if shm is not None:
                    for name in os.listdir(shm):
                        os.unlink(os.path.join(shm, name))
                rules = list(rules)
                if last is not None:
                    call, _, kind = last.partition(":")
                    nth = self.last_call(self.traced_calls(args, stdin), call)
                    self.assertIsNotNone(nth, what)
                    self.reset_folder(keep=("big.bin",))
                    effect = "signal=SEGV" if kind == "signal" else "error=EIO"
                    rules.append("%s:%s:when=%d" % (call, effect, nth))
                if messages_to == "full":
                    with open("/dev/full", "wb") as full:
                        result = self.injected(rules, args, stdin, stdout=full)
                    messages = result.stderr.decode("utf-8", "replace")
                else:
                    result = self.injected(rules, args, stdin)
                    messages = zip_messages(result)
                code = result.returncode
                if status < 0 and code == 128 - status:
                    code = status    # strace ends itself with the run's signal
                self.assertEqual(code, status, messages)
                self.assertNotRegex(messages, r"left as: *$|left as: *\n")
                self.assert_leftovers_named(messages, [self.dir] + ([shm] if shm else []))
                self.assertEqual(read_bytes(self.path("t.zip")), self.before)
                self.assertFalse(os.path.exists(self.path("s.zip")))

    # -- writes in place ----------------------------------------------------

    def test_a_failed_write_in_place_keeps_link_room_and_mode(self):
        # An archive with a second hard link is written over in place.  A
        # write that fails before its first byte leaves both names on the
        # old archive, gives back the room reserved for the new one and
        # says nothing of damaged bytes (the new archive is kept and
        # named); one that fails after it, and a crash during it, give the
        # name the new archive whole, with the old archive's mode, as does
        # every part of a split set when one part's write fails.  Before,
        # a failing first write broke the link and said that the other
        # link held damaged bytes, the archive kept the room reserved for
        # the new one, and the name took the temporary file's mode 0600.
        write(self.path("big.bin"), noise(1 << 20))
        new = self.base + [("big.bin", noise(1 << 20))]
        rows = [("the first write fails", "pwrite64", "error=EIO", "first", 14),
                ("the cut after the writes fails", "ftruncate", "error=EIO", "last", 14),
                ("a crash during the writes", "pwrite64", "signal=SEGV", "second",
                 -signal.SIGSEGV)]
        args = ["-0", "t.zip", "big.bin"]
        for what, call, effect, which, status in rows:
            with self.subTest(what):

                def prepare():
                    self.reset_folder(keep=("big.bin",))
                    os.chmod(self.path("t.zip"), 0o640)
                    os.link(self.path("t.zip"), self.path("h.zip"))

                prepare()
                points = [nth for name, nth, _ in self.traced_calls(args) if name == call]
                nth = {"first": points[0], "second": points[1], "last": points[-1]}[which]
                prepare()
                blocks = os.stat(self.path("t.zip")).st_blocks
                result = self.injected(["%s:%s:when=%d" % (call, effect, nth)], args)
                messages = zip_messages(result)
                code = result.returncode
                if status < 0 and code == 128 - status:
                    code = status
                self.assertEqual(code, status, messages)
                self.assert_leftovers_named(messages, [self.dir])
                if which == "first":
                    self.assertNotIn(LINKS_DAMAGED, messages)
                    self.assertEqual(read_bytes(self.path("t.zip")), self.before)
                    self.assertEqual(os.stat(self.path("t.zip")).st_nlink, 2)
                    self.assertEqual(os.stat(self.path("t.zip")).st_blocks, blocks)
                    kept = LEFT_AS.findall(messages)
                    self.assertEqual(len(kept), 1, messages)
                    self.expect_whole(self.path(kept[0]), new)
                    self.assertEqual(stat.S_IMODE(os.stat(self.path(kept[0])).st_mode), 0o640)
                else:
                    self.assertIn(LINKS_DAMAGED + "t.zip", messages)
                    self.expect_whole(self.path("t.zip"), new)
                    self.assertEqual(os.stat(self.path("t.zip")).st_nlink, 1)
                    self.assertEqual(stat.S_IMODE(os.stat(self.path("t.zip")).st_mode), 0o640)

        # A split set over an older one whose first part has another link:
        # that part's write fails, the other parts are in place, every part
        # with the old archive's mode.
        self.reset_folder(keep=("big.bin",))
        old_set = ["-s", "64k", "old.zip", "big.bin"]
        self.zip("-q", *old_set)
        for name in os.listdir(self.dir):
            if name.startswith("old."):
                os.rename(self.path(name), self.path("s." + name[4:]))
        for name in os.listdir(self.dir):
            if name.startswith("s."):
                os.chmod(self.path(name), 0o640)
        os.link(self.path("s.z01"), self.path("h.z01"))
        saved = {n: read_bytes(self.path(n)) for n in os.listdir(self.dir) if n.startswith("s.")}
        args = ["-s", "64k", "t.zip", "big.bin", "--out", "s.zip"]
        nth = self.last_call(self.traced_calls(args), "ftruncate")
        for name in os.listdir(self.dir):
            if name.startswith(("s.", "h.", "zi")):
                os.unlink(self.path(name))
        for name, data in saved.items():
            write(self.path(name), data)
            os.chmod(self.path(name), 0o640)
        os.link(self.path("s.z01"), self.path("h.z01"))
        result = self.injected(["ftruncate:error=EIO:when=%d" % nth], args)
        messages = zip_messages(result)
        self.assertEqual(result.returncode, 14, messages)
        self.assertIn(LINKS_DAMAGED + "s.z01", messages)
        parts = sorted(n for n in os.listdir(self.dir) if n.startswith("s."))
        self.assertGreater(len(parts), 2)
        for name in parts:
            self.assertEqual(stat.S_IMODE(os.stat(self.path(name)).st_mode), 0o640, name)

    # -- failures a warning answers -----------------------------------------

    def test_a_failure_a_warning_answers_ends_no_later_step(self):
        # A failure that a warning answers is that call's last word: no
        # later step of the run ends on it, and the run ends with 0.  In
        # pause mode the later steps are the parts still to be written: an
        # old part swapped out that cannot be removed, and a part written
        # under -b on another file system whose original there cannot be
        # removed, are named and the set is finished.  A part that could
        # not be opened (a symbolic link loop) and that the user names in
        # another folder at the missing-part question is read from there,
        # whatever the archive written.  Before, pause mode ended with 14
        # "Could not write split" at its next part, and the part found
        # elsewhere ended the run with 18 after the whole copy, naming the
        # other folder's archive.
        # The other answered failures come after the last step that can
        # end a run, in every build so far: -m's "error deleting", a mode
        # that the file system refuses, -o's refused time, and the removals
        # of a one-file or an automatically split run (see
        # test_a_mode_that_cannot_be_set_is_named_and_fails_no_run and, in
        # flow_test.py, test_older_split_set_is_replaced_whole and
        # test_part_from_another_file_system_that_stays_there_is_named).
        write(self.path("big.bin"), noise(200 * 1024))
        write(self.path("mid.bin"), noise(100 * 1024, seed=3))
        content = [("big.bin", noise(200 * 1024)), ("e.txt", self.files["e.txt"])]
        shm = None
        if os.path.isdir("/dev/shm") and os.stat("/dev/shm").st_dev != os.stat(self.dir).st_dev:
            shm = tempfile.mkdtemp(dir="/dev/shm", prefix="flow-b-")
            self.addCleanup(shutil.rmtree, shm, True)

        def old_set():
            self.zip("-q", "-s", "64k", "p.zip", "big.bin", "e.txt")
            self.zip("-q", "a.zip", "big.bin", "e.txt")

        def part_elsewhere():
            # The set's first part moved to other/, a loop in its place.
            self.zip("-q", "-s", "64k", "a.zip", "mid.bin", "e.txt")
            os.mkdir(self.path("other"))
            os.rename(self.path("a.z01"), self.path("other/a.z01"))
            shutil.copyfile(self.path("a.zip"), self.path("other/a.zip"))
            os.symlink("a.z01", self.path("a.z01"))

        pause = b"\n" * 8
        found = b"c\nother/\n" + pause
        no_removal = ["unlink:error=EBUSY", "unlinkat:error=EBUSY"]
        old_part = r"^        zip warning: old zip file left as: (zi\w{6})$"
        temporary = r"^        zip warning: temporary zip file left as: (\S+)$"
        found_line = r"^Found:  other/a\.z01$"
        moved = [("mid.bin", noise(100 * 1024, seed=3)), ("e.txt", self.files["e.txt"])]
        # (what, preparation, words, inject rules, standard input, a line
        #  each of the run's answers (a pattern), the archive written, its
        #  entries)
        rows = [
            ("an old part swapped out, pause mode", old_set,
             ["-sp", "-s", "64k", "a.zip", "--out", "p.zip"], ["unlink:error=EBUSY:when=1"],
             pause, old_part, "p.zip", content),
            ("a part found in another folder, one file", part_elsewhere,
             ["-s", "0", "a.zip", "--out", "j.zip"], [], found, found_line, "j.zip", moved),
            ("a part found in another folder, automatic split", part_elsewhere,
             ["-s", "64k", "a.zip", "--out", "j.zip"], [], found, found_line, "j.zip", moved),
            ("a part found in another folder, pause mode", part_elsewhere,
             ["-sp", "-s", "64k", "a.zip", "--out", "j.zip"], [], found, found_line, "j.zip",
             moved),
        ]
        if shm is not None:
            rows.append(("a temporary file on another file system, pause mode", None,
                         ["-b", shm, "-sp", "-s", "64k", "p.zip", "big.bin", "e.txt"],
                         no_removal, pause, temporary, "p.zip", content))
        for what, prepare, args, rules, stdin, answer, written, entries in rows:
            with self.subTest(what):
                self.reset_folder(keep=("big.bin", "mid.bin"))
                if shm is not None:
                    for name in os.listdir(shm):
                        os.unlink(os.path.join(shm, name))
                if prepare is not None:
                    prepare()
                result = self.injected(rules, args, stdin)
                messages = zip_messages(result)
                self.assertEqual(result.returncode, 0, messages)
                self.assertNotIn("zip error", messages)
                # A question's prompt and the warning after it share a line.
                lines = messages.replace("continue): ", "continue):\n").splitlines()
                answered = [re.match(answer, line) for line in lines]
                answered = [m for m in answered if m]
                self.assertTrue(answered, messages)
                for match in answered:
                    if match.groups():
                        path = match.group(1)
                        self.assertTrue(os.path.exists(path if os.path.isabs(path)
                                                       else self.path(path)), path)
                self.assert_leftovers_named(messages, [self.dir] + ([shm] if shm else []))
                if written.endswith(".zip") and os.path.exists(self.path(written[:-4] + ".z01")):
                    self.zip("-q", "-s", "0", written, "--out", "joined.zip")
                    written = "joined.zip"
                self.expect_whole(self.path(written), entries)

    # -- --out's name and -o's time -----------------------------------------

    def test_a_failed_look_at_the_out_name_ends_with_15(self):
        # Every look at --out's name (and at the file its link leads to)
        # that fails, once, with EIO: at the start of the run, while the
        # old archive's parts are counted, and on the walk through the
        # name's links before the placement, ends the run with 15 "Could
        # not create output file"; the old --out file, its link and the
        # archive stay as they were, and a new file left is named.
        # Before, the count of the old archive's parts and the walk at the
        # placement ended the run with 18 ("File not found or no read
        # permission"); the looks at the start gave 15 already, and stand
        # here so that every look at the name is in this one table.
        for name in ("s.zip", "l.zip"):

            def prepare():
                self.reset_folder()
                self.zip("-q", "s.zip", "e.txt")
                if name == "l.zip":
                    os.symlink("s.zip", self.path("l.zip"))

            args = ["t.zip", "--out", name]
            prepare()
            old_out = read_bytes(self.path("s.zip"))
            calls = self.traced_calls(args)
            renamed = min(i for i, (call, _, text) in enumerate(calls)
                          if call.startswith("rename") and '"s.zip"' in text)
            looks = [(call, nth, text) for call, nth, text in calls[:renamed]
                     if call in ("newfstatat", "readlink", "access", "openat") and
                     ('"s.zip"' in text or '"l.zip"' in text)]
            self.assertGreaterEqual(len(looks), 6 if name == "s.zip" else 10, looks)
            for call, nth, text in looks:
                with self.subTest(name=name, call=call, nth=nth, text=text[:60]):
                    prepare()
                    result = self.injected(["%s:error=EIO:when=%d" % (call, nth)], args)
                    messages = zip_messages(result)
                    self.assertEqual(result.returncode, 15, messages)
                    self.assertEqual(messages.splitlines()[-2], "zip I/O error: Input/output error")
                    kept = LEFT_AS.findall(messages)
                    placing = "(was replacing the original zip file)"
                    self.assertIn(messages.splitlines()[-1], [
                        "zip error: Could not create output file (%s)" % name,
                        "zip error: Could not create output file " + placing])
                    if messages.endswith(placing + "\n"):
                        self.assertEqual(len(kept), 1, messages)
                        self.expect_whole(self.path(kept[0]), self.base)
                    else:
                        self.assertEqual(kept, [], messages)
                    self.assertEqual(read_bytes(self.path("s.zip")), old_out)
                    self.assertEqual(read_bytes(self.path("t.zip")), self.before)
                    if name == "l.zip":
                        self.assertEqual(os.readlink(self.path("l.zip")), "s.zip")
                    self.assert_leftovers_named(messages, [self.dir])

    def test_a_time_that_cannot_be_set_fails_only_before_the_name_is_taken(self):
        # -o: a new file gets its time before it takes the archive's name.
        # When that fails for another reason than a refusal (EIO) the run
        # ends with 14 and the old archive (or the older set) stays in its
        # place, the new file named; pause mode names the parts it has
        # placed.  Written in place (-g, or over an archive with another
        # hard link) the archive is whole whatever its time: the warning
        # names it and the run ends with 0.  Before, the time was set after
        # the new archive had taken the name, so a failed run left the new
        # archive in place, and a write in place ended with 14.
        write(self.path("big.bin"), noise(200 * 1024))
        new = self.base + [("big.bin", noise(200 * 1024))]
        warning = ("        zip warning: could not make zip file as old as latest entry "
                   "(Input/output error): t.zip")
        failed = ["zip I/O error: Input/output error",
                  "zip error: Output file write failure (was replacing the original zip file)"]
        # (what, words, standard input, the older set of s.zip, another
        #  hard link, status)
        rows = [("one file", ["-o", "t.zip", "big.bin"], None, False, False, 14),
                ("automatic split over an older set",
                 ["-o", "-s", "64k", "t.zip", "big.bin", "--out", "s.zip"], None, True, False,
                 14),
                ("pause mode over an older set",
                 ["-o", "-sp", "-s", "64k", "t.zip", "big.bin", "--out", "s.zip"], b"\n" * 8,
                 True, False, 14),
                ("grown in place", ["-o", "-g", "t.zip", "big.bin"], None, False, False, 0),
                ("written in place over another hard link", ["-o", "t.zip", "big.bin"], None,
                 False, True, 0)]
        for what, args, stdin, older_set, hard_link, status in rows:
            with self.subTest(what):
                self.reset_folder(keep=("big.bin",))
                old_files = {}
                if older_set:
                    self.zip("-q", "-s", "64k", "s.zip", "big.bin")
                    old_files = {n: read_bytes(self.path(n)) for n in os.listdir(self.dir)
                                 if n.startswith("s.z")}
                if hard_link:
                    os.link(self.path("t.zip"), self.path("h.zip"))
                result = self.injected(["utimensat:error=EIO"], args, stdin)
                messages = zip_messages(result)
                self.assertEqual(result.returncode, status, messages)
                self.assert_leftovers_named(messages, [self.dir])
                if status == 0:
                    self.assertIn(warning, messages.splitlines())
                    self.expect_whole(self.path("t.zip"), new)
                    if hard_link:
                        self.assertEqual(os.stat(self.path("h.zip")).st_ino,
                                         os.stat(self.path("t.zip")).st_ino)
                    continue
                self.assertEqual(read_bytes(self.path("t.zip")), self.before)
                self.assertEqual(read_bytes(self.path("s.zip")) if older_set else None,
                                 old_files.get("s.zip"))
                for name, data in old_files.items():
                    # Pause mode's parts took their names as they were
                    # written, each named; the last part is the old one.
                    if read_bytes(self.path(name)) != data:
                        self.assertIn("-sp", args)
                        self.assertIn("split left as: " + name, messages)
                self.assertEqual(messages.splitlines()[-2:], failed)
                if not older_set:
                    kept = LEFT_AS.findall(messages)
                    self.assertEqual(len(kept), 1, messages)
                    self.expect_whole(self.path(kept[0]), new)

    # -- old parts ----------------------------------------------------------

    def test_old_parts_go_only_when_they_are_parts_of_the_old_set(self):
        # An --out archive replaces an older split set of its name whole,
        # but takes away only the parts of that set: the old end record
        # says how many with disk numbers that agree, the first numbered
        # part starts with the split signature, every part is a regular
        # file; otherwise the files stay.  A call that fails while the old
        # set is looked at (the old archive's name, its open, a read of its
        # end, a part's name, the read of the first part's signature) is no
        # answer: the run ends with the call's code (18 for a look or an
        # open, 11 for a read) before anything is placed, the old set and
        # the folder as they were.  An --out name that is a FIFO is no
        # archive and is not opened.  Before: a one-part archive whose end
        # record claimed five parts took four unrelated files with it, a
        # folder among the parts did not stop the removal, an old archive
        # that could not be opened left its parts unnamed, one that could
        # not be read ended the run with 0 and a warning, and a FIFO hung
        # the run.
        write(self.path("big.bin"), noise(300 * 1024))
        self.zip("-q", "-s", "64k", "set.zip", "big.bin", "e.txt")
        old_set = {n.replace("set.", "s."): read_bytes(self.path(n))
                   for n in os.listdir(self.dir) if n.startswith("set.")}
        self.assertEqual(sorted(old_set), ["s.z01", "s.z02", "s.z03", "s.z04", "s.zip"])
        # A one-part archive whose end record says it is the fifth part.
        at = self.before.rfind(b"PK\x05\x06")
        lie = self.before[:at + 4] + struct.pack("<HH", 4, 4) + self.before[at + 8:]

        def old_files(names):
            return {n: read_bytes(self.path(n)) if os.path.isfile(self.path(n)) else "folder"
                    for n in names}

        def prepare(kind):
            self.reset_folder(keep=("big.bin",) + tuple(
                n for n in os.listdir(self.dir) if n.startswith("set.")))
            if kind == "lie":
                write(self.path("s.zip"), lie)
                for n in range(1, 5):
                    write(self.path("s.z%02d" % n), b"unrelated %d\n" % n)
            elif kind == "not an archive":
                for name, data in old_set.items():
                    write(self.path(name), data)
                write(self.path("s.zip"), b"no archive at all\n" * 10)
            elif kind == "fifo":
                os.mkfifo(self.path("s.zip"))
            else:
                for name, data in old_set.items():
                    write(self.path(name), data)
                if kind == "folder":
                    os.unlink(self.path("s.z03"))
                    os.mkdir(self.path("s.z03"))

        args = ["t.zip", "--out", "s.zip"]
        numbered = ["s.z%02d" % n for n in range(1, 5)]
        # Files the old archive does not count as its parts stay, and each
        # is named: the new archive stands beside them.
        for kind in ("lie", "folder", "not an archive"):
            with self.subTest(kind):
                prepare(kind)
                before = old_files(numbered)
                result = self.zip(*args)
                self.assertEqual(old_files(numbered), before)
                self.check_archive("s.zip", self.base)
                self.assertEqual(
                    re.findall(rb"not counted as a part of the old zip file, left as it is: "
                               rb"(\S+)", result.stdout),
                    [n.encode() for n in numbered])

        def near(calls, anchor, call, shown=(), before=False):
            """The count of the call named call (whose text holds every
            text of shown) that comes first after the last call anchor
            (a name and its texts), or last before it."""
            name, texts = anchor
            at = max(i for i, (c, _, text) in enumerate(calls)
                     if c == name and all(t in text for t in texts))
            found = [nth for c, nth, text in (calls[:at] if before else calls[at + 1:])
                     if c == call and all(t in text for t in shown)]
            return found[-1] if before else found[0]

        count_open = ("openat", ['"s.zip"', "O_RDONLY"])
        part_open = ("openat", ['"s.z01"'])
        # (what, the call failed and where it is, status, text of the report);
        # s.zip is --out's name, whose looks all end the run with 15
        failed_calls = [
            ("the look at the old archive's name", "newfstatat",
             lambda calls: near(calls, count_open, "newfstatat", ['"s.zip"'], before=True),
             15, "Could not create output file (s.zip)"),
            ("its open", "openat", lambda calls: self.last_call(calls, "openat", '"s.zip"'),
             15, "Could not create output file (s.zip)"),
            ("the read of its end", "pread64", lambda calls: near(calls, count_open, "pread64"),
             11, "Input file read failure (s.zip)"),
            ("the look at its second part", "newfstatat",
             lambda calls: near(calls, part_open, "newfstatat", ['"s.z02"']),
             18, "File not found or no read permission (s.z02)"),
            ("the read of its first part's signature", "read",
             lambda calls: near(calls, part_open, "read"),
             11, "Input file read failure (s.z01)"),
        ]
        for what, call, position, status, report in failed_calls:
            with self.subTest(what):
                prepare("set")
                nth = position(self.traced_calls(args))
                prepare("set")
                result = self.injected(["%s:error=EIO:when=%d" % (call, nth)], args)
                messages = zip_messages(result)
                self.assertEqual(result.returncode, status, messages)
                self.assertEqual(messages.splitlines()[-2:], [
                    "zip I/O error: Input/output error", "zip error: " + report])
                self.assertIsNone(LEFT_AS.search(messages), messages)
                for name, data in old_set.items():
                    self.assertEqual(read_bytes(self.path(name)), data, name)
                self.assertEqual([n for n in os.listdir(self.dir) if is_temporary(n)], [])

        with self.subTest("a FIFO"):
            prepare("fifo")
            result = subprocess.run([flow_test.ZIP] + args, cwd=self.dir, capture_output=True,
                                    env=dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8"),
                                    timeout=20)
            self.assertEqual(result.returncode, 0, zip_messages(result))
            self.check_archive("s.zip", self.base)


def zipfile_reads(path):
    import zipfile
    try:
        with zipfile.ZipFile(path) as z:
            return z.testzip() is None
    except (zipfile.BadZipFile, OSError):
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", required=True)
    parser.add_argument("--checker", required=True)
    args, rest = parser.parse_known_args()
    flow_test.ZIP = os.path.abspath(args.zip)
    flow_test.CHECKER = os.path.abspath(args.checker)
    # A run ended by a crash signal leaves no core file in its folder.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    if shutil.which("bsdtar") is None:
        print("bsdtar is not installed")
        return 77
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
