#!/usr/bin/env python3
"""Runs one wrapped runner for a runtime test and judges the outcome.

    run.py --state STATEFILE --workdir DIR [options] -- PROGRAM ARGS...

The runner's scripts write to the Tk console, not to our pipes, so a test
reports through files in DIR (emptied first) and through its exit status.
In PROGRAM and ARGS, "{workdir}" stands for DIR and "{display}" for the
number of the shared virtual X server named in STATEFILE.

Options:
  --report NAME       the file NAME in DIR is the test's report (a tcltest
                      log); it is printed, and it must exist
  --expect-status N   the exit status the runner must give (default 0)
  --expect-stdout T   the exact text the runner must print on its stdout
  --expect-stderr T   the exact text the runner must print on its stderr
  --expect-stderr-file PATH
                      the same, with the text read from the file PATH
  --expect-file NAME=TEXT
                      the file NAME in DIR must hold exactly TEXT
  --no-display        run with DISPLAY unset
  --hide-host-tcl     run in a private mount namespace in which the host's
                      Tcl and Tk are gone: their script libraries and
                      package folders are empty and their shared libraries
                      empty files (needs root; without it the test is
                      skipped with status 77)
  --timeout SECONDS   stop the runner after this long (default 60)

The runner gets DISPLAY (unless --no-display), KESTROVE_TEST_DISPLAY (":N",
always), KESTROVE_TEST_WORKDIR (DIR) and, with --hide-host-tcl,
KESTROVE_TEST_HOST_TCL_HIDDEN=1 in its environment.
"""

import argparse
import glob
import os
import shutil
import signal
import subprocess
import sys


def read_display(statefile):
    try:
        with open(statefile) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        sys.exit("no virtual X server: %s is missing or empty "
                 "(did the fixture runtime.xserver.start run?)" % statefile)


# What --hide-host-tcl hides: the folders of an installed Tcl and Tk (script
# libraries, modules, package indexes) and their shared libraries.
HOST_TCL_FOLDERS = ["/usr/share/tcltk", "/usr/lib/tcltk", "/usr/local/lib/tcltk",
                    "/usr/local/share/tcltk"]
HOST_TCL_LIBRARIES = ["/usr/lib/*/libtcl8*.so*", "/usr/lib/*/libtk8*.so*",
                      "/usr/lib/libtcl8*.so*", "/usr/lib/libtk8*.so*"]

# The status CTest reads as "skipped" (SKIP_RETURN_CODE).
SKIPPED = 77


def hide_host_tcl(command):
    """Returns command wrapped so that it runs in a private mount namespace
    with the host's Tcl and Tk hidden: an empty file system over each of
    their folders, /dev/null over each of their shared libraries."""
    folders = [d for d in HOST_TCL_FOLDERS if os.path.isdir(d)]
    libraries = sorted({os.path.realpath(p) for pattern in HOST_TCL_LIBRARIES
                        for p in glob.glob(pattern)})
    script = ["set -e"]
    script += ["mount -t tmpfs none '%s'" % d for d in folders]
    script += ["mount --bind /dev/null '%s'" % f for f in libraries]
    script.append('exec "$@"')
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            "\n".join(script), "sh"] + command


def show(title, text):
    print("---- %s ----" % title)
    print(text, end="" if text.endswith("\n") or not text else "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--report")
    parser.add_argument("--expect-status", type=int, default=0)
    parser.add_argument("--expect-stdout")
    parser.add_argument("--expect-stderr")
    parser.add_argument("--expect-stderr-file")
    parser.add_argument("--expect-file", action="append", default=[])
    parser.add_argument("--no-display", action="store_true")
    parser.add_argument("--hide-host-tcl", action="store_true")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program to run")

    if args.expect_stderr_file is not None:
        with open(args.expect_stderr_file, encoding="utf-8") as f:
            args.expect_stderr = f.read()

    display = read_display(args.state)
    workdir = os.path.abspath(args.workdir)
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)

    def expand(word):
        return word.replace("{workdir}", workdir).replace("{display}", str(display))
    command = [expand(w) for w in command]

    env = dict(os.environ)
    env["KESTROVE_TEST_DISPLAY"] = ":%d" % display
    env["KESTROVE_TEST_WORKDIR"] = workdir
    if args.no_display:
        env.pop("DISPLAY", None)
    else:
        env["DISPLAY"] = ":%d" % display
    if args.hide_host_tcl:
        if os.geteuid() != 0:
            print("SKIPPED: hiding the host's Tcl and Tk needs root "
                  "(a private mount namespace); run the tests as root")
            return SKIPPED
        command = hide_host_tcl(command)
        env["KESTROVE_TEST_HOST_TCL_HIDDEN"] = "1"

    print("running:", " ".join(command))
    proc = subprocess.Popen(command, env=env, cwd=workdir,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=args.timeout)
        status = proc.returncode
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        status = None
    out = out.decode("utf-8", "replace")
    err = err.decode("utf-8", "replace")

    problems = []
    if args.report:
        path = os.path.join(workdir, args.report)
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                show("report", f.read())
        except OSError:
            problems.append("no report written to %s" % path)
    if out:
        show("stdout", out)
    if err:
        show("stderr", err)

    if status is None:
        problems.append("timed out after %g seconds" % args.timeout)
    elif status != args.expect_status:
        problems.append("exit status %d, expected %d" % (status, args.expect_status))
    if args.expect_stdout is not None and out != args.expect_stdout:
        problems.append("stdout %r, expected %r" % (out, args.expect_stdout))
    if args.expect_stderr is not None and err != args.expect_stderr:
        problems.append("stderr %r, expected %r" % (err, args.expect_stderr))
    for expectation in args.expect_file:
        name, _, text = expectation.partition("=")
        path = os.path.join(workdir, name)
        try:
            with open(path, encoding="utf-8") as f:
                got = f.read()
        except OSError:
            problems.append("no file %s" % path)
            continue
        if got != text:
            problems.append("%s holds %r, expected %r" % (name, got, text))

    for p in problems:
        print("FAILED:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
