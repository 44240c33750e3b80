# Second start-up script of the BWidget demo parity application: puts the
# BWidget library under lib/ beside it first in the package search (before
# any copy the host has), runs the demo's main script as wish runs the
# script named on its command line (argv0 names it, it runs at the global
# level), then records the demo as its start-up left it.
set auto_path [linsert $auto_path 0 [file join [file dirname [info script]] lib]]
set argv0 [file join [file dirname [info script]] demo.tcl]
source $argv0
::kestroveProbe::Snapshot "after start-up"
::kestroveProbe::Finish
