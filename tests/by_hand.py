#!/usr/bin/env python3
"""Runs each GoogleTest program as a developer runs it to debug.

  by_hand.py PROGRAM...

Each program runs whole, once, in an empty folder of its own, with an
empty environment: what it needs (the time zone, the archive password,
its fixtures) it must set or make itself.  Exits 1 when any program fails.
"""

import subprocess
import sys
import tempfile


def main():
    failed = []
    for program in sys.argv[1:]:
        with tempfile.TemporaryDirectory() as folder:
            result = subprocess.run([program], cwd=folder, env={}, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            failed.append(program)
            tail = result.stdout.decode(errors="replace").splitlines()[-40:]
            print("\n".join(["==== %s: status %d" % (program, result.returncode)] + tail))
        else:
            print("ok   %s" % program)
    if failed:
        sys.exit("failed by hand: " + " ".join(failed))


if __name__ == "__main__":
    main()
