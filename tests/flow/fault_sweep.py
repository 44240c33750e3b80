#!/usr/bin/env python3
"""Fault sweep: build/kestrove-zip stopped at spread moments of its runs.

Each kind of run (creating an archive, updating one through a temporary
archive, growing one in place, updating one that has a second hard link,
writing a split archive, beside it or with its parts made on another
file system by -b) is first run to its end, which gives the finished new
folder.  Then the same run starts again from the same folder and is
stopped:

- Signals: SIGINT, SIGTERM, SIGHUP, the crash signals SIGSEGV and SIGBUS
  sent from outside, and SIGKILL, each sent at once (before the run has
  begun) and then as soon as the run has written a given share of the
  bytes the finished run wrote (read from /proc/PID/io; where that cannot
  be read, after the same share of the run's measured time): from its
  first blocks to its directory, the copies across file systems and the
  replacement.  The signal lands at or a little after its mark; what is
  checked must hold wherever it lands.
- FullDisk: the folder is a small tmpfs (mounted by the test as root;
  skipped otherwise) whose free space is stepped across what the run
  needs, so that the disk fills at a different moment of each run: in
  the entry data, in the directory, on the temporary archive beside the
  old one, in a split part, in the copies of parts made on another file
  system, in the room reserved for an archive written over in place.
- OutTarget: the same signals for runs that write an --out archive, over
  an older split set of the same name.
- OneShot (one_shot.py): one system call failing once, as a disk or a
  network file system that fails now and then does: each call of
  ONE_SHOT_CALLS (the looks, every open and read, the reads of standard
  input apart, the output's writes, flushes, seeks, cuts, reservations,
  closes, renames and changes of mode, the removals) at each of its
  positions in the run, and a write of the output failing together with
  the removal after it, through strace, in every mode of a run
  (ONE_SHOT_MODES); the failures a warning answers, EINTR at the reads
  of an archive, and the looks at names left out.  A run that exits 0
  must leave every file, link and mode as the run without a fault does,
  and never after a failed look or read of its own files; any other run
  a code of the error table from the side that failed, and the old files
  as they were, but for files a warning names (see OneShot).

After every stop each file of the folder is byte-identical to before the
run or to the finished run (an archive never mixes the two), every
archive left is accepted by Python's zipfile, a split set is whole, and
no file of the run is left, in the folder or in the -b folder: after
SIGKILL only temporary files "zi*" may remain, and after a failed
replacement only those that the output names as "new zip file left as".
Allowances where the archive's name cannot hold the old or the new one
throughout: an archive grown in place (-g) is written over its own
directory, so SIGKILL during the growth can leave it neither old nor new
(its bytes before the old directory are then still the old ones); an
archive with a second hard link is written over in place, so SIGKILL
during that write leaves it neither, and then a temporary file "zi*"
holds the whole new archive (a crash signal moves that file to the
archive's name, and the other link keeps the torn bytes); and the parts of a
split archive take their names one after the other, so SIGKILL in
between leaves the new parts named so far (each whole) while the
archive's name is still the old.

Usage: fault_sweep.py --zip PATH [--report FOLDER] [--positions N]
       [unittest arguments, e.g. Signals, OneShot.test_update]
       fault_sweep.py --summary FOLDER

--zip names the archiver swept (any build of it).  With --report, each
mode of the one-shot sweep leaves its figures in FOLDER; --summary prints
them as one closing note: per mode and per call, runs, exits with 0,
failures and problems, and the count of each class of problem.  With
--positions N the one-shot sweep fails a call made many times at its
first and last N positions and N between (20 without it): the sanitizer
build, whose runs cost several times as much, sweeps every call and mode
so, at fewer positions.
"""

import argparse
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

import one_shot
import sweep_common
from flow_test import noise
from one_shot import OneShot  # noqa: F401 -- swept by its name on the command line
from sweep_common import ENV, T0, make_archive, other_file_system_folder, text, top_files, write

# Where the signals go: at once (None), then when the run has written
# these shares of what the finished run writes.
MOMENTS = (None, 0.1, 0.4, 0.7, 0.95, 1.0)

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGSEGV, signal.SIGBUS,
           signal.SIGKILL)

CRASHES = (signal.SIGSEGV, signal.SIGBUS)


def run_measured(words, folder):
    """Runs words to their end; returns the result, the bytes the run
    wrote (None where /proc cannot tell) and the time it took."""
    started = time.monotonic()
    process = subprocess.Popen(words, cwd=folder, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=ENV)
    written = None
    with process:
        out = process.stdout.read()
        # Read what it wrote before it is reaped.
        os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
        written = bytes_written(process.pid)
    return process.returncode, out, written, time.monotonic() - started


def clear_top_files(folder):
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isfile(path) or os.path.islink(path):
            os.unlink(path)


def bytes_written(pid):
    """What the process has written so far (write calls), or None when
    that cannot be read (the process has ended)."""
    try:
        with open("/proc/%d/io" % pid, "rb") as f:
            for line in f:
                if line.startswith(b"wchar:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def can_read_written():
    return bytes_written(os.getpid()) is not None


def stop_at(process, number, share, total_bytes, measured_time):
    """Sends the signal once the process has written share of total_bytes
    (at once for share None); returns without sending when the process
    ends first."""
    if share is not None:
        if can_read_written():
            mark = share * total_bytes
            while process.poll() is None:
                written = bytes_written(process.pid)
                if written is None or written >= mark:
                    break
                # Leave the processor to the run on a machine of few cores.
                time.sleep(0.0001)
        else:
            time.sleep(share * measured_time)
    try:
        process.send_signal(number)
    except ProcessLookupError:
        pass


def directory_offset(archive):
    """Where the central directory of a one-file archive begins."""
    end = archive.rfind(b"PK\x05\x06")
    return struct.unpack_from("<I", archive, end + 16)[0]


def check_readable(test, folder, files):
    """Every single-file archive of files is accepted by zipfile; a split
    set (NAME.zip with NAME.z01 ...) is joined into one archive by the
    archiver and that is accepted."""
    for name in files:
        if not name.endswith(".zip"):
            continue
        stem = name[:-4]
        if stem + ".z01" in files:
            joined = os.path.join(folder, "joined.zip")
            result = subprocess.run([sweep_common.ZIP, "-q", "-s", "0", name, "--out", joined],
                                    cwd=folder,
                                    capture_output=True, env=ENV, timeout=60)
            test.assertEqual(result.returncode, 0, result.stdout)
            path = joined
        else:
            path = os.path.join(folder, name)
        with zipfile.ZipFile(path) as z:
            test.assertIsNone(z.testzip(), name)
        if path != os.path.join(folder, name):
            os.unlink(path)


class Kind:
    """One kind of run: the files of the folder before it (links: further
    hard links to them), and its words.  Inputs live in a folder of their
    own beside the run's folder; "@tmp" stands for a folder on another
    file system than the run's."""

    def __init__(self, name, args, before=None, links=None):
        self.name = name
        self.args = args
        self.before = before or {}
        self.links = links or {}

    def elsewhere(self):
        return any("@tmp" in a for a in self.args)

    def prepare(self, folder, inputs, elsewhere=None):
        clear_top_files(folder)
        if elsewhere is not None:
            clear_top_files(elsewhere)
        for name, data in self.before.items():
            write(os.path.join(folder, name), data)
        for name, target in self.links.items():
            os.link(os.path.join(folder, target), os.path.join(folder, name))
        for name in os.listdir(inputs):
            path = os.path.join(inputs, name)
            os.utime(path, (T0, T0))

    def words(self, inputs, elsewhere=None):
        return [sweep_common.ZIP] + [a.replace("@in", inputs).replace("@tmp", elsewhere or "")
                        for a in self.args]


class SweepCase(unittest.TestCase):
    """A run folder and an input folder with a file of noise and one of
    text."""

    NOISE = 192 * 1024
    TEXT = 320 * 1024

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="sweep-")
        self.inputs = os.path.join(self.root, "in")
        os.mkdir(self.inputs)
        write(os.path.join(self.inputs, "noise.bin"), noise(self.NOISE))
        write(os.path.join(self.inputs, "text.txt"), text(self.TEXT))
        write(os.path.join(self.inputs, "old.txt"), text(3000) + b"old\n")
        self.folder = os.path.join(self.root, "run")
        os.mkdir(self.folder)
        # The -b folder of the kinds that make their files elsewhere.
        self.elsewhere = other_file_system_folder(self.root)
        old = make_archive(self.inputs, ["old.txt"])["made.zip"]
        old_set = make_archive(self.inputs, ["old.txt", "noise.bin"], ["-s", "64k"])
        self.old_set = {n.replace("made.", "s."): data for n, data in old_set.items()}
        self.kinds = {
            "create": Kind("create", ["-j", "a.zip", "@in/noise.bin", "@in/text.txt"]),
            "update": Kind("update", ["-j", "a.zip", "@in/noise.bin", "@in/text.txt"],
                           {"a.zip": old}),
            "grow": Kind("grow", ["-g", "-j", "a.zip", "@in/noise.bin", "@in/text.txt"],
                         {"a.zip": old}),
            "split": Kind("split", ["-j", "-s", "64k", "s.zip", "@in/noise.bin",
                                    "@in/text.txt"]),
            "out-split": Kind("out-split", ["-j", "-s", "64k", "a.zip", "--out", "s.zip",
                                            "@in/noise.bin", "@in/text.txt"],
                              dict(self.old_set, **{"a.zip": old})),
            "hard-link": Kind("hard-link", ["-j", "a.zip", "@in/noise.bin", "@in/text.txt"],
                              {"a.zip": old}, {"b.zip": "a.zip"}),
            "split-elsewhere": Kind("split-elsewhere",
                                    ["-j", "-s", "64k", "-b", "@tmp", "s.zip", "@in/noise.bin",
                                     "@in/text.txt"]),
            "out-split-elsewhere": Kind("out-split-elsewhere",
                                        ["-j", "-s", "64k", "-b", "@tmp", "a.zip", "--out",
                                         "s.zip", "@in/noise.bin", "@in/text.txt"],
                                        dict(self.old_set, **{"a.zip": old})),
        }

    def tearDown(self):
        if self.elsewhere is not None:
            shutil.rmtree(self.elsewhere, ignore_errors=True)
        shutil.rmtree(self.root, ignore_errors=True)

    def kind(self, kind_name):
        """The kind, or the test skipped when it needs another file system
        and none is here."""
        kind = self.kinds[kind_name]
        if kind.elsewhere() and self.elsewhere is None:
            self.skipTest("no folder on another file system than %s" % self.root)
        return kind

    def run_to_end(self, kind, folder):
        """Runs kind to its end from its folder; returns the folder's
        files, the bytes the run wrote (None where that cannot be read)
        and the time it took."""
        kind.prepare(folder, self.inputs, self.elsewhere)
        status, out, written, took = run_measured(kind.words(self.inputs, self.elsewhere),
                                                  folder)
        self.assertEqual(status, 0, out)
        if self.elsewhere is not None:
            self.assertEqual(os.listdir(self.elsewhere), [], "files left in the -b folder")
        return top_files(folder), written, took

    def check_stopped(self, kind, before, after_run, after, status, what, killed=False,
                      crashed=False):
        """The folder after a stopped run: each file old or new, nothing of
        the run left but temporary files after SIGKILL, or the whole new
        archive that a write in place left."""
        left = sorted(n for n in after if n.startswith("zi") and n not in before)
        in_place = kind.links and (killed or crashed)
        kept_new = any(after[n] == after_run["a.zip"] for n in left) if in_place else False
        if left:
            self.assertTrue(killed or kept_new, "%s: files of the run left: %s" % (what, left))
            for name in left:
                del after[name]
        if self.elsewhere is not None:
            elsewhere_left = sorted(os.listdir(self.elsewhere))
            self.assertTrue(killed or not elsewhere_left,
                            "%s: files left in the -b folder: %s" % (what, elsewhere_left))
        if after == before:
            self.assertNotEqual(status, 0, "%s: exit 0 but nothing written" % what)
            return "old"
        if after == after_run:
            return "new"
        grown = kind.name == "grow" and killed
        for name in sorted(set(before) | set(after_run) | set(after)):
            old, new, now = before.get(name), after_run.get(name), after.get(name)
            if now == old or now == new:
                continue
            if grown and name == "a.zip" and now is not None:
                cut = directory_offset(old)
                self.assertEqual(now[:cut], old[:cut], "%s: old entries changed" % what)
                continue
            if in_place and name in ("a.zip", "b.zip") and now is not None:
                if crashed and after.get("a.zip") == after_run["a.zip"] and name == "b.zip":
                    # A crash during the write in place gave the archive's
                    # own name the whole new archive; its other link keeps
                    # what was written.
                    continue
                # Written over in place: its temporary file is the new one.
                self.assertTrue(kept_new, "%s: %s torn and the new archive lost" % (what, name))
                self.assertEqual(now, after["a.zip"], "%s: the two names differ" % what)
                continue
            self.fail("%s: %s is neither old nor new (%s bytes; old %s, new %s)" %
                      (what, name, None if now is None else len(now),
                       None if old is None else len(old), None if new is None else len(new)))
        # Every file old or new, but mixed: a split set of old and new parts,
        # or one archive new while another is old.
        changed = sorted(n for n in set(after) | set(before) if after.get(n) != before.get(n))
        if grown or in_place:
            return "torn"
        if killed and "split" in kind.name and all(
                n[-4:-2] == ".z" and n[-2:].isdigit() for n in changed):
            return "naming"
        self.fail("%s: old and new files mixed: %s" % (what, changed))


class SignalSweep(SweepCase):
    """SIGINT, SIGTERM, SIGHUP and SIGKILL at spread moments of a kind."""

    def sweep(self, kind_name):
        kind = self.kind(kind_name)
        kind.prepare(self.folder, self.inputs, self.elsewhere)
        before = top_files(self.folder)
        check_readable(self, self.folder, before)
        after_run, total, measured = self.run_to_end(kind, self.folder)
        check_readable(self, self.folder, after_run)
        if total is None:
            # The bytes of archive the run writes: a grown archive's from
            # its old directory on.
            total = sum(len(data) for name, data in after_run.items()
                        if before.get(name) != data)
            if kind_name == "grow":
                total -= directory_offset(before["a.zip"])
        seen = {}
        for number in SIGNALS:
            for moment in MOMENTS:
                what = "%s, %s at %s of %d bytes" % (
                    kind_name, signal.Signals(number).name,
                    "once" if moment is None else "%.0f%%" % (moment * 100), total)
                kind.prepare(self.folder, self.inputs, self.elsewhere)
                process = subprocess.Popen(kind.words(self.inputs, self.elsewhere),
                                           cwd=self.folder, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           env=ENV)
                stop_at(process, number, moment, total, measured)
                out, _ = process.communicate(timeout=60)
                status = process.returncode
                killed = number == signal.SIGKILL
                if not killed:
                    # Before the run has installed its handlers, or after it
                    # has put the process's back, the signal ends the
                    # process; a crash signal always does.
                    self.assertIn(status, (0, 9, -number), "%s: %r" % (what, out))
                state = self.check_stopped(kind, before, after_run, top_files(self.folder),
                                           status, what, killed, number in CRASHES)
                seen[state] = seen.get(state, 0) + 1
        # The sweep stopped runs, not only finished ones.
        self.assertGreater(seen.get("old", 0) + seen.get("torn", 0), 0, seen)


class EachKind:
    """The kinds of run, each a test of its own, swept by the sweep of the
    class this is mixed into."""

    def test_create(self):
        self.sweep("create")

    def test_update(self):
        self.sweep("update")

    def test_grow(self):
        self.sweep("grow")

    def test_split(self):
        self.sweep("split")

    def test_hard_link(self):
        self.sweep("hard-link")

    def test_split_elsewhere(self):
        self.sweep("split-elsewhere")


class Signals(EachKind, SignalSweep):
    """Each kind of run stopped by signals."""


class OutTarget(SignalSweep):
    """A split archive written with --out over an older set of its name."""

    def test_split_over_an_older_set(self):
        self.sweep("out-split")

    def test_split_elsewhere_over_an_older_set(self):
        self.sweep("out-split-elsewhere")


class FullDisk(EachKind, SweepCase):
    """Each kind on a small tmpfs whose free space is stepped across what
    the run needs: the disk fills at a different moment of each run."""

    DISK = 4 * 1024 * 1024
    STEP = 8 * 1024

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        self.disk = os.path.join(self.root, "disk")
        os.mkdir(self.disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % self.DISK,
                                  "tmpfs", self.disk], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("no tmpfs can be mounted here: %s" % mounted.stderr.decode().strip())
        self.fill = os.path.join(self.disk, "fill")
        os.mkdir(self.fill)
        # The -b folder lies off the small disk, on the test's own.
        if self.elsewhere is not None:
            shutil.rmtree(self.elsewhere, ignore_errors=True)
        self.elsewhere = os.path.join(self.root, "elsewhere")
        os.mkdir(self.elsewhere)

    def tearDown(self):
        if getattr(self, "fill", None) is not None:
            subprocess.run(["umount", self.disk], capture_output=True)
        super().tearDown()

    def free_space(self):
        st = os.statvfs(self.disk)
        return st.f_bavail * st.f_frsize

    def leave_free(self, free):
        """Fills the disk so that free bytes remain (to a page)."""
        for name in os.listdir(self.fill):
            os.unlink(os.path.join(self.fill, name))
        size = self.free_space() - free
        if size > 0:
            with open(os.path.join(self.fill, "filler"), "wb") as f:
                os.posix_fallocate(f.fileno(), 0, size)

    def sweep(self, kind_name, lowest=None, step=STEP):
        """Steps the free space from lowest (by default 64 KiB below what
        the run needs) to a little above what it needs."""
        kind = self.kind(kind_name)
        kind.prepare(self.folder, self.inputs, self.elsewhere)
        before = top_files(self.folder)
        after_run, _, _ = self.run_to_end(kind, self.folder)
        # What the run needs on the disk beside the files before it; a
        # temporary archive lies beside the old one until it replaces it.
        need = sum(len(d) for d in after_run.values())
        if kind_name == "grow":
            need -= sum(len(d) for d in before.values())
        if lowest is None:
            lowest = need - 64 * 1024
        counts = {"failed": 0, "done": 0, "kept elsewhere": 0}
        for free in range(lowest, need + 16 * 1024, step):
            what = "%s with %d bytes free of %d needed" % (kind_name, free, need)
            kind.prepare(self.disk, self.inputs, self.elsewhere)
            self.leave_free(free)
            result = subprocess.run(kind.words(self.inputs, self.elsewhere), cwd=self.disk,
                                    capture_output=True, env=ENV, timeout=60)
            after = top_files(self.disk)
            # A finished archive (or part) that could not be put in place
            # is kept where it lies, and named; it is the new one.  In the
            # -b folder nothing else is left.
            named = [os.path.join(self.disk, path.decode()) for path in
                     re.findall(rb"new zip file left as: (\S+)", result.stdout)]
            kept_elsewhere = [path for path in named
                              if os.path.dirname(path) == os.path.realpath(self.elsewhere)]
            self.assertEqual(sorted(os.listdir(self.elsewhere)),
                             sorted(os.path.basename(path) for path in kept_elsewhere),
                             "%s: files left in the -b folder" % what)
            counts["kept elsewhere"] += bool(kept_elsewhere)
            for path in kept_elsewhere:
                with open(path, "rb") as f:
                    self.assertIn(f.read(), after_run.values(), "%s: %s" % (what, path))
                os.unlink(path)
            if result.returncode == 0:
                self.assertEqual(after, after_run, what)
                counts["done"] += 1
                continue
            self.assertIn(b"No space left on device", result.stdout, what)
            for path in named:
                if path in kept_elsewhere:
                    continue
                name = os.path.basename(path)
                self.assertIn(after.pop(name, None), after_run.values(), "%s: %s" % (what, name))
            self.assertEqual(sorted(after), sorted(before), "%s: %r" % (what, result.stdout))
            for name in before:
                self.assertEqual(after[name] == before[name], True, "%s: %s changed" % (what, name))
            counts["failed"] += 1
        self.assertGreater(counts["failed"], 0, counts)
        if kind.elsewhere():
            self.assertGreater(counts["kept elsewhere"], 0, counts)

    def test_split_elsewhere_over_an_older_set(self):
        # From a disk that takes hardly more than one part: each new part
        # would fit where an old one was, but none may take its place.
        self.sweep("out-split-elsewhere", lowest=16 * 1024, step=24 * 1024)



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", help="the archiver to sweep")
    parser.add_argument("--report", help="a folder where each mode of the one-shot sweep "
                        "leaves its figures")
    parser.add_argument("--summary", help="print the closing note of the figures in this "
                        "folder; status 1 when a class holds a problem")
    parser.add_argument("--positions", type=int, help="positions of a call made many times "
                        "that the one-shot sweep fails: the first and last N and N between")
    args, rest = parser.parse_known_args()
    if args.summary is not None:
        note, clean = one_shot.closing_note(args.summary)
        print(note)
        return 0 if clean else 1
    if args.zip is None:
        parser.error("--zip is needed")
    sweep_common.ZIP = os.path.abspath(args.zip)
    if args.report is not None:
        os.makedirs(args.report, exist_ok=True)
        one_shot.REPORT = os.path.abspath(args.report)
    if args.positions is not None:
        one_shot.POSITIONS = args.positions
    # A run ended by a crash signal leaves no core file in its folder (the
    # limit passes to every run).
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
