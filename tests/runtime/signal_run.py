#!/usr/bin/env python3
"""Sends a signal to a wrapped runner while its archiver run is under way,
and judges what the run left.

    signal_run.py --state STATEFILE --workdir DIR --zip KESTROVE-ZIP
                  --signal NAME --when write|place|idle [--old]
                  [--expect-status N] [--attempts N] -- PROGRAM ARGS...

PROGRAM is the test harness with tests/runtime/scripts/signals.test (see
there); "{workdir}" and "{display}" in ARGS stand for DIR and the display
of the shared virtual X server, as in run.py.  DIR gets a folder data/ of
40 files of 1 MiB of random bytes, which the script's
"kestrove::makeZIP -s 64k arc.zip -r data" splits into some 640 parts.
With --old, DIR already holds arc.zip, a split archive of a few of them,
and src.zip, an archive of one, both made by KESTROVE-ZIP; the script's
run is then "kestrove::makeZIP -s 64k src.zip -r data --out arc.zip"
(a split archive cannot be updated in place).

The signal NAME (BUS, TERM, ...) goes to the process (kill(2), as a user
or the system sends it, not to a thread):
  write   once the run has made 20 temporary files: while it writes;
  place   once the parts begin to take their names (a new name arc.z01,
          or a part of the old archive replaced): while the run holds the
          crash signals and renames;
  idle    once the script has written the file "idle": outside a run.
Before it is sent, every thread of the process but the main one must
block the run's nine signals (/proc/PID/task/*/status).

Afterwards: the exit status must be N (default: killed by the signal for a
crash signal and for idle; for an interrupting one 0, the harness's "all
tests passed"; any, when it was sent only after the run had ended, and
met the host's own disposition); no file named zi* may be left in DIR; and arc.zip must be wholly
old (the parts --old made, byte for byte) or wholly new (every part there,
its entries those of data/ with their bytes, as KESTROVE-ZIP reads them
back), or absent when there was none before; a run stopped while it
writes leaves it old.

The parts take their names within milliseconds, and a driver the machine
holds up may send the signal after the run: the run is repeated (at most
--attempts times, default 5) until the signal came while it was under
way, every attempt passing the checks above.
"""

import argparse
import glob
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import read_display, show  # noqa: E402

ARCHIVE = "arc.zip"
DATA_FILES = 40
DATA_SIZE = 1 << 20
OLD_FILES = 4

# The nine signals of a run.
RUN_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT,
               signal.SIGABRT, signal.SIGBUS, signal.SIGILL, signal.SIGSEGV,
               signal.SIGFPE]
RUN_MASK = sum(1 << (s - 1) for s in RUN_SIGNALS)

CRASH_SIGNALS = {signal.SIGABRT, signal.SIGBUS, signal.SIGILL, signal.SIGSEGV,
                 signal.SIGFPE}


def parts(workdir):
    """The files of the archive arc.zip: its parts and itself."""
    return sorted(glob.glob(os.path.join(workdir, "arc.z*")))


def snapshot(workdir):
    """Each file of the archive with its inode and a digest of its bytes."""
    result = {}
    for path in parts(workdir):
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        result[os.path.basename(path)] = (os.stat(path).st_ino, digest)
    return result


def make_data(workdir):
    rng = random.Random(20240611)
    data = os.path.join(workdir, "data")
    os.makedirs(data)
    contents = {}
    for i in range(DATA_FILES):
        name = "data/f%02d.bin" % i
        block = rng.randbytes(DATA_SIZE)
        with open(os.path.join(workdir, name), "wb") as f:
            f.write(block)
        contents[name] = block
    return contents


def thread_masks(pid):
    """{thread id: blocked signal mask} of a process."""
    masks = {}
    for task in glob.glob("/proc/%d/task/*" % pid):
        try:
            with open(os.path.join(task, "status")) as f:
                for line in f:
                    if line.startswith("SigBlk:"):
                        masks[int(os.path.basename(task))] = int(line.split()[1], 16)
        except OSError:
            pass
    return masks


def wait_for(condition, proc, timeout):
    """Polls condition() as fast as it can until it holds; false when the
    process ends or the time is up first."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        if proc.poll() is not None:
            return False
    return False


def check_new_archive(zip_program, workdir, contents, problems):
    """The archive is whole and new: KESTROVE-ZIP joins its parts into one
    file, whose entries are those of data/ with their bytes."""
    merged = os.path.join(workdir, "merged.zip")
    run = subprocess.run([zip_program, "-q", "-s", "0", ARCHIVE, "--out", merged],
                         cwd=workdir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if run.returncode != 0:
        problems.append("the new archive cannot be read whole: %s"
                        % run.stdout.decode("utf-8", "replace").strip())
        return
    with zipfile.ZipFile(merged) as z:
        names = sorted(n for n in z.namelist() if not n.endswith("/"))
        if names != sorted(contents):
            problems.append("the new archive holds %d files, expected %d"
                            % (len(names), len(contents)))
            return
        for name in names:
            if z.read(name) != contents[name]:
                problems.append("the new archive's %s differs from the file" % name)
                return
    os.unlink(merged)


def run_once(args, command, env, workdir, signum, contents):
    """One run of the runner with the signal sent; returns the problems
    found and whether the signal was sent while the run was under way."""
    zip_program = os.path.abspath(args.zip)
    for name in ["*.txt", "src.zip", "merged.zip", "idle", "zi*"]:
        for path in glob.glob(os.path.join(workdir, name)):
            os.unlink(path)
    for path in parts(workdir):
        os.unlink(path)
    if args.old:
        names = sorted(contents)[:OLD_FILES]
        subprocess.run([zip_program, "-q", "-s", "64k", ARCHIVE] + names,
                       cwd=workdir, check=True)
        subprocess.run([zip_program, "-q", "src.zip", names[0]], cwd=workdir, check=True)
    before = snapshot(workdir)
    last = os.path.join(workdir, ARCHIVE)
    first = os.path.join(workdir, "arc.z01")

    def temporaries():
        return glob.glob(os.path.join(workdir, "zi*"))

    def inode(path):
        try:
            return os.stat(path).st_ino
        except FileNotFoundError:
            return None

    def placing():
        """The parts take their names (the first part first)."""
        return inode(first) != (before["arc.z01"][0] if before else None)

    def under_way():
        """The run has not ended: its archive's own name, which the last
        part takes last, is not yet the new archive's."""
        return inode(last) == (before[ARCHIVE][0] if before else None)

    conditions = {
        "write": lambda: len(temporaries()) >= 20,
        "place": placing,
        "idle": lambda: os.path.exists(os.path.join(workdir, "idle")),
    }

    problems = []
    in_run = False
    out_path = os.path.join(workdir, "stdout.txt")
    err_path = os.path.join(workdir, "stderr.txt")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.Popen(command, env=env, cwd=workdir, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, start_new_session=True)
        if wait_for(conditions[args.when], proc, args.timeout):
            masks = thread_masks(proc.pid)
            os.kill(proc.pid, signum)
            # kill(2) has made the signal pending when it returns: if the
            # run has not ended now, it had not when the signal came.
            in_run = args.when != "idle" and under_way()
            print("sent SIG%s %s%s" % (args.signal, args.when,
                                       "" if in_run or args.when == "idle"
                                       else ", after the run had ended"))
            # After the run the process may be ending, its notifier gone.
            others = {tid: m for tid, m in masks.items() if tid != proc.pid}
            if not in_run and args.when != "idle":
                others = {}
            elif not others:
                problems.append("the runner has no thread besides the main one "
                                "(Tcl's notifier should run)")
            for tid, mask in sorted(others.items()):
                if mask & RUN_MASK != RUN_MASK:
                    problems.append("thread %d blocks %#x, not all of the run's "
                                    "signals %#x" % (tid, mask, RUN_MASK))
        else:
            print("the run ended before the moment to send the signal came")
        try:
            status = proc.wait(timeout=args.timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            status = proc.wait()
            problems.append("timed out after %g seconds" % args.timeout)

    report = os.path.join(workdir, "report.txt")
    if os.path.exists(report):
        with open(report, encoding="utf-8", errors="replace") as f:
            show("report", f.read())
    for title, path in (("stdout", out_path), ("stderr", err_path)):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if text:
            show(title, text)

    # A crash signal sent during the run ends the process under its default
    # action, once the run has cleaned up; an interrupting one belongs to
    # the run; outside any run (idle) every one takes its default action.
    # One that came only after the run met whatever the host does with it
    # (a sanitizer's own handler, say): the status is not the run's.
    if args.expect_status is not None:
        expected = {args.expect_status}
    elif args.when == "idle" or (in_run and signum in CRASH_SIGNALS):
        expected = {-signum}
    elif in_run:
        expected = {0}
    else:
        expected = {status}
    if status not in expected:
        problems.append("exit status %d, expected %s"
                        % (status, " or ".join(str(e) for e in sorted(expected))))
    left = sorted(os.path.basename(p) for p in temporaries())
    if left:
        problems.append("%d temporary files left: %s" % (len(left), " ".join(left[:10])))
    if args.when != "idle":
        after = snapshot(workdir)
        if before and after == before:
            print("the archive is wholly old")
        elif args.when == "write" and before and in_run:
            problems.append("a run stopped while it writes must leave the old archive")
        elif after:
            check_new_archive(zip_program, workdir, contents, problems)
            if not problems:
                print("the archive is wholly new (%d files)" % len(after))
        elif before:
            problems.append("the old archive is gone")
        else:
            print("no archive, as before")
    return problems, in_run or args.when == "idle"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--zip", required=True)
    parser.add_argument("--signal", required=True)
    parser.add_argument("--when", choices=["write", "place", "idle"], required=True)
    parser.add_argument("--old", action="store_true")
    parser.add_argument("--expect-status", type=int)
    parser.add_argument("--attempts", type=int, default=5)
    parser.add_argument("--timeout", type=float, default=90)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    signum = getattr(signal, "SIG" + args.signal)

    display = read_display(args.state)
    workdir = os.path.abspath(args.workdir)
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    contents = make_data(workdir) if args.when != "idle" else {}

    def expand(word):
        return word.replace("{workdir}", workdir).replace("{display}", str(display))
    command = [expand(w) for w in command]
    env = dict(os.environ)
    env["DISPLAY"] = env["KESTROVE_TEST_DISPLAY"] = ":%d" % display
    env["KESTROVE_TEST_WORKDIR"] = workdir
    # In a sanitizer build, a crash signal that lands after the run (the
    # host's disposition again) would meet the sanitizer's own report of a
    # deadly signal, which can wait for ever on a lock its exit holds: the
    # process keeps those signals' default action outside a run, as a
    # build without the sanitizer does.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""),
                                                 "handle_segv=0", "handle_sigbus=0"]))
    print("running:", " ".join(command))

    # The parts take their names within milliseconds: a driver that the
    # machine holds up may send the signal only after the run.  Every
    # attempt must pass; another is made until one signal came during the
    # run.
    for attempt in range(1, args.attempts + 1):
        print("---- attempt %d ----" % attempt)
        problems, landed = run_once(args, command, env, workdir, signum, contents)
        for p in problems:
            print("FAILED:", p)
        if problems:
            return 1
        if landed:
            break
    else:
        print("NOTE: in %d attempts no signal came while the run was under way"
              % args.attempts)
    # Some 80 MB of data and archive: kept only for a failure to look at.
    shutil.rmtree(os.path.join(workdir, "data"), ignore_errors=True)
    for path in parts(workdir):
        os.unlink(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
