# Writes what init_modules.tcl got done to the file named by the first
# argument, then ends the process.
set f [open [lindex $argv 0] w]
puts -nonewline $f "started=[info exists ::initModulesStarted]\
	finished=[info exists ::initModulesFinished]"
close $f
exit 0
