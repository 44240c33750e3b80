# Runs a parity application's folder with the host's wish the way the
# runner runs it from its archive:
#
#     wish host.tcl APPDIR
#
# sources APPDIR/init_modules.tcl and then APPDIR/kestroveCmds.tcl with no
# arguments left in argv, so that an error in either ends wish with its own
# "Error in startup script" and status 1.

set appdir [file normalize [lindex $argv 0]]
set argv {}
set argc 0
source [file join $appdir init_modules.tcl]
source [file join $appdir kestroveCmds.tcl]
