#!/usr/bin/env python3
"""Checks that the runner carries Tcl and Tk inside its executable.

    check_static.py RUNNER

The runner's shared-library needs (as ldd lists them) must name no Tcl and
no Tk library, and must name the X11 library that Tk draws with: a wrapped
application needs the system's X11 and font libraries, never an installed
Tcl or Tk.  The runner must hold the Tcl and Tk C functions it calls.
"""

import re
import subprocess
import sys


def main():
    runner = sys.argv[1]
    problems = []
    listed = subprocess.run(["ldd", runner], capture_output=True, text=True)
    if listed.returncode != 0:
        problems.append("ldd failed: %s" % listed.stderr.strip())
    libraries = [line.split()[0] for line in listed.stdout.splitlines() if line.strip()]
    for lib in libraries:
        if re.match(r"lib(tcl|tk)[0-9.]*\.so", lib):
            problems.append("needs the shared library %s" % lib)
    if not any(lib.startswith("libX11.so") for lib in libraries):
        problems.append("needs no libX11 (is Tk linked at all?)")
    symbols = subprocess.run(["nm", "--defined-only", runner],
                             capture_output=True, text=True).stdout
    for function in ("Tcl_CreateInterp", "Tk_Init", "inflate"):
        if not re.search(r" T %s$" % function, symbols, re.M):
            problems.append("does not define %s" % function)
    print("shared libraries:", " ".join(libraries))
    for p in problems:
        print("FAILED:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
