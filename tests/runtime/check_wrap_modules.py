#!/usr/bin/env python3
"""Checks where tools/wrap puts Tcl's modules, for both layouts of an
installed Tcl, and what it does with an application's own modules.

    check_wrap_modules.py RUNNER WRAP ZIP

Tcl's module search starts from the parent of the archive's library
(/tcl8.6), so Tcl's own modules belong under tcl8/8.N/ in the archive:

- Debian keeps them in a folder tcl8 inside the script library: they move
  to tcl8/8.6/ and leave tcl8.6/ without that folder;
- Tcl's own install keeps them in tcl8/8.N folders beside the library:
  each keeps its folder;
- an application may bring modules under tcl8/site-tcl (kept beside
  Tcl's), but a file that collides with one of Tcl's is refused.
"""

import os
import subprocess
import sys
import tempfile
import zipfile

# The archiver tools/wrap writes with.
ZIP = None


def write(path, text=""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def library(root, modules):
    """A minimal Tcl and Tk script library under root; modules maps a path
    relative to root to the module's text."""
    write(os.path.join(root, "tcl8.6", "init.tcl"), "# init\n")
    write(os.path.join(root, "tk8.6", "tk.tcl"), "package require -exact Tk 8.6.13\n")
    for name, text in modules.items():
        write(os.path.join(root, name), text)
    return os.path.join(root, "tcl8.6"), os.path.join(root, "tk8.6")


def app(root, extra=()):
    write(os.path.join(root, "init_modules.tcl"))
    write(os.path.join(root, "kestroveCmds.tcl"))
    for name in extra:
        write(os.path.join(root, name), "package provide x 1\n")
    return root


def wrap(runner, wrap_tool, tcl, tk, appdir, output):
    return subprocess.run([wrap_tool, "--runner", runner, "--zip", ZIP,
                           "--tcl-library", tcl, "--tk-library", tk, appdir, output],
                          capture_output=True, text=True)


def main():
    global ZIP
    runner, wrap_tool, ZIP = sys.argv[1:4]
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        cases = [
            ("debian layout",
             {"tcl8.6/tcl8/msgcat-1.6.1.tm": "m", "tcl8.6/tcl8/platform/shell-1.1.4.tm": "s"},
             [],
             {"tcl8/", "tcl8/8.6/", "tcl8/8.6/msgcat-1.6.1.tm", "tcl8/8.6/platform/",
              "tcl8/8.6/platform/shell-1.1.4.tm"},
             {"tcl8.6/tcl8/", "tcl8.6/tcl8/msgcat-1.6.1.tm"}),
            ("tcl's own layout",
             {"tcl8/8.4/platform-1.0.19.tm": "p", "tcl8/8.5/msgcat-1.6.1.tm": "m",
              "tcl8/8.6/http-2.9.8.tm": "h", "tcl8/site-tcl/other-1.0.tm": "o"},
             [],
             {"tcl8/", "tcl8/8.4/platform-1.0.19.tm", "tcl8/8.5/msgcat-1.6.1.tm",
              "tcl8/8.6/http-2.9.8.tm"},
             {"tcl8/site-tcl/other-1.0.tm"}),
            ("application modules beside Tcl's",
             {"tcl8.6/tcl8/msgcat-1.6.1.tm": "m"},
             ["tcl8/site-tcl/mine-1.0.tm", "tcl8/8.6/own-2.0.tm"],
             {"tcl8/", "tcl8/8.6/", "tcl8/8.6/msgcat-1.6.1.tm", "tcl8/site-tcl/",
              "tcl8/site-tcl/mine-1.0.tm", "tcl8/8.6/own-2.0.tm"},
             set()),
        ]
        for n, (title, modules, extra, present, absent) in enumerate(cases):
            tcl, tk = library(os.path.join(tmp, "lib%d" % n), modules)
            appdir = app(os.path.join(tmp, "app%d" % n), extra)
            output = os.path.join(tmp, "out%d" % n)
            done = wrap(runner, wrap_tool, tcl, tk, appdir, output)
            if done.returncode != 0:
                problems.append("%s: wrap failed: %s" % (title, done.stderr.strip()))
                continue
            names = zipfile.ZipFile(output).namelist()
            if len(names) != len(set(names)):
                problems.append("%s: a name appears twice" % title)
            for name in sorted(present - set(names)):
                problems.append("%s: no %s" % (title, name))
            for name in sorted(absent & set(names)):
                problems.append("%s: %s should not be in the archive" % (title, name))

        # An application file in the place of one of Tcl's modules.
        tcl, tk = library(os.path.join(tmp, "libc"), {"tcl8.6/tcl8/msgcat-1.6.1.tm": "m"})
        appdir = app(os.path.join(tmp, "appc"), ["tcl8/8.6/msgcat-1.6.1.tm"])
        done = wrap(runner, wrap_tool, tcl, tk, appdir, os.path.join(tmp, "outc"))
        expected = "wrap: tcl8/8.6/msgcat-1.6.1.tm is in the archive twice"
        if done.returncode == 0 or not done.stderr.startswith(expected):
            problems.append("collision: status %d, %r" % (done.returncode, done.stderr))
        if os.path.exists(os.path.join(tmp, "outc")):
            problems.append("collision: an output was left")

    for p in problems:
        print("FAILED:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
