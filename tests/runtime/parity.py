#!/usr/bin/env python3
"""Runs one application with the host's wish and wrapped by the runner, and
compares what each shows.

    parity.py --workdir DIR [--timeout SECONDS] APPDIR WRAPPED

APPDIR is the application's folder as tools/wrap took it: its files, the
probe as init_modules.tcl and a launcher as kestroveCmds.tcl (parity/).
WRAPPED is the executable tools/wrap made from it.  Both runs use one
virtual X server of this test's own (the shared one of the other runtime
tests has their windows coming and going, taking the focus and passing
under the pointer), an empty working folder and an empty home folder
at the same paths in both (tkcon, for one, keeps a history file in the
home folder and shows the working folder's name), and no standard input.  wish runs parity/host.tcl, which sources the two scripts
from APPDIR as the runner does, named like WRAPPED so that "." has the
same class; the runner runs with the host's Tcl and Tk hidden (see
run.py), so that it can only use what its archive holds.

The probe writes a report of each run (widget tree, images, stdout and
stderr); the test passes when both runs exit with status 0 and their
reports are the same.  Both reports and their differences are left in DIR.
Without root the host's Tcl cannot be hidden and the test is skipped
(status 77).
"""

import argparse
import difflib
import os
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402
import xserver  # noqa: E402

HOST_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                           "parity", "host.tcl")

# Differing report lines shown at most.
MAX_DIFF_LINES = 200


def park_pointer(display):
    """Moves the pointer of the X server to the bottom right corner of its
    screen, where no window of the applications maps (without a window
    manager they map at the top left), so that no item highlighted by the
    pointer enters either report.  Done with Xlib through ctypes: the
    host has libX11 for Tk."""
    import ctypes
    import ctypes.util
    name = ctypes.util.find_library("X11")
    if name is None:
        return
    x11 = ctypes.CDLL(name)
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                 ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                 ctypes.c_int, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay((":%d" % display).encode())
    if not connection:
        return
    root = x11.XDefaultRootWindow(connection)
    x11.XWarpPointer(connection, 0, root, 0, 0, 0, 0, xserver.WIDTH - 1, xserver.HEIGHT - 1)
    x11.XCloseDisplay(connection)


def run_once(name, command, workdir, display, timeout):
    """Runs command with an empty home and working folder, at the same paths
    for every run, moved to workdir/name afterwards with the report; returns
    its exit status (None after a timeout), its output and its report."""
    home = os.path.join(workdir, "home")
    cwd = os.path.join(workdir, "cwd")
    keep = os.path.join(workdir, name)
    report = os.path.join(keep, "report.txt")
    for d in (home, cwd, keep):
        os.makedirs(d)
    env = dict(os.environ)
    env.update(DISPLAY=":%d" % display, HOME=home, KESTROVE_PROBE_OUT=report)
    park_pointer(display)
    print("running:", " ".join(command))
    proc = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)
    try:
        out, _ = proc.communicate(timeout=timeout)
        status = proc.returncode
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
        status = None
    for d in (home, cwd):
        os.rename(d, os.path.join(keep, os.path.basename(d)))
    try:
        with open(report, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        text = None
    return status, out.decode("utf-8", "replace"), text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("appdir")
    parser.add_argument("wrapped")
    args = parser.parse_args()

    if os.geteuid() != 0:
        print("SKIPPED: hiding the host's Tcl and Tk needs root "
              "(a private mount namespace); run the tests as root")
        return run.SKIPPED
    wish = shutil.which("wish")
    if wish is None:
        sys.exit("no wish on the PATH: install tk8.6 (tools/setup)")

    workdir = os.path.abspath(args.workdir)
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    appdir = os.path.abspath(args.appdir)
    wrapped = os.path.abspath(args.wrapped)

    state = os.path.join(workdir, "xserver.state")
    if xserver.start(state) != 0:
        return 1
    try:
        display = run.read_display(state)
        runs = {}
        runs["wish"] = run_once(
            "wish", [wish, HOST_SCRIPT, "-name", os.path.basename(wrapped), appdir],
            workdir, display, args.timeout)
        runs["runner"] = run_once(
            "runner", run.hide_host_tcl([wrapped]), workdir, display, args.timeout)
    finally:
        xserver.stop(state)

    problems = []
    for name, (status, out, report) in runs.items():
        if out:
            run.show("%s output" % name, out)
        if status is None:
            problems.append("%s timed out after %g seconds" % (name, args.timeout))
        elif status != 0:
            problems.append("%s exited with status %d" % (name, status))
        elif report is None:
            problems.append("%s wrote no report" % name)
    if not problems:
        expected = runs["wish"][2].splitlines(keepends=True)
        got = runs["runner"][2].splitlines(keepends=True)
        diff = list(difflib.unified_diff(expected, got, "wish", "runner", n=2))
        if diff:
            with open(os.path.join(workdir, "differences.diff"), "w") as f:
                f.writelines(diff)
            run.show("differences (wish, runner)", "".join(diff[:MAX_DIFF_LINES]))
            problems.append("the runner's report differs from wish's in %d lines"
                            % sum(1 for line in diff[2:]
                                  if line[:1] in "+-"))
        else:
            print("same report from wish and the runner: %d lines" % len(got))

    for p in problems:
        print("FAILED:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
