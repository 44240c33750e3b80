#!/usr/bin/env python3
"""Checks that the runner carries Tcl, Tk and the C++ runtime inside its
executable.

    check_static.py [--shared-cxx-runtime] RUNNER ?WRAPPED ...?

The runner's shared-library needs (as ldd lists them) must name no Tcl and
no Tk library, no libstdc++ and no libgcc_s, and must name the X11 library
that Tk draws with: a wrapped application needs the system's C, X11 and
font libraries, never an installed Tcl, Tk or C++ runtime.  The runner must
hold the Tcl and Tk C functions it calls.  A WRAPPED application (the
runner with its archive) must need what the runner needs.
--shared-cxx-runtime (sanitizer builds) allows the C++ runtime's shared
libraries.
"""

import re
import subprocess
import sys


def needs(program, shared_cxx, problems):
    """The shared libraries ldd lists for program; what is wrong with them
    goes to problems."""
    listed = subprocess.run(["ldd", program], capture_output=True, text=True)
    if listed.returncode != 0:
        problems.append("%s: ldd failed: %s" % (program, listed.stderr.strip()))
    libraries = [line.split()[0] for line in listed.stdout.splitlines() if line.strip()]
    for lib in libraries:
        if re.match(r"lib(tcl|tk)[0-9.]*\.so", lib):
            problems.append("%s needs the shared library %s" % (program, lib))
        if not shared_cxx and re.match(r"lib(stdc\+\+|gcc_s)\.so", lib):
            problems.append("%s needs the shared C++ runtime library %s" % (program, lib))
    if not any(lib.startswith("libX11.so") for lib in libraries):
        problems.append("%s needs no libX11 (is Tk linked at all?)" % program)
    print("%s: shared libraries: %s" % (program, " ".join(libraries)))
    return libraries


def main():
    args = sys.argv[1:]
    shared_cxx = args[:1] == ["--shared-cxx-runtime"]
    if shared_cxx:
        args = args[1:]
    runner, wrapped = args[0], args[1:]
    problems = []
    libraries = needs(runner, shared_cxx, problems)
    for program in wrapped:
        if sorted(needs(program, shared_cxx, problems)) != sorted(libraries):
            problems.append("%s needs other libraries than the runner" % program)
    symbols = subprocess.run(["nm", "--defined-only", runner],
                             capture_output=True, text=True).stdout
    for function in ("Tcl_CreateInterp", "Tk_Init", "inflate"):
        if not re.search(r" T %s$" % function, symbols, re.M):
            problems.append("does not define %s" % function)
    for p in problems:
        print("FAILED:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
