# Second start-up script of the tkcon parity application: runs the
# application's main script as wish runs the script named on its command
# line (argv0 names it, it runs at the global level), then records the
# application as its start-up left it.
set argv0 [file join [file dirname [info script]] tkcon.tcl]
source $argv0
::kestroveProbe::Snapshot "after start-up"
::kestroveProbe::Finish
