#!/usr/bin/env python3
# layout_test.py --
#
#	Checks the include layers of the whole tree against cmake/layers.txt,
#	the table that says which folder may include which (the build compiles
#	every source with an include view made from the same table).  A file
#	belongs to the longest folder of the table that holds it and may
#	include headers of that folder and of what its line names.  Every
#	C and C++ file of the source tree, templates (*.in) included, and of
#	the build's generated tree, which mirrors the source tree, is read:
#	an include the table does not allow, an include of a header that does
#	not exist, an include that climbs with ".." or starts at "/", and a
#	file in no folder of the table each fail the test.  The table itself
#	fails when an entry does not exist, lies inside another entry of its
#	line, or when folders reach each other round a cycle.
#
#	Usage:
#	  layout_test.py SOURCE_DIR [GENERATED_DIR]
#	      Checks the tree.
#	  layout_test.py --self-test SOURCE_DIR
#	      Checks that the check fails on a copy of the tree with an
#	      include planted in each folder towards each folder it may not
#	      include, and on the other faults above, and holds on the clean
#	      copy.
#	  layout_test.py --probes PROBE_LIST BUILD_COMMAND...
#	      Runs BUILD_COMMAND, which compiles the planted files listed in
#	      PROBE_LIST (lines "file<TAB>header"), and checks that every one
#	      of them failed because its header was not found.
#	Exit status 0 when the layout holds.

import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

TABLE = "cmake/layers.txt"
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]*)[>"]')
SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx")


def is_source(name):
    """Whether a file name is C or C++ code or a template of it."""
    if name.endswith(".in"):
        name = name[:-3]
    return name.endswith(SOURCE_SUFFIXES)


def under(path, entry):
    """Whether a path of the tree is the entry or lies inside it."""
    return path == entry or path.startswith(entry + "/")


def read_table(root):
    """Reads the layer table: {folder: [entries it may include]}, in order."""
    table = {}
    text = (root / TABLE).read_text()
    for number, line in enumerate(text.splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        folder, colon, rest = line.partition(":")
        if not colon or not folder.strip() or folder.strip() in table:
            raise ValueError(f"{TABLE}:{number}: cannot read \"{line}\"")
        table[folder.strip()] = rest.split()
    return table


def folder_of(table, relative):
    """The longest folder of the table that holds a path, or None."""
    holders = [folder for folder in table if relative.startswith(folder + "/")]
    return max(holders, key=len) if holders else None


def may_include(table, folder, header):
    return any(under(header, entry) for entry in [folder] + table[folder])


def table_failures(table, root):
    """Faults of the table itself: missing or nested entries, cycles."""
    failures = []
    for folder, sees in table.items():
        entries = [folder] + sees
        for entry in entries:
            if not (root / entry).exists():
                failures.append(f"{TABLE}: {folder}: {entry} does not exist")
            for other in entries:
                if other != entry and other.startswith(entry + "/"):
                    failures.append(f"{TABLE}: {folder}: {other} lies inside {entry}")
    # Folder A reaches folder B when A may include headers that belong to
    # B: an entry of A's line lies in B and in no longer folder inside B,
    # or B lies inside an entry of A's line.
    def owner(entry):
        holders = [other for other in table if under(entry, other)]
        return max(holders, key=len) if holders else None

    reaches = {folder: [other for other in table if other != folder
                        and any(owner(entry) == other or under(other, entry)
                                for entry in sees)]
               for folder, sees in table.items()}
    state = {}

    def visit(folder, path):
        state[folder] = "open"
        for other in reaches[folder]:
            if state.get(other) == "open":
                cycle = path[path.index(other):] + [other]
                failures.append(f"{TABLE}: the folders reach each other: "
                                + " -> ".join(cycle))
            elif other not in state:
                visit(other, path + [other])
        state[folder] = "done"

    for folder in table:
        if folder not in state:
            visit(folder, [folder])
    return failures


def source_files(root):
    """The code files of a tree, leaving out build trees and hidden folders."""
    found = []
    stack = [root]
    while stack:
        folder = stack.pop()
        if folder != root and (folder / "CMakeCache.txt").exists():
            continue
        for path in sorted(folder.iterdir()):
            if path.name.startswith("."):
                continue
            if path.is_dir() and not path.is_symlink():
                stack.append(path)
            elif path.is_file() and is_source(path.name):
                found.append(path)
    return sorted(found)


def check(root, generated=None):
    """Checks a tree; returns the list of failures and the count of files."""
    try:
        table = read_table(root)
    except (OSError, ValueError) as error:
        return [str(error)], 0
    failures = table_failures(table, root)
    tops = {entry.split("/")[0] for folder, sees in table.items()
            for entry in [folder] + sees}
    files = [(root, path) for path in source_files(root)]
    if generated is not None and generated.is_dir():
        # A generated file outside the table's folders is compiled by
        # nothing: the build refuses such a source.
        files += [(generated, path) for path in source_files(generated)
                  if folder_of(table, path.relative_to(generated).as_posix())]
    for base, path in files:
        relative = path.relative_to(base).as_posix()
        shown = relative if base == root else f"{base.name}/{relative}"
        folder = folder_of(table, relative)
        if folder is None:
            failures.append(f"{shown} lies in no folder of {TABLE}")
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = match.group(2)
            parts = header.split("/")
            if header.startswith("/") or ".." in parts:
                failures.append(f"{shown}:{number}: {header} climbs out of the folder; "
                                f"name headers from the top of the tree")
                continue
            if parts[0] not in tops or len(parts) == 1:
                continue
            if not ((root / header).is_file()
                    or (generated is not None and (generated / header).is_file())):
                failures.append(f"{shown}:{number}: {header} does not exist")
            elif not may_include(table, folder, header):
                failures.append(f"{shown}:{number}: {folder}/ may not include {header}")
    return failures, len(files)


def main_check(root, generated):
    failures, count = check(root, generated)
    for failure in failures:
        print(failure)
    if not failures:
        print(f"layout holds: {count} files, each including only what {TABLE} allows")
    return 1 if failures else 0


def self_test(source):
    """Plants faults into a copy of the tree; each must fail the check."""
    problems = []
    table = read_table(source)
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch) / "tree"
        generated = pathlib.Path(scratch) / "generated"
        generated.mkdir()
        for path in source_files(source):
            target = root / path.relative_to(source)
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(path, target)
        (root / TABLE).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source / TABLE, root / TABLE)
        original_table = (root / TABLE).read_text()

        failures, _ = check(root, generated)
        if failures:
            problems.append("the clean copy fails: " + "; ".join(failures))

        def expect_failure(what, plant, expected):
            """Plants, checks, removes; the check must fail naming expected."""
            undo = plant()
            failures, _ = check(root, generated)
            undo()
            text = "\n".join(failures)
            if not all(piece in text for piece in expected):
                problems.append(f"{what}: not refused as expected; the check said: "
                                f"{text or 'nothing'}")

        def planted_file(path, text):
            def plant():
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text)
                return path.unlink
            return plant

        def planted_table(text):
            def plant():
                (root / TABLE).write_text(text)
                return lambda: (root / TABLE).write_text(original_table)
            return plant

        # An include towards every folder a folder may not include, in the
        # forms a file can take: source, header, template, angle brackets,
        # and a generated source.
        forms = [("zz_planted.cpp", '"{}"', root), ("zz_planted.h", '"{}"', root),
                 ("zz_planted.cpp.in", '"{}"', root), ("zz_planted.cpp", "<{}>", root),
                 ("zz_planted.cpp", '"{}"', generated)]
        pairs = 0
        for folder in table:
            for other in table:
                if other == folder:
                    continue
                headers = [path.relative_to(root).as_posix()
                           for path in sorted((root / other).rglob("*.h"))]
                headers = [header for header in headers
                           if folder_of(table, header) == other
                           and not may_include(table, folder, header)]
                if not headers:
                    continue
                name, quoting, base = forms[pairs % len(forms)]
                pairs += 1
                planted = base / folder / name
                shown = planted.relative_to(base).as_posix()
                expect_failure(f"{shown} including {headers[0]}",
                               planted_file(planted, f"#include {quoting.format(headers[0])}\n"),
                               [shown, f"may not include {headers[0]}"])
        if pairs < len(table):
            problems.append(f"only {pairs} planted includes: too few folders are kept apart")

        first = next(iter(table))
        expect_failure("an include that climbs",
                       planted_file(root / first / "zz_planted.cpp",
                                    '#include "../../runtime/shell_commands.h"\n'),
                       ["climbs out of the folder"])
        expect_failure("an include of a missing header",
                       planted_file(root / first / "zz_planted.cpp",
                                    f'#include "{first}/zz_no_such_header.h"\n'),
                       [f"{first}/zz_no_such_header.h does not exist"])
        expect_failure("a file in no folder",
                       planted_file(root / "zz_nowhere" / "planted.cpp", "int x;\n"),
                       ["zz_nowhere/planted.cpp lies in no folder"])
        # The bottom folder made to include one that includes it.
        above = next(folder for folder in table
                     if any(under(first, entry) for entry in table[folder]))
        expect_failure("a cycle in the table",
                       planted_table(original_table.replace(
                           f"\n{first}:", f"\n{first}: {above}", 1)),
                       ["reach each other"])
        expect_failure("an entry that does not exist",
                       planted_table(original_table + f"\n{first}/zz_nowhere: {first}\n"),
                       [f"{first}/zz_nowhere does not exist"])
        expect_failure("nested entries",
                       planted_table(original_table + f"\nzz_nested: {first} {first}/zz\n"),
                       [f"{first}/zz lies inside {first}"])
    for problem in problems:
        print(problem)
    if not problems:
        print(f"self-test: {pairs} planted includes and 6 other faults refused, "
              f"the clean tree accepted")
    return 1 if problems else 0


def probes(probe_list, command):
    """Builds the planted files; each must fail for want of its header."""
    planted = [line.split("\t") for line in pathlib.Path(probe_list).read_text().splitlines()
               if line]
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, errors="replace")
    lines = run.stdout.splitlines()
    problems = []
    if run.returncode == 0:
        problems.append("the planted files were built: the include views let them through")
    for path, header in planted:
        if not any(line.startswith(path + ":") and "fatal error" in line and header in line
                   for line in lines):
            problems.append(f"{path}: its include of {header} did not fail "
                            f"for want of the header")
    for problem in problems:
        print(problem)
    if problems:
        print(run.stdout[-20000:])
        return 1
    print(f"layout views hold: {len(planted)} planted includes not found")
    return 0


def main(argv):
    if len(argv) >= 2 and argv[0] == "--self-test":
        return self_test(pathlib.Path(argv[1]).resolve())
    if len(argv) >= 3 and argv[0] == "--probes":
        return probes(argv[1], argv[2:])
    if 1 <= len(argv) <= 2 and not argv[0].startswith("-"):
        root = pathlib.Path(argv[0]).resolve()
        generated = pathlib.Path(argv[1]).resolve() if len(argv) == 2 else None
        return main_check(root, generated)
    print("usage: layout_test.py SOURCE_DIR [GENERATED_DIR] | --self-test SOURCE_DIR"
          " | --probes PROBE_LIST BUILD_COMMAND...", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
