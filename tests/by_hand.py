#!/usr/bin/env python3
"""Runs each GoogleTest program as a developer runs it to debug.

  by_hand.py PROGRAM...

Each program runs whole, once, in an empty folder of its own, with an
empty environment: what it needs (the time zone, the archive password,
its fixtures) it must set or make itself.  Exits 1 when any program fails.
"""

import concurrent.futures
import os
import subprocess
import sys
import tempfile


def run_one(program):
    """Runs program whole in an empty folder; returns its status and
    output."""
    with tempfile.TemporaryDirectory() as folder:
        result = subprocess.run([program], cwd=folder, env={}, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return result.returncode, result.stdout


def main():
    failed = []
    # The programs are independent: a few at a time, so that the slowest
    # (the allocation loops of a sanitizer build) sets the time, not
    # their sum.
    workers = max(1, min(4, os.cpu_count() or 1))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for program, (status, output) in zip(sys.argv[1:],
                                             pool.map(run_one, sys.argv[1:])):
            if status != 0:
                failed.append(program)
                tail = output.decode(errors="replace").splitlines()[-40:]
                print("\n".join(["==== %s: status %d" % (program, status)] + tail))
            else:
                print("ok   %s" % program)
    if failed:
        sys.exit("failed by hand: " + " ".join(failed))


if __name__ == "__main__":
    main()
