"""The one-shot sweep (OneShot, run by fault_sweep.py, one CTest test per
mode): one system call of a run of build/kestrove-zip failing once.

A full disk fails every write from some moment on; a disk that hiccups
fails one call and then works again, which is what a run must not hide.
Each mode below is first traced to its end; then, for every call of
ONE_SHOT_CALLS at each of its positions in the run (every position, or
the first and last ONE_SHOT_EDGE and a sample between), the same run is
made again with strace failing that one call with each errno of its row.
"""

import concurrent.futures
import json
import os
import shutil
import stat as stat_module
import subprocess
import tempfile
import threading
import time
import unittest

import sweep_common
from flow_test import noise, read_trace
from one_shot_calls import (
    ARCHIVE_PATH, BAD_STATUS, DAMAGE_CODES, EINTR_CALLS, EINTR_ENDED, EXIT_0_UNLIKE, LEFT_AS,
    LEFT_OUT_ERRNO, LEFT_OUT_ERRNOS, LEFT_OUT_FAILED, LEFT_UNNAMED, LINK_BROKEN, LINKS_DAMAGED,
    LOOKS, MODE_KEPT, MODE_LOST, NAMED_UNKNOWN, NOT_DAMAGED, NOT_MATCHED, OLD_CHANGED,
    ONE_SHOT_CALLS, OPENS, PROBLEM_KINDS, READ_CODE, READ_HIDDEN, REMOVALS, STDIN_READS,
    STDOUT_CHANGED, TAKEN_FOR_ANSWER, TEMPORARY_LEFT_AS, TIME_KEPT, WARNED, WARNED_NONZERO,
    WRITE_THEN_REMOVAL, WRONG_SIDE, CallSides, Job, archive_entries, figures,
    one_shot_positions, other_readers_accept, resolve, seek_read_given_up, tally)
from sweep_common import ENV, T0, make_archive, other_file_system_folder, text, write

# Where each mode leaves its figures (fault_sweep.py --report).
REPORT = None
# The first and last positions of a call made many times that the sweep
# fails, and as many between; None: the tables' own (fault_sweep.py
# --positions).
POSITIONS = None

# Two rows are made of positions the trace picks out:
# - "read(0)": the reads of standard input (the names of -@, the comment
#   of -z, the answers of -FF and of pause mode).  strace cannot pick a
#   call by its descriptor, so the positions of the traced run's
#   read(0, ...) are the read positions failed; the row "read" keeps the
#   other reads.
# - "write+unlink": two faults in one run, a write of the output and then
#   the first removal after it (unlink and unlinkat, each counted from
#   where the traced run stood at that write), the one that would take
#   away what the failed run leaves.
#
# Further rows hold a run to more than the rules of every run: the
# failures a warning answers (WARNED: the removal of a file the run no
# longer needs, a mode or -o's time refused) must end with 0; an EINTR at
# a read of an archive must leave the run's end as it was; a look at a
# name the run leaves out (by -x or its patterns) that fails must end no
# run.  A run writing its
# archive to standard output writes into a file that holds the caller's
# earlier output, which every run leaves as it was.
#
# The tables of calls, errnos, sides and warnings, and the kinds of
# problem, are in one_shot_calls.py.


def one_shot_workers():
    return max(2, min(4, (os.cpu_count() or 2) // 2))


def traced_environment():
    """LeakSanitizer cannot work under ptrace."""
    env = dict(ENV)
    env["ASAN_OPTIONS"] = env["ASAN_OPTIONS"] + ":detect_leaks=0"
    return env


# What standard output's file holds before a run writes its archive
# there, as "{ echo ...; kestrove-zip - ...; } > file" leaves it: the
# run's standard output is that file, positioned after these bytes.
EARLIER_OUTPUT = b"".join(b"earlier output of the caller, line %d\n" % i for i in range(40))


class OneShotMode:
    """One mode of a run for the one-shot sweep: the files of its folder
    before the run (data, or a name -> target of a hard or symbolic link;
    names may lie in subfolders), the modes some of them are given, its
    words, its standard input ("@in" in either stands for the input
    folder) and the archive it writes (None for standard output; earlier:
    what standard output's file holds before the run).

    A mode with names that cannot be looked at beside those it uses has a
    reference: the same run where those names are not, whose end its
    clean run must have (status 0, the same files), and left_out: the
    names (and what lies below them) that its -x or its patterns leave
    out, whose looks fail in no run."""

    def __init__(self, name, args, files=None, hard_links=None, sym_links=None, stdin=b"",
                 elsewhere=False, to_stdout=False, archive="a.zip", modes=None,
                 reference=None, left_out=(), earlier=b""):
        self.name = name
        self.args = args
        self.files = files or {}
        self.hard_links = hard_links or {}
        self.sym_links = sym_links or {}
        self.stdin = stdin
        self.elsewhere = elsewhere
        self.to_stdout = to_stdout
        self.archive = None if to_stdout else archive
        self.modes = modes or {}
        self.reference = reference
        self.left_out = left_out
        self.earlier = earlier

    def leaves_out(self, path):
        """Whether path (as the run names it) is a name the run leaves out."""
        return path is not None and any(path == name or path.startswith(name + "/")
                                        for name in self.left_out)


class Snapshot:
    """A run's folder as the judge sees it: files (relative name -> bytes,
    a symbolic link as ("link", target), the -b folder's files as
    "@tmp/NAME", an archive written to standard output as "@stdout"), the
    permission bits and the modification time (ns) of each plain file,
    whether each hard link of the mode still shares its file with its
    target, and the run's messages."""

    def __init__(self, files, modes, shared, messages=b"", times=None):
        self.files = files
        self.modes = modes
        self.shared = shared
        self.messages = messages
        self.times = times or {}


def pin_times(tops):
    """Gives every file, link and folder under each of tops (and each top)
    the modification time T0 and one access time a few hours ahead: later
    than its change time, so that reading it does not move the access time
    that -r stores (a file system mounted relatime leaves it for a day),
    and the same in every tree."""
    ahead = (int(time.time()) // 3600 + 6) * 3600
    for top in tops:
        for path, folders, names in os.walk(top, topdown=False):
            for name in names + folders:
                os.utime(os.path.join(path, name), (ahead, T0), follow_symlinks=False)
        os.utime(top, (ahead, T0))


class OneShot(unittest.TestCase):
    """Every mode of a run with each of ONE_SHOT_CALLS failing once at each
    of its positions, and a write of the output failing with the removal
    after it.  After each run (see judge): status 0 only with every file
    as the run without a fault leaves it, byte for byte (an archive with
    other bytes is a problem even when zipfile, bsdtar and 7-Zip read every
    entry right), its links and its modes too, and never after a failed
    look or read of the run's own files; otherwise a code of the error table from the
    failing side, every file of the folder (and of the -b folder) as it
    was before, with its mode and links, but for files that a warning
    names as left (which must be whole old or new archives or parts, with
    the old archive's mode) and other hard links said to hold damaged
    bytes (which must at least no longer hold the old archive)."""

    NOISE = 96 * 1024
    TEXT = 160 * 1024

    # The problems of every mode swept by this process, for the closing
    # figures.
    all_problems = []
    all_runs = 0
    modes_swept = 0

    @classmethod
    def setUpClass(cls):
        if not strace_can_inject():
            raise unittest.SkipTest("strace cannot inject faults here")
        cls.root = tempfile.mkdtemp(prefix="oneshot-")
        cls.inputs = os.path.join(cls.root, "in")
        os.mkdir(cls.inputs)
        write(os.path.join(cls.inputs, "noise.bin"), noise(cls.NOISE))
        write(os.path.join(cls.inputs, "text.txt"), text(cls.TEXT))
        write(os.path.join(cls.inputs, "more.txt"), text(40000)[::-1])
        write(os.path.join(cls.inputs, "old.txt"), text(3000) + b"old\n")
        write(os.path.join(cls.inputs, "old-noise.bin"), noise(70 * 1024, seed=3))
        # Read once, so that the access times the runs store stay as they
        # are (a first read after the times were set would move them).
        for name in os.listdir(cls.inputs):
            with open(os.path.join(cls.inputs, name), "rb") as f:
                f.read()
        cls.old = make_archive(cls.inputs, ["old.txt", "old-noise.bin"])["made.zip"]
        cls.full = make_archive(cls.inputs, ["old.txt", "noise.bin", "text.txt"])["made.zip"]
        old_set = make_archive(cls.inputs, ["old.txt", "noise.bin"], ["-s", "64k"])
        cls.old_set = {n.replace("made.", "s."): data for n, data in old_set.items()}
        # A directory cut off: what -FF salvages.
        cls.broken = cls.full[:cls.full.find(b"PK\x01\x02")]
        cls.sfx = noise(1000, seed=5) + cls.full
        # Inputs that a mode keeps in its own folder (-m moves them, -f
        # freshens them), newer than the entries of old_fresh.
        cls.fresh_files = {"noise.bin": noise(cls.NOISE, seed=11), "text.txt": text(cls.TEXT)}
        # A small tree that -r lists and -y stores links of, which the
        # modes reach through a link "d" in their folders.  It is made
        # once and read once, as the inputs are: a folder's first listing
        # after its times were set, and a link's first reading, would
        # move the access times the runs store.
        tree = os.path.join(cls.inputs, "tree")
        for name, data in (("d/a.txt", text(5000)), ("d/sub/b.bin", noise(24 * 1024, seed=13)),
                           ("d/sub/deeper/c.txt", text(900)[::-1])):
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            write(os.path.join(tree, name), data)
        for name, target in (("d/to-a.txt", "a.txt"), ("d/sub/up.txt", "../a.txt")):
            os.symlink(target, os.path.join(tree, name))
            os.utime(os.path.join(tree, name), (T0, T0), follow_symlinks=False)
        for path, folders, _ in os.walk(tree):
            for name in folders:
                os.utime(os.path.join(path, name), (T0, T0))
        for path, _, names in os.walk(tree):
            for name in names:
                if os.path.islink(os.path.join(path, name)):
                    os.readlink(os.path.join(path, name))
                else:
                    with open(os.path.join(path, name), "rb") as f:
                        f.read()
        # A tree with names that cannot be looked at beside the names the
        # runs use (a link to itself, which ELOOP fails even for root, and
        # a folder that -x leaves out), and the same tree without the link:
        # the reference of the modes that leave them out.
        for top, loop in (("xtree", True), ("xtree-ref", False)):
            src = os.path.join(cls.inputs, top, "src")
            for name, data in (("a.txt", text(5000)), ("sub/b.bin", noise(24 * 1024, seed=17)),
                               ("np/c.txt", text(700)[::-1])):
                os.makedirs(os.path.dirname(os.path.join(src, name)), exist_ok=True)
                write(os.path.join(src, name), data)
            if loop:
                os.symlink("loop", os.path.join(src, "loop"))
        pin_times([os.path.join(cls.inputs, top) for top in ("xtree", "xtree-ref")])
        # An older split set of more parts than the runs over it write, so
        # that parts are swapped out and one is left over.
        more = make_archive(cls.inputs, ["old-noise.bin", "noise.bin", "more.txt"], ["-s", "64k"])
        cls.older_s_set = {n.replace("made.", "s."): data for n, data in more.items()}
        cls.older_p_set = {n.replace("made.", "p."): data for n, data in more.items()}
        cls.shm = other_file_system_folder(cls.root)

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "shm", None):
            shutil.rmtree(cls.shm, ignore_errors=True)
        if getattr(cls, "root", None):
            shutil.rmtree(cls.root, ignore_errors=True)
        if cls.all_runs and cls.modes_swept > 1:
            print("\none-shot, every mode swept: %d runs; %s" % (cls.all_runs,
                                                                 tally(cls.all_problems)))

    def modes(self):
        inputs = ["@in/noise.bin", "@in/text.txt", "@in/more.txt"]
        old = {"a.zip": self.old}
        stale = {n: data[: len(data) // 2] for n, data in self.fresh_files.items()}
        old_fresh = make_archive_of(stale)
        tree = {"d": "@in/tree/d"}
        return {
            "create": OneShotMode("create", ["-j", "a.zip"] + inputs),
            "update": OneShotMode("update", ["-j", "a.zip"] + inputs, old),
            "delete": OneShotMode("delete", ["-d", "a.zip", "text.txt"], {"a.zip": self.full}),
            "grow": OneShotMode("grow", ["-g", "-j", "a.zip"] + inputs, old),
            "move": OneShotMode("move", ["-m", "a.zip", "noise.bin", "text.txt"],
                                dict(old, **self.fresh_files)),
            "freshen": OneShotMode("freshen", ["-f", "a.zip"],
                                   dict({"a.zip": old_fresh}, **self.fresh_files)),
            "adjust": OneShotMode("adjust", ["-A", "a.zip"], {"a.zip": self.sfx}),
            "fix": OneShotMode("fix", ["-F", "a.zip", "--out", "f.zip"],
                               {"a.zip": self.full, "f.zip": self.old}, archive="f.zip"),
            "salvage": OneShotMode("salvage", ["-FF", "a.zip", "--out", "f.zip"],
                                   {"a.zip": self.broken, "f.zip": self.old}, stdin=b"y\n",
                                   archive="f.zip"),
            "copy-out": OneShotMode("copy-out", ["-U", "a.zip", "noise.bin", "text.txt",
                                                 "--out", "b.zip"],
                                    {"a.zip": self.full, "b.zip": self.old}, archive="b.zip"),
            "split": OneShotMode("split", ["-j", "-s", "64k", "s.zip"] + inputs,
                                 archive="s.zip"),
            "split-out": OneShotMode("split-out", ["-s", "64k", "a.zip", "--out", "s.zip"],
                                     dict(self.old_set, **{"a.zip": self.full}),
                                     archive="s.zip"),
            # Standard output's file holds the caller's earlier output (the
            # run's archive goes after it), or nothing.
            "stdout": OneShotMode("stdout", ["-j", "-"] + inputs, to_stdout=True,
                                  earlier=EARLIER_OUTPUT),
            "stdout-empty": OneShotMode("stdout-empty", ["-j", "-"] + inputs, to_stdout=True),
            "hard-link": OneShotMode("hard-link", ["-j", "a.zip"] + inputs, old,
                                     hard_links={"b.zip": "a.zip"}),
            "hard-link-delete": OneShotMode("hard-link-delete", ["-d", "a.zip", "text.txt"],
                                            {"a.zip": self.full}, hard_links={"b.zip": "a.zip"}),
            "symlink": OneShotMode("symlink", ["-j", "l.zip"] + inputs, old,
                                   sym_links={"l.zip": "a.zip"}, archive="l.zip"),
            "elsewhere": OneShotMode("elsewhere", ["-b", "@tmp", "-j", "a.zip"] + inputs, old,
                                     elsewhere=True),
            "split-elsewhere": OneShotMode("split-elsewhere",
                                           ["-b", "@tmp", "-s", "64k", "a.zip", "--out",
                                            "s.zip"],
                                           dict(self.old_set, **{"a.zip": self.full}),
                                           elsewhere=True, archive="s.zip"),
            # The calls the modes above make little of: folder listings,
            # links read, standard input, a walk through links, a mode kept.
            "recurse": OneShotMode("recurse", ["-r", "a.zip", "d"], old, sym_links=tree),
            "store-links": OneShotMode("store-links",
                                       ["-y", "a.zip", "d/a.txt", "d/to-a.txt",
                                        "d/sub/up.txt", "d/sub/b.bin"], old, sym_links=tree),
            "comment": OneShotMode("comment", ["-z", "a.zip"], {"a.zip": self.full},
                                   stdin=b"the first line\nthe second\n.\n"),
            "names": OneShotMode("names", ["-@", "-j", "a.zip"], old,
                                 stdin=b"@in/noise.bin\n@in/more.txt\n"),
            "symlink-chain": OneShotMode("symlink-chain", ["-j", "l.zip"] + inputs, old,
                                         sym_links={"l.zip": "k/m.zip", "k/m.zip": "../a.zip"},
                                         archive="l.zip"),
            "archive-mode": OneShotMode("archive-mode", ["-j", "a.zip"] + inputs, old,
                                        modes={"a.zip": 0o640}),
            "pause": OneShotMode("pause", ["-sp", "-s", "64k", "-j", "p.zip",
                                           "@in/old-noise.bin"] + inputs,
                                 stdin=b"\n" * 20, archive="p.zip"),
            # The failures a warning answers (WARNED), in one file, an
            # automatic split and pause mode: -o's time, an old archive
            # swapped out, older parts swapped out and one left over (pause
            # mode puts each part in place once it is finished, and removes
            # the older part it swapped out before it writes the next).
            "stamp": OneShotMode("stamp", ["-o", "-j", "a.zip"] + inputs, old),
            "split-stamp": OneShotMode("split-stamp", ["-o", "-s", "64k", "a.zip", "--out",
                                                       "s.zip"],
                                       dict(self.older_s_set, **{"a.zip": self.full}),
                                       archive="s.zip"),
            "pause-stamp": OneShotMode("pause-stamp", ["-o", "-sp", "-s", "64k", "a.zip",
                                                       "--out", "p.zip"],
                                       dict(self.older_p_set, **{"a.zip": self.full}),
                                       stdin=b"\n" * 20, archive="p.zip"),
            # Names the run does not use that cannot be looked at: a link to
            # itself (which fails its look even for root) left out by -x, a
            # folder left out by -x whose looks the sweep fails (every one,
            # see LEFT_OUT_ERRNOS), both with -MM, and with -R a link to
            # itself that the pattern does not match (whose looks the sweep
            # fails too).
            "exclude": self.leaving_out("exclude", ["-r", "a.zip", "src", "-x", "src/loop"],
                                        old),
            "exclude-folder": self.leaving_out("exclude-folder",
                                               ["-r", "a.zip", "src", "-x", "src/np/*"], old,
                                               loops=False),
            "exclude-mm": self.leaving_out("exclude-mm", ["-MM", "-r", "a.zip", "src", "-x",
                                                          "src/loop", "-x", "src/np/*"], old),
            "exclude-recurse": self.leaving_out("exclude-recurse", ["-R", "a.zip", "*.txt"], old,
                                                loop="loop", left_out=["loop", "src/loop"]),
            # A split archive read: its parts, joined into one archive.
            "join": OneShotMode("join", ["-s", "0", "s.zip", "--out", "a.zip"],
                                dict(self.old_set, **old)),
        }

    def leaving_out(self, name, args, files, loops=True, loop=None, left_out=None):
        """A mode whose folder's "src" is a link to the tree with names
        that cannot be looked at (loops), with a reference over the tree
        without them, or to that tree (then the mode has no reference);
        loop: a further link to itself in the folder.  left_out: the names
        the run leaves out, by default those of -x."""
        if left_out is None:
            left_out = [os.path.normpath(args[k + 1].rstrip("*"))
                        for k in range(len(args) - 1) if args[k] == "-x"]
        without = {"src": "@in/xtree-ref/src"}
        if not loops:
            return OneShotMode(name, args, files, sym_links=without, left_out=tuple(left_out))
        links = {"src": "@in/xtree/src"}
        if loop is not None:
            links[loop] = loop
        reference = OneShotMode(name + " without the names", args, files, sym_links=without)
        return OneShotMode(name, args, files, sym_links=links, reference=reference,
                           left_out=tuple(left_out))

    # -- one run ------------------------------------------------------------

    def prepare(self, mode, folder, elsewhere):
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
        if elsewhere is not None:
            shutil.rmtree(elsewhere, ignore_errors=True)
            os.mkdir(elsewhere)
        for name, data in mode.files.items():
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            write(os.path.join(folder, name), data)
        for name, target in mode.hard_links.items():
            os.link(os.path.join(folder, target), os.path.join(folder, name))
        for name, target in mode.sym_links.items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            os.symlink(target.replace("@in", self.inputs), path)
            os.utime(path, (T0, T0), follow_symlinks=False)
        for name, permissions in mode.modes.items():
            os.chmod(os.path.join(folder, name), permissions)
        # Folders made now would give -r entries of another time.
        for path, folders, _ in os.walk(folder):
            for name in folders:
                os.utime(os.path.join(path, name), (T0, T0), follow_symlinks=False)

    def words(self, mode, elsewhere):
        return [sweep_common.ZIP] + [a.replace("@in", self.inputs).replace("@tmp", elsewhere or "")
                        for a in mode.args]

    def stdin(self, mode):
        return mode.stdin.replace(b"@in", os.fsencode(self.inputs))

    def state(self, mode, folder, elsewhere, stdout_bytes, messages=b""):
        """The Snapshot of the folder, the -b folder and the standard output
        of an archive to "-"."""
        files, modes, times = {}, {}, {}

        def walk(top, prefix):
            for name in sorted(os.listdir(top)):
                path = os.path.join(top, name)
                if os.path.islink(path):
                    files[prefix + name] = ("link", os.readlink(path))
                elif os.path.isdir(path):
                    walk(path, prefix + name + "/")
                elif os.path.isfile(path):
                    with open(path, "rb") as f:
                        files[prefix + name] = f.read()
                    status = os.lstat(path)
                    modes[prefix + name] = stat_module.S_IMODE(status.st_mode)
                    times[prefix + name] = status.st_mtime_ns

        walk(folder, "")
        if elsewhere is not None:
            walk(elsewhere, "@tmp/")
        if stdout_bytes is not None:
            files["@stdout"] = stdout_bytes
        shared = {}
        for name, target in mode.hard_links.items():
            try:
                shared[name] = os.path.samefile(os.path.join(folder, name),
                                                os.path.join(folder, target))
            except OSError:
                shared[name] = False
        return Snapshot(files, modes, shared, messages, times)

    def run_once(self, mode, folder, elsewhere, strace_words):
        self.prepare(mode, folder, elsewhere)
        out_path = os.path.join(os.path.dirname(folder), os.path.basename(folder) + ".out")
        with open(out_path, "wb") as out:
            if mode.to_stdout:
                out.write(mode.earlier)
                out.flush()
            result = subprocess.run(strace_words + self.words(mode, elsewhere), cwd=folder,
                                    input=self.stdin(mode), stdout=out, stderr=subprocess.PIPE,
                                    env=traced_environment(), timeout=120)
        with open(out_path, "rb") as f:
            stdout_bytes = f.read()
        os.unlink(out_path)
        messages = result.stderr if mode.to_stdout else stdout_bytes
        state = self.state(mode, folder, elsewhere, stdout_bytes if mode.to_stdout else None,
                           messages)
        return result.returncode, messages, state

    # -- the judge ----------------------------------------------------------

    def set_entries(self, files, name):
        """name -> bytes of the archive name among files (joined with its
        numbered parts when it is split), when zipfile, bsdtar and 7-Zip
        all read it whole; else None."""
        data = files.get(name)
        if not isinstance(data, bytes):
            return None
        folder = tempfile.mkdtemp(prefix="oneshot-check-")
        try:
            stem = name[:-4]
            parts = [n for n in files if n.startswith(stem + ".z") and n[len(stem) + 2:].isdigit()]
            for part in parts + [name]:
                write(os.path.join(folder, os.path.basename(part)), files[part])
            path = os.path.join(folder, os.path.basename(name))
            if parts:
                joined = os.path.join(folder, "joined.zip")
                if subprocess.run([sweep_common.ZIP, "-q", "-s", "0", os.path.basename(name),
                                   "--out", joined], cwd=folder, capture_output=True, env=ENV,
                                  timeout=60).returncode:
                    return None
                path = joined
            entries = archive_entries(path)
            if entries is None or not other_readers_accept(path, entries):
                return None
            return entries
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def allowed_entries(self, before, clean):
        """The entries a written archive may hold: the finished run's and
        the old archives', name -> set of bytes (worked out once for a
        mode)."""
        key = (id(before), id(clean))
        if getattr(self, "_allowed_key", None) != key:
            allowed = {}
            for files in (clean, before):
                for name in files:
                    if self.is_archive(name):
                        for entry, data in (self.set_entries(files, name) or {}).items():
                            allowed.setdefault(entry, set()).add(data)
            self._allowed, self._allowed_key = allowed, key
        return self._allowed

    def clean_entries(self, clean, archive):
        cache = self.__dict__.setdefault("_clean_entries", {})
        if (id(clean), archive) not in cache:
            cache[(id(clean), archive)] = self.set_entries(clean, archive)
        return cache[(id(clean), archive)]

    @staticmethod
    def is_archive(name):
        return name.endswith(".zip") or name == "@stdout"

    @staticmethod
    def named_in(path, folder, elsewhere):
        """The name in a Snapshot of a path a warning names."""
        path = path.decode(errors="replace")
        if not os.path.isabs(path):
            return os.path.normpath(path)
        for top, prefix in ((folder, ""), (elsewhere, "@tmp/")):
            if top is None:
                continue
            for form in (os.path.realpath(top), os.path.abspath(top)):
                if path.startswith(form.rstrip("/") + "/"):
                    return prefix + os.path.relpath(path, form)
        return os.path.basename(path)

    def judge(self, mode, job, before, clean, status, after, folder, elsewhere,
              seek_read=False):
        """The problems of one faulted run, as (kind, text): none for a
        run that is right.  seek_read: the failed call was a read that the
        C library made inside a seek and gave up for a seek (see
        seek_read_given_up)."""
        if job.demand == "eintr":
            return self.judge_eintr(job, status, after)
        problems = []
        messages = after.messages
        # Standard output's file belongs to the caller: what it held
        # before the run stays, whatever the run's end.
        stdout_now = after.files.get("@stdout")
        if stdout_now is not None and not stdout_now.startswith(mode.earlier):
            problems.append((STDOUT_CHANGED, "standard output's file holds %d byte(s) "
                             "beginning %r, not the %d it held before" % (
                                 len(stdout_now), stdout_now[:16], len(mode.earlier))))
        # A failure a warning answers ends the run with 0; a look at a name
        # the run leaves out that fails ends no run.  (Where the run without
        # a fault does not end with 0, that is its problem, found once.)
        unfaulted_0 = self.unfaulted[0] == 0
        if job.demand in WARNED and status != 0 and unfaulted_0:
            problems.append((WARNED_NONZERO, "status %d after a %s (%s of %s) that a warning "
                             "answers" % (status, job.demand.name, job.row, job.path)))
        left_out = (job.row in LOOKS or job.row in OPENS) and mode.leaves_out(job.path)
        if left_out and status != 0 and unfaulted_0:
            problems.append((LEFT_OUT_FAILED, "status %d after a failed %s of %s, which the run "
                             "leaves out" % (status, job.row, job.path)))
        if status != 0 and not (2 <= status <= 20):
            problems.append((BAD_STATUS, "status %d" % status))
        # The code tells the side that failed: no byte read is damaged by
        # a call that fails, and a failed output is no failed read.
        if status in DAMAGE_CODES:
            problems.append((WRONG_SIDE, "damage code %d for a failed %s (%s)" % (
                status, job.row, job.side)))
        elif status == READ_CODE and job.side == "output":
            problems.append((WRONG_SIDE, "read code 11 for a failed %s of the output" % job.row))
        # A look that fails says neither "there" nor "not there", and a read
        # that fails no end: a run that goes on as if it had its answer hid
        # a failed call, however its files come out.
        if NOT_MATCHED in messages and NOT_MATCHED not in clean.messages:
            problems.append((TAKEN_FOR_ANSWER, "\"name not matched\" after a failed %s" % job.row))
        # Three calls fail without an answer taken: a read the C library
        # gave up for a seek; -d's look at a name it deletes by (a deletion
        # needs no file: the entry of that name is marked as the look would
        # have marked it); and a look at a file the run would take away (an
        # old part) after which it leaves the file as it was and names it,
        # a failure that a warning answers.
        deletes_by_name = ("-d" in mode.args and job.row in LOOKS and job.own is not None
                           and not job.own.endswith(".zip"))
        named = {self.named_in(g[0] or g[1], folder, elsewhere)
                 for g in LEFT_AS.findall(messages)}
        looked_at = (self.named_in(os.fsencode(job.own), folder, elsewhere)
                     if job.own is not None and job.row in LOOKS else None)
        kept_and_named = (looked_at in named and looked_at in before.files and
                          after.files.get(looked_at) == before.files[looked_at])
        if (job.own is not None and status == 0 and not seek_read and not deletes_by_name
                and not left_out and not kept_and_named):
            problems.append((TAKEN_FOR_ANSWER if job.row in LOOKS else READ_HIDDEN,
                             "exit 0 after a failed %s of %s" % (job.row, job.own)))
        # A temporary file named as left holds what was written when the
        # run stopped: any bytes.
        named_temporary = {self.named_in(path, folder, elsewhere)
                           for path in TEMPORARY_LEFT_AS.findall(messages)}
        allowed = self.allowed_entries(before.files, clean.files)
        # Status 18 (files not read) with the archive written; so ends the
        # run without a fault of a mode whose names cannot be looked at in
        # an archiver that takes those for files not read.
        files_not_read = status == 18 and (b"could not open for reading" in messages or
                                           self.unfaulted[0] == 18)

        def whole(files, name, exact):
            entries = self.set_entries(files, name)
            if entries is None:
                return False
            if exact is not None:
                return entries == exact
            return all(data in allowed.get(entry, ()) for entry, data in entries.items())

        def part_of(name, files):
            """The archive of files that name is a numbered part of."""
            if name[-4:-2] == ".z" and name[-2:].isdigit():
                return name[:-4] + ".zip" if name[:-4] + ".zip" in files else None
            return None

        # The other hard links of an archive whose write in place failed
        # half-way hold what was written; its name holds the new archive.
        # What they hold is damaged: at least not the old archive.
        group = set(mode.hard_links) | set(mode.hard_links.values())
        torn, moved = set(), set()
        for target in LINKS_DAMAGED.findall(messages):
            target = self.named_in(target, folder, elsewhere)
            if target in group and after.files.get(target) == clean.files.get(target):
                torn |= group - {target}
                moved.add(target)
                for link in sorted(group - {target}):
                    if after.files.get(link) == before.files.get(link):
                        problems.append((NOT_DAMAGED, "%s called damaged but holds the old "
                                         "archive" % link))
        for name in sorted(set(before.files) | set(clean.files) | set(after.files)):
            now, old, new = after.files.get(name), before.files.get(name), clean.files.get(name)
            if name == "@stdout" and status != 0:
                continue    # a failed run's standard output is what it is
            if (name in torn or name in moved) and status != 0 and now is not None:
                continue
            if status == 0 and now == new:
                continue
            if status != 0 and now == old:
                continue
            if files_not_read and now == new:
                continue
            if isinstance(old, tuple) or isinstance(new, tuple):
                problems.append((LINK_BROKEN, "%s%s is %s, was %s" % (
                    "exit 0 with " if status == 0 else "", name,
                    "gone" if now is None else now if isinstance(now, tuple) else "a file",
                    old if status else new)))
                continue
            if name in named and now is not None:
                if (name in named_temporary or
                        now in before.files.values() or now in clean.files.values() or
                        self.is_archive(name) and whole({name: now}, name, None)):
                    continue
                problems.append((NAMED_UNKNOWN, "%s named as left but neither old nor new" % name))
                continue
            archive = name if self.is_archive(name) else part_of(name, after.files)
            if archive is not None and now is not None:
                if status == 0 and whole(after.files, archive,
                                         self.clean_entries(clean.files, archive)):
                    problems.append((EXIT_0_UNLIKE, "exit 0 with %s whole but other bytes" % name))
                    continue
                if files_not_read and whole(after.files, archive, None):
                    continue
            # Pause mode puts each part under its name as soon as it is
            # finished, on the medium chosen for it: an older part of that
            # name is gone from then on, and a run that fails afterwards
            # removes the parts it named (README, what Kestrove does not
            # do).
            if ("-sp" in mode.args and status != 0 and now is None and old is not None
                    and new is not None and part_of(name, clean.files) is not None):
                continue
            if status == 0:
                problems.append((EXIT_0_UNLIKE, "exit 0 with %s %s" % (
                    name, "missing" if now is None else "left" if new is None else "damaged")))
            elif now is None:
                problems.append((OLD_CHANGED, "old %s missing" % name))
            elif old is None:
                problems.append((LEFT_UNNAMED, "%s left and named by no warning" % name))
            else:
                problems.append((OLD_CHANGED, "old %s changed" % name))
        # Hard links still share their file, but where a warning says the
        # write in place tore them.
        for name, shares in sorted(after.shared.items()):
            if not shares and (status == 0 or not (torn or moved)):
                problems.append((LINK_BROKEN, "%s%s no longer a hard link of %s" % (
                    "exit 0 with " if status == 0 else "", name, mode.hard_links[name])))
        # A mode the file system refused is named with the mode kept.
        kept = {self.named_in(path, folder, elsewhere): int(permissions, 8)
                for permissions, path in MODE_KEPT.findall(messages)}
        problems += self.judge_modes(mode, before, clean, status, after, named | torn | moved,
                                     kept)
        # A run that exits 0 gives the archive the time the clean run gives
        # it (-o: its latest entry's), or names it.
        if status == 0:
            not_dated = {self.named_in(path, folder, elsewhere)
                         for path in TIME_KEPT.findall(messages)}
            for name, when in sorted(self.fixed_times.items()):
                now = after.times.get(name)
                if (now is not None and now != when and name not in not_dated
                        and after.files.get(name) == clean.files.get(name)):
                    problems.append((EXIT_0_UNLIKE, "exit 0 with %s dated %s, not %s as "
                                     "without a fault, and no warning" % (
                                         name, time.strftime("%Y-%m-%d %H:%M:%S",
                                                             time.gmtime(now // 10**9)),
                                         time.strftime("%Y-%m-%d %H:%M:%S",
                                                       time.gmtime(when // 10**9)))))
        return problems

    def judge_eintr(self, job, status, after):
        """An EINTR at a read of an archive is no failure and no end: the
        run ends as the run without a fault, with its status and every
        file with its bytes and mode."""
        want_status, want = self.unfaulted
        changed = sorted(name for name in set(want.files) | set(after.files)
                         if want.files.get(name) != after.files.get(name))
        modes = sorted(name for name in set(want.modes) & set(after.modes)
                       if want.modes[name] != after.modes[name])
        if status == want_status and not changed and not modes:
            return []
        return [(EINTR_ENDED, "status %d (without a fault %d) after an EINTR at %s#%d of %s%s%s"
                 % (status, want_status, job.row, job.nth, job.path,
                    "; files not as without a fault: " + ", ".join(changed) if changed else "",
                    "; modes not as without a fault: " + ", ".join(modes) if modes else ""))]

    def judge_modes(self, mode, before, clean, status, after, left, kept=None):
        """The modes of the files after a run: a run that exits 0 leaves
        them as the clean run does; a failed one leaves each old file its
        own, and what it leaves under the archive's name or names as left
        the old archive's; but for a file named as keeping the mode of
        kept (name -> mode) because the file system refused the mode."""
        kept = kept or {}
        problems = []
        archive = resolve(before.files, mode.archive) if mode.archive else None
        archive_mode = before.modes.get(archive)
        for name, now in sorted(after.modes.items()):
            if status == 0:
                want = clean.modes.get(name, now)
            elif name in before.modes and after.files[name] == before.files.get(name):
                want = before.modes[name]
            elif name == archive or name in left:
                want = now if archive_mode is None else archive_mode
            else:
                continue
            if now != want and kept.get(name) != now:
                problems.append((MODE_LOST, "%s%s has mode %04o, not %04o" % (
                    "exit 0 with " if status == 0 else "", name, now, want)))
        return problems

    # -- the sweep ----------------------------------------------------------

    def jobs_of(self, mode, folder, elsewhere):
        """The faulted runs of a mode, from a trace of its clean run: each
        call of ONE_SHOT_CALLS the run makes once it has begun (its signal
        handlers installed) at its positions, the reads of standard input
        apart, and each write of the output with the removals after it;
        the calls of the rows of WARNED failed with their errnos, the reads
        of an archive with EINTR, and every look at a name the run leaves
        out.  The traced run is made as the faulted ones are (its standard
        output a file, which a run writing its archive there may seek in),
        so that it makes the same calls."""
        trace = folder + ".trace"
        self.run_once(mode, folder, elsewhere, ["strace", "-f", "-qq", "-o", trace])
        calls = read_trace(trace)
        os.unlink(trace)
        roots = [self.root] + ([elsewhere] if elsewhere else [])
        sides = CallSides(calls, mode.to_stdout, lambda path: bool(path) and (
            not path.startswith("/") or any(path.startswith(r + "/") for r in roots)))
        begun = next((k for k, (name, _, text) in enumerate(calls)
                      if name == "rt_sigaction" and "SIGINT" in text), 0)
        rows, writes, made = {}, [], {}
        removed = dict.fromkeys(REMOVALS, 0)
        for k, (name, nth, text) in enumerate(calls):
            if name in REMOVALS:
                removed[name] = nth
            if k < begun:
                continue
            made.setdefault(name, []).append(nth)
            if name not in ONE_SHOT_CALLS:
                continue
            row = STDIN_READS if name == "read" and text.startswith("read(0,") else name
            rows.setdefault(row, []).append(nth)
            if name == "write" and sides.sides[(name, nth)] == "output":
                writes.append((nth, dict(removed)))

        def warned(name, nth, errno_name):
            """The row of WARNED that a failure is, or None."""
            for row in WARNED:
                if (name in row.calls and errno_name == row.errno_name and
                        (not row.succeeded_only or sides.results[(name, nth)] == 0)):
                    return row
            return None

        def job(row, name, nth, errno_name, demand=None):
            return Job(row, nth, errno_name, [(name, errno_name, nth)], sides.sides[(name, nth)],
                       sides.own[(name, nth)], sides.paths[(name, nth)],
                       demand or warned(name, nth, errno_name))

        jobs = []
        for row, positions in sorted(rows.items()):
            name = "read" if row == STDIN_READS else row
            for k in one_shot_positions(len(positions), POSITIONS, POSITIONS):
                nth = positions[k - 1]
                for errno_name in ONE_SHOT_CALLS[name]:
                    jobs.append(job(row, name, nth, errno_name))
        failed = {(j.row, j.nth, j.errno_name) for j in jobs}
        for row in WARNED:
            for name in row.calls:
                if row.errno_name in ONE_SHOT_CALLS.get(name, ()):
                    continue    # swept above
                positions = [nth for nth in made.get(name, ())
                             if not row.succeeded_only or sides.results[(name, nth)] == 0]
                for k in one_shot_positions(len(positions), POSITIONS, POSITIONS):
                    jobs.append(job(name, name, positions[k - 1], row.errno_name))
        for name in EINTR_CALLS:
            positions = [nth for nth in made.get(name, ())
                         if sides.paths[(name, nth)] and
                         ARCHIVE_PATH.search(sides.paths[(name, nth)])]
            for k in one_shot_positions(len(positions), POSITIONS, POSITIONS):
                jobs.append(job(name, name, positions[k - 1], "EINTR", "eintr"))
        for name, positions in sorted(made.items()):
            if name not in LOOKS and name not in OPENS:
                continue
            for nth in positions:
                errno_name = LEFT_OUT_ERRNOS.get(name, LEFT_OUT_ERRNO)
                if (mode.leaves_out(sides.paths[(name, nth)]) and
                        (name, nth, errno_name) not in failed):
                    jobs.append(job(name, name, nth, errno_name))
        for k in one_shot_positions(len(writes), POSITIONS, POSITIONS):
            nth, removals_before = writes[k - 1]
            jobs.append(Job(WRITE_THEN_REMOVAL, nth, "EIO", [("write", "EIO", nth)] + [
                (removal, "EIO", removals_before[removal] + 1) for removal in REMOVALS],
                "output"))
        return jobs

    def measure_of(self, mode, folder, elsewhere):
        """The clean run of mode as the judge's measure: it must end with
        0 and come out the same every time, and keep the old archive's
        mode and links.  Returns the Snapshot of its end and the
        modification times it gives its archives, the same each time."""
        status, messages, clean = self.run_once(mode, folder, elsewhere, [])
        self.assertEqual(status, 0, messages)
        again = self.run_once(mode, folder, elsewhere, [])[2]
        self.assertEqual(again.files, clean.files, "the clean run differs from itself")
        self.assertEqual(again.modes, clean.modes, "the clean run differs from itself")
        self.assertTrue(all(clean.shared.values()), "the clean run broke a hard link")
        fixed_times = {name: when for name, when in clean.times.items()
                       if again.times.get(name) == when and
                       (self.is_archive(name) or ARCHIVE_PATH.search(name))}
        return clean, fixed_times

    def against_reference(self, mode, before, status, clean, folder, elsewhere):
        """The clean run of a mode with names that cannot be looked at,
        held to the end of its reference (the run without those names):
        status 0 and the reference's files, but for the names only the
        mode's folder holds, which stay as they were.  Returns the
        problems found, the judge's measure (the clean run's end when it
        is right, else the reference's with those names) and its fixed
        times."""
        reference = mode.reference
        self.prepare(reference, folder, elsewhere)
        reference_before = self.state(reference, folder, elsewhere, None)
        measure, fixed_times = self.measure_of(reference, folder, elsewhere)
        own = {name for name in set(before.files) | set(reference_before.files)
               if before.files.get(name) != reference_before.files.get(name)}

        def but_own(table, own_table):
            out = {name: value for name, value in table.items() if name not in own}
            out.update((name, own_table[name]) for name in own if name in own_table)
            return out

        measure = Snapshot(but_own(measure.files, before.files),
                           but_own(measure.modes, before.modes), measure.shared,
                           measure.messages, but_own(measure.times, before.times))
        fixed_times = {name: when for name, when in fixed_times.items() if name not in own}
        changed = sorted(name for name in set(measure.files) | set(clean.files)
                         if measure.files.get(name) != clean.files.get(name))
        modes = sorted(name for name in set(measure.modes) | set(clean.modes)
                       if measure.modes.get(name) != clean.modes.get(name))
        if status == 0 and not changed and not modes:
            return [], clean, fixed_times
        what = ("without a fault: status %d%s%s, where the same run over a tree without the "
                "names that cannot be looked at ends with 0" % (
                    status, "; files not as that run's: " + ", ".join(changed) if changed else "",
                    "; modes not as that run's: " + ", ".join(modes) if modes else ""))
        return [(LEFT_OUT_FAILED if status else EXIT_0_UNLIKE, what)], measure, fixed_times

    def sweep(self, mode_name):
        started = time.monotonic()
        if REPORT is not None and os.path.exists(self.report_path(mode_name)):
            os.unlink(self.report_path(mode_name))
        mode = self.modes()[mode_name]
        if mode.elsewhere and self.shm is None:
            self.skipTest("no folder on another file system")
        folder = os.path.join(self.root, mode_name)
        elsewhere = (tempfile.mkdtemp(prefix="oneshot-b-", dir=self.shm)
                     if mode.elsewhere else None)
        self.prepare(mode, folder, elsewhere)
        before = self.state(mode, folder, elsewhere, mode.earlier if mode.to_stdout else None)
        found_unfaulted = []
        if mode.reference is None:
            clean, self.fixed_times = self.measure_of(mode, folder, elsewhere)
            self.unfaulted = (0, clean)
        else:
            status, _, unfaulted = self.run_once(mode, folder, elsewhere, [])
            self.unfaulted = (status, unfaulted)
            found_unfaulted, clean, self.fixed_times = self.against_reference(
                mode, before, *self.unfaulted, folder, elsewhere)
        self.assertEqual(self.judge_modes(mode, before, clean, 1, clean,
                                          {mode.archive} if mode.archive else set()), [],
                         "the clean run changed the archive's mode")
        self.allowed_entries(before.files, clean.files)
        jobs = self.jobs_of(mode, folder, elsewhere)
        # The modes of the table of failures a warning answers make each
        # of its calls: else the row would sweep nothing there.
        for row in WARNED:
            if mode_name in row.modes and not any(job.demand is row for job in jobs):
                self.fail("%s makes no call of the row %s (%s)" % (
                    mode_name, row.name, ", ".join(row.calls)))

        def one(job, slot):
            run_folder = os.path.join(self.root, "%s-%d" % (mode_name, slot))
            run_elsewhere = None
            if elsewhere is not None:
                run_elsewhere = os.path.join(self.shm, "%s-%s-%d" % (
                    os.path.basename(self.root), mode_name, slot))
            trace_path = run_folder + ".trace"
            try:
                status, messages, after = self.run_once(mode, run_folder, run_elsewhere,
                                                        job.strace_words(trace_path))
                given_up = job.row == "read" and seek_read_given_up(trace_path)
                # The runs' folders differ from the sweep's: compare names.
                problems = self.judge(mode, job, before, clean, status, after, run_folder,
                                      run_elsewhere, given_up)
            finally:
                if run_elsewhere is not None:
                    shutil.rmtree(run_elsewhere, ignore_errors=True)
                if os.path.exists(trace_path):
                    os.unlink(trace_path)
            return job, status, problems, messages

        counts, problems, details = {}, [], []
        if found_unfaulted:
            unfaulted = Job("(no fault)", 0, "", [], None)
            counts[str(unfaulted)] = {"runs": 1, "exit 0": int(self.unfaulted[0] == 0),
                                      "failed": int(self.unfaulted[0] != 0), "problems": 1}
            problems += [(mode_name, unfaulted, self.unfaulted[0], kind, what)
                         for kind, what in found_unfaulted]
            details.append("%s without a fault: status %d: %s" % (
                mode_name, self.unfaulted[0], "; ".join(what for _, what in found_unfaulted)))
        slots = one_shot_workers()
        free = list(range(slots))
        lock = threading.Lock()

        def with_slot(job):
            with lock:
                slot = free.pop()
            try:
                return one(job, slot)
            finally:
                with lock:
                    free.append(slot)

        with concurrent.futures.ThreadPoolExecutor(slots) as pool:
            for job, status, found, messages in pool.map(with_slot, jobs):
                row = counts.setdefault(job.table_row, {"runs": 0, "exit 0": 0, "failed": 0,
                                                        "problems": 0})
                row["runs"] += 1
                row["exit 0" if status == 0 else "failed"] += 1
                if found:
                    row["problems"] += 1
                    problems += [(mode_name, job, status, kind, what) for kind, what in found]
                    again = "TZ=UTC LC_ALL=C.UTF-8 strace -f %s %s" % (
                        " ".join("-e inject=%s:error=%s:when=%d" % fault for fault in job.faults),
                        " ".join(["kestrove-zip"] + mode.args))
                    details.append("%s %s: status %d: %s\n  made again by: %s\n%s" % (
                        mode_name, job, status, "; ".join(what for _, what in found), again,
                        messages.decode(errors="replace")[-600:]))
        OneShot.all_problems += problems
        OneShot.all_runs += len(jobs)
        OneShot.modes_swept += 1
        seconds = time.monotonic() - started
        print("\none-shot %s: %d runs in %.1f s" % (mode_name, len(jobs), seconds))
        for key, row in sorted(counts.items()):
            print("  %-18s runs %4d  exit 0 %4d  failed %4d  problems %d" % (
                key, row["runs"], row["exit 0"], row["failed"], row["problems"]))
        kinds = dict.fromkeys(PROBLEM_KINDS, 0)
        for problem in problems:
            kinds[problem[3]] += 1
        for kind in PROBLEM_KINDS:
            print("  %-46s %d" % (kind, kinds[kind]))
        print("  figures: " + tally(problems))
        if REPORT is not None:
            with open(self.report_path(mode_name), "w") as f:
                json.dump({"mode": mode_name, "runs": len(jobs), "seconds": round(seconds, 1),
                           "rows": counts, "kinds": kinds, "figures": figures(problems)},
                          f, indent=1)
        for mode_name_, job, status, kind, what in problems[:300]:
            print("  problem: %s %s status %d: %s: %s" % (mode_name_, job, status, kind, what))
        if elsewhere is not None:
            shutil.rmtree(elsewhere, ignore_errors=True)
        if details:
            self.fail("\n\n".join(details[:25]) +
                      "\n\n%d run(s) with problems in all" % len(details))

    @staticmethod
    def report_path(mode_name):
        return os.path.join(REPORT, "one-shot-%s.json" % mode_name)


def closing_note(folder):
    """The figures the modes of the one-shot sweep left in folder
    (--report), per mode and per call, and for every mode together:
    the text of the note and whether every class holds 0."""
    reports = []
    for name in sorted(os.listdir(folder)):
        if name.startswith("one-shot-") and name.endswith(".json"):
            with open(os.path.join(folder, name)) as f:
                reports.append(json.load(f))
    lines, totals, calls, runs, seconds = [], {}, {}, 0, 0.0
    swept = {report["mode"] for report in reports}
    missing = [mode for mode in ONE_SHOT_MODES if mode not in swept]
    for report in reports:
        problems = sum(row["problems"] for row in report["rows"].values())
        lines.append("%-18s runs %5d  %6.1f s  problems %d" % (
            report["mode"], report["runs"], report["seconds"], problems))
        for key, row in sorted(report["rows"].items()):
            lines.append("  %-18s runs %4d  exit 0 %4d  failed %4d  problems %d" % (
                key, row["runs"], row["exit 0"], row["failed"], row["problems"]))
            total = calls.setdefault(key, dict.fromkeys(row, 0))
            for column, count in row.items():
                total[column] += count
        for what, count in report["figures"]:
            totals[what] = totals.get(what, 0) + count
            if count:
                lines.append("  %d %s" % (count, what))
        runs += report["runs"]
        seconds += report["seconds"]
    lines.append("")
    lines.append("every mode (%d of %d swept): %d runs, %.1f s of sweeping" % (
        len(reports), len(ONE_SHOT_MODES), runs, seconds))
    for key, row in sorted(calls.items()):
        lines.append("  %-18s runs %5d  exit 0 %5d  failed %5d  problems %d" % (
            key, row["runs"], row["exit 0"], row["failed"], row["problems"]))
    for what in (reports[0]["figures"] if reports else []):
        lines.append("  %d %s" % (totals[what[0]], what[0]))
    if missing:
        lines.append("not swept: " + ", ".join(missing))
    return "\n".join(lines), not any(totals.values())


def strace_can_inject():
    return (shutil.which("strace") is not None and
            subprocess.run(["strace", "-o", "/dev/null", "-e", "inject=getpid:error=EIO:when=1",
                            "true"], capture_output=True).returncode == 0)


def make_archive_of(files):
    """An archive, made by the archiver, of files (name -> bytes), a day
    older than T0."""
    folder = tempfile.mkdtemp(prefix="sweep-make-")
    try:
        for name, data in files.items():
            write(os.path.join(folder, name), data)
            os.utime(os.path.join(folder, name), (T0 - 86400, T0 - 86400))
        result = subprocess.run([sweep_common.ZIP, "-q", "made.zip"] + list(files),
                                cwd=folder,
                                capture_output=True, env=ENV, timeout=60)
        assert result.returncode == 0, result.stdout
        with open(os.path.join(folder, "made.zip"), "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(folder)


ONE_SHOT_MODES = ("create", "update", "delete", "grow", "move", "freshen", "adjust", "fix",
                  "salvage", "copy-out", "split", "split-out", "stdout", "hard-link",
                  "hard-link-delete", "symlink", "elsewhere", "split-elsewhere", "recurse",
                  "store-links", "comment", "names", "symlink-chain", "archive-mode", "pause",
                  "stdout-empty", "stamp", "split-stamp", "pause-stamp", "exclude",
                  "exclude-folder", "exclude-mm", "exclude-recurse", "join")

for _mode in ONE_SHOT_MODES:
    setattr(OneShot, "test_" + _mode.replace("-", "_"),
            lambda self, _m=_mode: self.sweep(_m))
