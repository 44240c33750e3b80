#!/usr/bin/env python3
"""Checks where tools/wrap writes the executable, what it prints, and the
package index of Tk it puts into the archive.

    check_wrap_output.py RUNNER WRAP ZIP

- OUTPUT a path: the executable is written there, and its path printed;
- OUTPUT an existing folder: the executable is written inside it under
  the application's name (the name of APPDIR, given with a trailing slash
  too), never as a file named "output", and its path printed;
- OUTPUT a folder that holds a folder named like the application: refused,
  nothing written;
- OUTPUT inside APPDIR (run from the application's folder, as
  "tools/wrap . app.bin", and in a folder of it): written, and the archive
  holds neither OUTPUT nor the work folder, also when an earlier output is
  there already; a file of the application at OUTPUT is refused and kept;
- each top-level folder of the application that the host's root has too is
  named in a warning, and no other;
- the archive's tk8.6/pkgIndex.tcl loads the runner's own Tk, at the
  version the Tk script library requires; a Tk library that names no
  version is refused.
"""

import os
import subprocess
import sys
import tempfile
import zipfile


def write(path, text=""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def main():
    runner, wrap_tool, zip_tool = (os.path.abspath(a) for a in sys.argv[1:4])
    problems = []

    def wrap(appdir, output, tk="tk8.6", cwd=None):
        return subprocess.run([wrap_tool, "--runner", runner, "--zip", zip_tool,
                               "--tcl-library", os.path.join(lib, "tcl8.6"),
                               "--tk-library", os.path.join(lib, tk), appdir, output],
                              capture_output=True, text=True, cwd=cwd)

    def expect_written(title, done, path, printed=None):
        printed = path if printed is None else printed
        if done.returncode != 0:
            problems.append("%s: status %d: %s" % (title, done.returncode, done.stderr.strip()))
            return False
        if done.stdout != printed + "\n":
            problems.append("%s: printed %r, expected %r" % (title, done.stdout, printed + "\n"))
        if not os.path.isfile(path) or not os.access(path, os.X_OK):
            problems.append("%s: no executable at %s" % (title, path))
            return False
        with open(runner, "rb") as f, open(path, "rb") as g:
            if not g.read().startswith(f.read()):
                problems.append("%s: %s does not begin with the runner" % (title, path))
        return True

    with tempfile.TemporaryDirectory() as tmp:
        lib = os.path.join(tmp, "lib")
        write(os.path.join(lib, "tcl8.6", "init.tcl"), "# init\n")
        write(os.path.join(lib, "tcl8.6", "tcl8", "msgcat-1.6.1.tm"), "# msgcat\n")
        write(os.path.join(lib, "tk8.6", "tk.tcl"),
              "# tk\npackage require -exact Tk  8.6.99\n")
        write(os.path.join(lib, "tk-unversioned", "tk.tcl"), "# tk\n")
        appdir = os.path.join(tmp, "myapp")
        write(os.path.join(appdir, "init_modules.tcl"))
        write(os.path.join(appdir, "kestroveCmds.tcl"))

        # A path.
        path = os.path.join(tmp, "plain.bin")
        if expect_written("a path", wrap(appdir, path), path):
            try:
                index = zipfile.ZipFile(path).read("tk8.6/pkgIndex.tcl").decode()
            except KeyError:
                index = "(none)"
            expected = "package ifneeded Tk 8.6.99 [list load {} Tk]\n"
            if not index.endswith(expected) or "package forget Tk\n" not in index:
                problems.append("tk8.6/pkgIndex.tcl holds %r, expected it to end with %r"
                                % (index, expected))

        # An existing folder, the application named with a trailing slash.
        folder = os.path.join(tmp, "out")
        os.makedirs(folder)
        written = os.path.join(folder, "myapp")
        expect_written("a folder", wrap(appdir + "/", folder + "/"), written)
        if sorted(os.listdir(folder)) != ["myapp"]:
            problems.append("a folder: it holds %s, expected only myapp"
                            % sorted(os.listdir(folder)))

        # A folder that holds a folder named like the application.
        taken = os.path.join(tmp, "taken")
        os.makedirs(os.path.join(taken, "myapp"))
        done = wrap(appdir, taken)
        expected = "wrap: %s/myapp is a folder; give the path of the executable to write\n" % taken
        if done.returncode == 0 or done.stderr != expected or done.stdout:
            problems.append("a taken name: status %d, %r %r, expected %r"
                            % (done.returncode, done.stdout, done.stderr, expected))
        if os.listdir(taken) != ["myapp"] or os.listdir(os.path.join(taken, "myapp")):
            problems.append("a taken name: something was written into %s" % taken)

        # A Tk library that names no version.
        done = wrap(appdir, os.path.join(tmp, "unversioned"), tk="tk-unversioned")
        if done.returncode == 0 or "cannot find Tk's version" not in done.stderr:
            problems.append("no Tk version: status %d, %r" % (done.returncode, done.stderr))
        if os.path.exists(os.path.join(tmp, "unversioned")):
            problems.append("no Tk version: an output was left")

        # OUTPUT inside the application's folder: at its top, again over the
        # earlier output, and in a folder of it.
        inside = os.path.join(tmp, "inside")
        write(os.path.join(inside, "init_modules.tcl"), "# init\n")
        write(os.path.join(inside, "kestroveCmds.tcl"), "# cmds\n")
        write(os.path.join(inside, "dist", "notes.txt"), "notes\n")
        app_names = ["dist/", "dist/notes.txt", "init_modules.tcl", "kestroveCmds.tcl"]
        for title, output, names in (
                ("inside", "app.bin", app_names),
                ("inside, again", "app.bin", app_names),
                ("inside a folder", "dist/app.bin", sorted(app_names + ["app.bin"]))):
            done = wrap(".", output, cwd=inside)
            path = os.path.join(inside, output)
            if not expect_written(title, done, path, output):
                continue
            held = sorted(n for n in zipfile.ZipFile(path).namelist()
                          if not n.startswith(("tcl8", "tk8.6")))
            if held != names:
                problems.append("%s: the archive holds %s, expected %s" % (title, held, names))
            left = [n for n in os.listdir(os.path.dirname(path)) if n.startswith(".wrap-")]
            if left:
                problems.append("%s: work folders left: %s" % (title, left))
        done = wrap(".", "init_modules.tcl", cwd=inside)
        expected = ("wrap: init_modules.tcl is one of the application's files (in .); "
                    "write the executable to another path\n")
        with open(os.path.join(inside, "init_modules.tcl")) as f:
            kept = f.read() == "# init\n"
        if done.returncode == 0 or done.stderr != expected or not kept:
            problems.append("an application's file as output: status %d, %r, kept %s, expected %r"
                            % (done.returncode, done.stderr, kept, expected))

        # Folders the host's root has too.
        shared = os.path.join(tmp, "shared")
        write(os.path.join(shared, "init_modules.tcl"))
        write(os.path.join(shared, "kestroveCmds.tcl"))
        folders = ["tmp", "etc", "shared-own", ".hidden-own"]
        for folder in folders:
            write(os.path.join(shared, folder, "x.txt"), "x\n")
        done = wrap(shared, os.path.join(tmp, "shared.bin"))
        named = sorted(f for f in folders if "/%s is a folder on this machine too" % f in done.stderr)
        expected = sorted(f for f in folders if os.path.isdir("/" + f))
        if done.returncode != 0 or named != expected or len(done.stderr.splitlines()) != len(expected):
            problems.append("shared folders: status %d, named %s, expected %s: %r"
                            % (done.returncode, named, expected, done.stderr))

    for p in problems:
        print("FAILED:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
