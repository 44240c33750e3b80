#!/usr/bin/env python3
"""Writes the folder of a parity application (see parity.py).

    make_parity_app.py OUTDIR LAUNCHER SOURCE=TARGET...

OUTDIR is emptied and filled with parity/probe.tcl as init_modules.tcl,
LAUNCHER as kestroveCmds.tcl, and each SOURCE (a file or a folder, links
followed) copied to OUTDIR/TARGET; a folder copied to "." puts its contents
at OUTDIR's top level, beside the two start-up scripts.
"""

import os
import shutil
import sys

PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "parity", "probe.tcl")


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    outdir, launcher = sys.argv[1], sys.argv[2]
    shutil.rmtree(outdir, ignore_errors=True)
    os.makedirs(outdir)
    for pair in sys.argv[3:]:
        source, _, target = pair.partition("=")
        if not target:
            sys.exit("make_parity_app.py: %r is not SOURCE=TARGET" % pair)
        dest = os.path.normpath(os.path.join(outdir, target))
        if os.path.isdir(source):
            shutil.copytree(source, dest, dirs_exist_ok=True)
        else:
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            shutil.copyfile(source, dest)
    for name in ("init_modules.tcl", "kestroveCmds.tcl"):
        if os.path.exists(os.path.join(outdir, name)):
            sys.exit("make_parity_app.py: the application has its own %s" % name)
    shutil.copyfile(PROBE, os.path.join(outdir, "init_modules.tcl"))
    shutil.copyfile(launcher, os.path.join(outdir, "kestroveCmds.tcl"))


if __name__ == "__main__":
    main()
