# Destroying the main window ends the event loop, and with it the process
# (status 0).  The marker shows that this script did run.
set f [open [lindex $argv 0] w]
puts -nonewline $f destroying
close $f
destroy .
