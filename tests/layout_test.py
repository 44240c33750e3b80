#!/usr/bin/env python3
# layout_test.py --
#
#	Checks that the archiver's includes point only down its folder order:
#	a file in archiver/<folder>/ may include headers of its own folder and
#	of the folders beneath it, never of a folder above.  The few includes
#	that still point up are listed in KNOWN_UPWARD; a new one fails the
#	test, and so does a listed one that is gone (so the list only shrinks).
#
#	Usage: layout_test.py SOURCE_DIR.  Exit status 0 when the layout holds.

import pathlib
import re
import sys

# The archiver's folders, from the bottom up.
ORDER = ["base", "os", "io", "files", "format", "crypt", "compress", "command", "driver"]

# Includes that still point up: (including file, included header).  A new
# one fails the test; the list may only shrink.
KNOWN_UPWARD = set()

INCLUDE = re.compile(r'^\s*#\s*include\s+"(archiver/([^/"]+)/[^"]+)"')


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    rank = {name: i for i, name in enumerate(ORDER)}
    failures = []
    found_upward = set()
    folders = sorted(p.name for p in (root / "archiver").iterdir() if p.is_dir())
    for name in folders:
        if name not in rank:
            failures.append(f"archiver/{name}/ has no place in the folder order")
    for path in sorted((root / "archiver").rglob("*")):
        if path.suffix not in (".h", ".cpp", ".in") or not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        folder = relative.split("/")[1]
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header, target = match.group(1), match.group(2)
            if not (root / header).is_file():
                failures.append(f"{relative}:{number}: {header} does not exist")
                continue
            if target not in rank or folder not in rank:
                continue
            if rank[target] > rank[folder]:
                if (relative, header) in KNOWN_UPWARD:
                    found_upward.add((relative, header))
                else:
                    failures.append(f"{relative}:{number}: {folder}/ includes {header}, "
                                    f"which is above it")
    for relative, header in sorted(KNOWN_UPWARD - found_upward):
        failures.append(f"{relative} no longer includes {header}: drop it from KNOWN_UPWARD")
    for failure in failures:
        print(failure)
    if not failures:
        print("layout holds: " + " < ".join(ORDER))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
