"""The one-shot sweep's tables (see fault_sweep.OneShot): the calls that
fail and their errnos, the positions failed, the sides of a traced run's
calls, the warnings that name what a run leaves, and the kinds of
problem the judge counts."""

import io
import os
import re
import shutil
import subprocess
import tempfile
import zipfile


# The calls that fail, with their errnos: the looks (the stat family, a
# folder's listing, readlink), every open and read, the output's writes,
# flushes, seeks, cuts, reservations, closes, renames and changes of mode,
# and the removals.  Only the calls a run makes are swept: the C library
# makes its stat, lstat and fstat as newfstatat.
ONE_SHOT_CALLS = {
    "stat": ("EIO",), "lstat": ("EIO",), "fstat": ("EIO",), "newfstatat": ("EIO",),
    "statx": ("EIO",), "getdents64": ("EIO",), "readlink": ("EIO",), "readlinkat": ("EIO",),
    "openat": ("EIO",), "read": ("EIO",), "pread64": ("EIO",),
    "write": ("EIO", "ENOSPC"), "pwrite64": ("EIO", "ENOSPC"),
    "copy_file_range": ("EIO", "ENOSPC"), "fallocate": ("EIO", "ENOSPC"),
    "lseek": ("EIO",), "ftruncate": ("EIO",), "fsync": ("EIO",), "close": ("EIO",),
    "rename": ("EIO",), "renameat": ("EIO",), "renameat2": ("EIO",),
    "chmod": ("EIO",), "fchmod": ("EIO",), "fchmodat": ("EIO",),
    "unlink": ("EIO",), "unlinkat": ("EIO",),
}
ONE_SHOT_EDGE = 20
ONE_SHOT_MIDDLE = 20

STDIN_READS = "read(0)"
WRITE_THEN_REMOVAL = "write+unlink"
REMOVALS = ("unlink", "unlinkat")

# An interrupted read is made again, never taken for an end or a
# failure: these calls are also failed with EINTR at (a sample of) their
# reads of an archive (ARCHIVE_PATH: the archive read, its parts, -FF's
# input, the archive written and read back), and the run must end
# exactly as the run without a fault does.
EINTR_CALLS = ("read", "pread64")
ARCHIVE_PATH = re.compile(r"(?:^|/)(?:[^/]*\.(?:zip|z[0-9][0-9])|zi[^/]*)$")

# The side of a failed call, which bounds the code the run may end with.
# No call that fails damages a byte read, so no such run ends with a
# damage code, 2 or 3; and a run whose only fault is on the output ("output":
# a write, an open that creates, a seek, cut, reservation, sync, close,
# rename or change of mode of what the run writes) does not end with the
# read code 11 either.  The other sides: "read" (a look, an open for
# reading, a read, the seeks and closes of what is open for reading),
# "either" (a copy from the archive to the output, a seek or close of a
# file open both ways), "messages" and "removal".
LOOKS = {"stat", "lstat", "fstat", "newfstatat", "statx", "getdents64", "readlink",
         "readlinkat"}
OUTPUT_CALLS = {"ftruncate", "fallocate", "fsync", "fchmod", "rename", "renameat", "renameat2",
                "chmod", "fchmodat"}
OPENS = {"open", "openat", "creat"}
DAMAGE_CODES = (2, 3)
READ_CODE = 11

# The warnings that name a file a run leaves, old or new.
LEFT_AS = re.compile(rb"(?:(?:new|old|temporary) zip file|split) left as: (\S+)|"
                     rb"error deleting (\S+)")
TEMPORARY_LEFT_AS = re.compile(rb"temporary zip file left as: (\S+)")
# An archive written over in place that failed half-way: the name holds
# the new archive, its other hard links what was written.
LINKS_DAMAGED = re.compile(rb"other hard links hold damaged bytes: (\S+)")
# The warning of a name that is not there: never the answer of a call
# that failed.
NOT_MATCHED = b"name not matched"
# A mode the file system refused, and the mode the file kept; -o's time
# that could not be given to the archive.
MODE_KEPT = re.compile(rb"could not set mode [0-7]+, mode ([0-7]+) kept: (\S+)")
TIME_KEPT = re.compile(rb"could not make zip file as old as latest entry \([^)\n]*\): (\S+)")


class Warned:
    """A failure that a warning answers: the run names the file the call
    left as it was and goes on as if that call had been its last word,
    so it ends with 0 and with the files of the run without a fault,
    but for the file the warning names (left, or with the mode it kept,
    or without -o's time).  calls fail with errno_name at each of their
    positions in the run; with succeeded_only, only where the run without
    a fault made the call with success (a removal of a file that is not
    there answers itself).  Every mode of the sweep is held to the row
    wherever it makes the call; each mode of modes must make it."""

    def __init__(self, name, calls, errno_name, succeeded_only, modes):
        self.name = name
        self.calls = calls
        self.errno_name = errno_name
        self.succeeded_only = succeeded_only
        self.modes = modes


# The failures a warning answers, each swept in one file, an automatic
# split and pause mode (each of these with -o and over an older archive
# or set of more parts): the removal of a file the run no longer needs
# (the old archive swapped out, an old part, a temporary file, a file
# moved by -m), a change of mode refused by the file system, -o's time
# refused.  The removals are the rows of ONE_SHOT_CALLS; the refusals
# are further rows.
WARNED_MODES = ("stamp", "split-stamp", "pause-stamp")
WARNED = (
    Warned("removal", REMOVALS, "EIO", True, WARNED_MODES),
    Warned("mode refused", ("chmod", "fchmod", "fchmodat"), "EPERM", False, WARNED_MODES),
    Warned("time refused", ("utimensat", "utime", "utimes"), "EPERM", False, WARNED_MODES),
)

# A name the run leaves out (by -x, or a pattern of -R that does not
# match it) is one it does not use: a look at it that fails ends no run.  Each call on such a name (a look, an open, a
# listing) fails here at every position, with EACCES as a folder that
# may not be read fails it (a listing with EIO), and the run must end as
# the run without a fault.
LEFT_OUT_ERRNOS = {"getdents64": "EIO"}
LEFT_OUT_ERRNO = "EACCES"

# The kinds of problem the judge finds, in the order they are counted.
EXIT_0_UNLIKE = "exit 0 unlike the clean run"
LINK_BROKEN = "link broken"
LEFT_UNNAMED = "left and named by no warning"
WRONG_SIDE = "code from the wrong side"
MODE_LOST = "mode lost"
NOT_DAMAGED = "links called damaged that are not"
TAKEN_FOR_ANSWER = "failed look taken for an answer"
READ_HIDDEN = "failed read hidden by exit 0"
OLD_CHANGED = "old file changed"
NAMED_UNKNOWN = "named but neither old nor new"
BAD_STATUS = "status outside the error table"
WARNED_NONZERO = "failure a warning answers ending non-zero"
STDOUT_CHANGED = "standard output's earlier bytes changed"
EINTR_ENDED = "EINTR taken for an end"
LEFT_OUT_FAILED = "failed look at a name left out ending the run"
PROBLEM_KINDS = (EXIT_0_UNLIKE, LINK_BROKEN, LEFT_UNNAMED, WRONG_SIDE, MODE_LOST, NOT_DAMAGED,
                 TAKEN_FOR_ANSWER, READ_HIDDEN, OLD_CHANGED, NAMED_UNKNOWN, BAD_STATUS,
                 WARNED_NONZERO, STDOUT_CHANGED, EINTR_ENDED, LEFT_OUT_FAILED)


def archive_entries(path_or_bytes):
    """name -> bytes of a one-file archive, by zipfile; None when zipfile
    refuses it."""
    try:
        source = path_or_bytes if isinstance(path_or_bytes, str) else io.BytesIO(path_or_bytes)
        with zipfile.ZipFile(source) as z:
            if z.testzip() is not None:
                return None
            return {n: z.read(n) for n in z.namelist()}
    except (zipfile.BadZipFile, OSError, EOFError, ValueError, NotImplementedError):
        return None
    except Exception:   # zlib errors and the like: a damaged archive
        return None


def other_readers_accept(path, expected):
    """bsdtar extracts expected's bytes and 7-Zip tests every entry."""
    out = tempfile.mkdtemp(prefix="oneshot-x-")
    try:
        if subprocess.run(["bsdtar", "-xf", path, "-C", out], capture_output=True).returncode:
            return False
        for name, data in expected.items():
            target = os.path.join(out, name)
            if name.endswith("/"):
                continue
            if os.path.islink(target):
                continue    # a link stored with -y: zipfile reads its target's name
            if not os.path.isfile(target):
                return False
            with open(target, "rb") as f:
                if f.read() != data:
                    return False
    finally:
        shutil.rmtree(out, ignore_errors=True)
    seven = shutil.which("7zz") or shutil.which("7z") or shutil.which("7za")
    if seven and subprocess.run([seven, "t", path], capture_output=True).returncode:
        return False
    return True


class Job:
    """One faulted run: its row of the tables, the position and errno
    shown for it, the faults (call, errno, position) handed to strace,
    the side of the call that fails first and, for a look or a read the
    run itself makes on its files (see CallSides), the path looked at or
    read.  path: the file the call is made on, where the trace tells it.
    demand: what the judge holds the run to beyond its rules for every
    run: the Warned row whose failure it is (status 0), "eintr" (the end
    of the run without a fault) or None."""

    def __init__(self, row, nth, errno_name, faults, side, own=None, path=None, demand=None):
        self.row = row
        self.nth = nth
        self.errno_name = errno_name
        self.faults = faults
        self.side = side
        self.own = own
        self.path = path
        self.demand = demand

    @property
    def table_row(self):
        """The row of the closing table: the call, and the errno where it
        is not one of the call's row of ONE_SHOT_CALLS."""
        if self.errno_name in ONE_SHOT_CALLS.get(self.row, (self.errno_name,)):
            return self.row
        return "%s %s" % (self.row, self.errno_name)

    def strace_words(self, trace_path=None):
        """strace's words for the run; with trace_path, a failed read is
        traced there together with the seeks that may follow it (see
        seek_read_given_up)."""
        names = sorted({name for name, _, _ in self.faults})
        out = "/dev/null"
        if trace_path is not None and self.row == "read":
            names, out = sorted(set(names) | {"lseek"}), trace_path
        # The kernel filters the calls traced (--seccomp-bpf): the run
        # stops only at the calls named, not at every call it makes.
        words = ["strace", "-f", "-qq", "--seccomp-bpf", "-o", out, "-e",
                 "trace=" + ",".join(names)]
        for name, errno_name, nth in self.faults:
            words += ["-e", "inject=%s:error=%s:when=%d" % (name, errno_name, nth)]
        return words

    def __str__(self):
        if not self.faults:
            return self.row
        text = "%s#%d %s" % (self.row, self.nth, self.errno_name)
        if len(self.faults) > 1:
            text += " (%s)" % ", ".join("%s#%d" % (name, nth) for name, _, nth in self.faults)
        return text


INJECTED_READ = re.compile(r"^(\d+) +read\((\d+), .* = -1 \w+ .*\(INJECTED\)")
SEEK_CALL = re.compile(r"^(\d+) +lseek\((\d+), (-?\d+), (SEEK_\w+)\)")


def seek_read_given_up(trace_path):
    """Whether the failed read of a traced run was the C library's own,
    made inside a seek and given up for a seek: glibc's fseeko reads the
    block that holds the new position, and when that read fails it seeks
    to the position instead (lseek with SEEK_CUR, the next call of the
    thread on that descriptor).  The run asked for no byte of it, and the
    bytes it later reads are read anew; so its failure hides nothing."""
    try:
        with open(trace_path, errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return False
    for at, line in enumerate(lines):
        failed = INJECTED_READ.match(line)
        if not failed:
            continue
        pid, fd = failed.group(1), failed.group(2)
        for later in lines[at + 1:]:
            if not later.startswith(pid + " ") or "(" + fd + "," not in later:
                continue
            seek = SEEK_CALL.match(later)
            return bool(seek and seek.group(2) == fd and seek.group(4) == "SEEK_CUR")
        return False
    return False


def one_shot_positions(count, edge=None, middle=None):
    """The 1-based positions of a call made count times that are failed:
    every one, or the first and last edge of them and middle between
    (ONE_SHOT_EDGE and ONE_SHOT_MIDDLE unless the sweep was told fewer,
    fault_sweep.py --positions)."""
    edge = ONE_SHOT_EDGE if edge is None else edge
    middle = ONE_SHOT_MIDDLE if middle is None else middle
    if count <= 2 * edge + middle:
        return list(range(1, count + 1))
    first = list(range(1, edge + 1))
    last = list(range(count - edge + 1, count + 1))
    span = count - 2 * edge
    between = [edge + 1 + (k * span) // middle for k in range(middle)]
    return sorted(set(first + between + last))


OPEN_CALL = re.compile(r'^(?:open|openat|creat)\((?:[^,"]+, )?"((?:[^"\\]|\\.)*)"'
                       r'(?:, ([A-Z0-9_|]+))?')
# The path of a look (empty for fstat's newfstatat(FD, "", ...)).
LOOK_PATH = re.compile(r'^\w+\((?:(?:AT_FDCWD|-?\d+), )?"((?:[^"\\]|\\.)*)"')
FIRST_NUMBER = re.compile(r"^\w+\((-?\d+)")
# The calls whose first string is a path (of the others, that of the
# descriptor they are given).
PATH_CALLS = LOOKS | set(REMOVALS) | {
    "rename", "renameat", "renameat2", "chmod", "fchmodat", "utimensat", "utime", "utimes",
    "access", "faccessat", "faccessat2"}


def call_result(text):
    """The number a traced call returned, or None."""
    try:
        return int(text.rsplit(" = ", 1)[1].split()[0])
    except (IndexError, ValueError):
        return None


def descriptor_side(flags):
    """The side of a file opened with flags (strace's text)."""
    flags = set((flags or "O_RDONLY").split("|"))
    if flags & {"O_WRONLY", "O_CREAT", "O_TRUNC", "O_TMPFILE"} or "creat" in flags:
        return "output"
    return "either" if "O_RDWR" in flags else "read"


class CallSides:
    """The calls of a trace, followed through the descriptors from their
    opens to their closes: the side of each (see LOOKS), the file it is
    made on (paths: the path of an open, a look, a removal, a change of
    mode or time, or the path its descriptor was opened on; None where
    the trace does not tell), what it returned (results), and whether it
    is a look or a read that the run itself makes on the run's files.

    Those are the looks by path (stat, lstat, readlink; the C library's
    own looks are fstat of a descriptor), the listings and the reads of a
    descriptor opened on one of the run's files (is_run_path: a path
    relative to the run's folder, or in the folders of the inputs and of
    -b), and every read of standard input.  A failure of any of them is
    one the run must report: it ends no such run with status 0."""

    def __init__(self, calls, to_stdout, is_run_path):
        self.sides, self.own, self.paths, self.results = {}, {}, {}, {}
        descriptors = {0: ("read", "standard input"),
                       1: ("output" if to_stdout else "messages", None),
                       2: ("messages", None)}
        opened_on = {}
        for name, nth, text in calls:
            number = FIRST_NUMBER.match(text)
            fd = int(number.group(1)) if number else None
            held = descriptors.get(fd, ("either", None))
            opened, own = None, None
            if name in OPENS:
                match = OPEN_CALL.match(text)
                named = match.group(1) if match else None
            else:
                match = LOOK_PATH.match(text) if name in PATH_CALLS else None
                named = match.group(1) if match and match.group(1) else opened_on.get(fd)
            self.paths[(name, nth)] = os.path.normpath(named) if named else None
            if name in ("read", "pread64", "getdents64"):
                side, own = "read", held[1]
            elif name in LOOKS:
                side = "read"
                path = LOOK_PATH.match(text)
                if path and path.group(1) and is_run_path(path.group(1)):
                    own = path.group(1)
            elif name in ("write", "pwrite64"):
                side = "messages" if held[0] == "messages" else "output"
            elif name in OUTPUT_CALLS:
                side = "output"
            elif name in ("lseek", "close"):
                side = held[0]
            elif name in OPENS:
                match = OPEN_CALL.match(text)
                side = descriptor_side("creat" if name == "creat" else
                                       match.group(2) if match else None)
                path = match.group(1) if match else ""
                opened = (side, path if is_run_path(path) else None)
            elif name in REMOVALS:
                side = "removal"
            else:
                side = "either"
            self.sides[(name, nth)] = side
            self.own[(name, nth)] = own
            result = call_result(text)
            self.results[(name, nth)] = result
            if opened is not None and result is not None and result >= 0:
                descriptors[result] = opened
                opened_on[result] = path
            elif name == "close" and fd is not None and fd > 2:
                descriptors.pop(fd, None)
                opened_on.pop(fd, None)


def resolve(files, name):
    """The plain file that name leads to through the symbolic links among
    files (or name itself)."""
    for _ in range(16):
        data = files.get(name)
        if not isinstance(data, tuple):
            return name
        name = os.path.normpath(os.path.join(os.path.dirname(name), data[1]))
    return name


def figures(problems):
    """The closing figures of a list of (mode, job, status, kind, text):
    (what is counted, how many), in the order of the closing note."""
    runs = {}
    for mode, job, status, kind, _ in problems:
        runs.setdefault((mode, str(job)), (status, set()))[1].add(kind)

    def runs_with(*kinds):
        return sum(1 for _, found in runs.values() if found & set(kinds))

    return [
        ("run(s) with status 0 and a file left out, a link broken or a comment lost",
         sum(1 for status, kinds in runs.values()
             if status == 0 and kinds & {EXIT_0_UNLIKE, LINK_BROKEN})),
        ("file(s) left that no warning names", sum(1 for p in problems if p[3] == LEFT_UNNAMED)),
        ("code(s) from the wrong side", sum(1 for p in problems if p[3] == WRONG_SIDE)),
        ("mode(s) lost", sum(1 for p in problems if p[3] == MODE_LOST)),
        ("failed look(s) or read(s) taken for an answer",
         runs_with(TAKEN_FOR_ANSWER, READ_HIDDEN)),
        ("failure(s) a warning answers ending non-zero", runs_with(WARNED_NONZERO)),
        ("run(s) that changed standard output's earlier bytes", runs_with(STDOUT_CHANGED)),
        ("EINTR(s) taken for an end", runs_with(EINTR_ENDED)),
        ("failed look(s) at a name left out ending the run", runs_with(LEFT_OUT_FAILED)),
        ("run(s) that changed or lost an old file no warning names", runs_with(OLD_CHANGED)),
        ("file(s) named as left that are neither old nor new",
         sum(1 for p in problems if p[3] == NAMED_UNKNOWN)),
        ("link(s) called damaged that are not", sum(1 for p in problems if p[3] == NOT_DAMAGED)),
        ("status(es) outside the error table", runs_with(BAD_STATUS)),
    ]


def tally(problems):
    """The closing figures of a list of (mode, job, status, kind, text), as
    one line."""
    return "; ".join("%d %s" % (count, what) for what, count in figures(problems))
