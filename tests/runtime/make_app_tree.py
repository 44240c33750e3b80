#!/usr/bin/env python3
"""Writes the application folder of the wrapped-application tests.

    make_app_tree.py HARNESS OUTDIR

OUTDIR is emptied and filled with the two start-up scripts of the test
harness (from the folder HARNESS) and an application laid out the way Tcl
applications keep their files, so that the tests see, from inside the
archive, what a real application would:

  lib/mypkg/        a package in the conventional lib/ folder (pkgIndex.tcl,
                    its script, a data file it reads beside itself, and a
                    message catalogue for msgcat)
  vendor/otherpkg/  a package in another folder of the auto_path
  modules/          a Tcl module found after "tcl::tm::path add /modules"
  tcl8/site-tcl/    a Tcl module found without any setup
  data/             files and folders for glob: plain names, an empty
                    folder, names with glob-special characters, and a file
                    large enough to need many reads by fileevent and fcopy
  tmp/              a folder named like the host's /tmp, whose other
                    names stay the host's
"""

import os
import shutil
import sys

# Size of data/big.txt: many times Tcl's 4 KiB channel buffer.
BIG_LINES = 8000


def write(root, name, text):
    path = os.path.join(root, *name.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


FILES = {
    "lib/mypkg/pkgIndex.tcl":
        "package ifneeded mypkg 1.2 [list source [file join $dir mypkg.tcl]]\n",
    "lib/mypkg/mypkg.tcl": """\
# A package that finds its files beside its own script, as packages do.
package require msgcat
namespace eval ::mypkg {
    variable here [file dirname [file normalize [info script]]]
    ::msgcat::mcload [file join $here msgs]
}
proc ::mypkg::greeting {} {
    variable here
    set f [open [file join $here greeting.txt]]
    set text [string trim [read $f]]
    close $f
    return $text
}
proc ::mypkg::here {} {
    return $::mypkg::here
}
package provide mypkg 1.2
""",
    "lib/mypkg/greeting.txt": "hello from mypkg\n",
    "lib/mypkg/msgs/fr.msg":
        "::msgcat::mcset fr Hello Bonjour\n::msgcat::mcset fr Bye {Au revoir}\n",
    "vendor/otherpkg/pkgIndex.tcl":
        "package ifneeded otherpkg 0.9 [list source [file join $dir other.tcl]]\n",
    "vendor/otherpkg/other.tcl":
        "package provide otherpkg 0.9\nnamespace eval ::otherpkg {}\n"
        "proc ::otherpkg::name {} {return otherpkg}\n",
    "modules/appmod-0.3.tm":
        "package provide appmod 0.3\nnamespace eval ::appmod {}\n"
        "proc ::appmod::answer {} {return 42}\n",
    "tcl8/site-tcl/sitemod-1.0.tm":
        "package provide sitemod 1.0\n"
        "namespace eval ::sitemod {variable file [info script]}\n"
        "proc ::sitemod::where {} {return $::sitemod::file}\n",
    "data/a.txt": "alpha\n",
    "data/b.tcl": "set b 2\n",
    "data/sub/c.txt": "gamma\n",
    "data/sub/d.tcl": "set d 4\n",
    "data/br[ack]et/f.txt": "bracketed\n",
    "data/star*dir/g.txt": "starred\n",
    "data/special/[x].txt": "x\n",
    "data/special/{y}.txt": "y\n",
    "data/special/a b.txt": "a b\n",
    "data/special/q?.txt": "q\n",
    "tmp/kestrove-app-note.txt": "note\n",
}


def main():
    harness, out = sys.argv[1:3]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    for script in ("init_modules.tcl", "kestroveCmds.tcl"):
        shutil.copyfile(os.path.join(harness, script), os.path.join(out, script))
    for name, text in FILES.items():
        write(out, name, text)
    os.makedirs(os.path.join(out, "data", "empty"))
    write(out, "data/big.txt",
          "".join("line %05d of the big file\n" % i for i in range(BIG_LINES)))


if __name__ == "__main__":
    main()
