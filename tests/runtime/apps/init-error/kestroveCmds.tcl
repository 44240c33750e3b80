# Writes what init_modules.tcl got done to the file named by the second
# argument, then fails in the way the first argument names ("cmds": an
# error once the main window is up; "break": a break outside any loop),
# or ends the process with status 0.
set f [open [lindex $argv 1] w]
puts -nonewline $f "started=[info exists ::initModulesStarted]\
	finished=[info exists ::initModulesFinished]"
close $f
switch -- [lindex $argv 0] {
    cmds {
	pack [label .l -text "up"]
	update
	error "deliberate failure in kestroveCmds.tcl"
    }
    break {
	break
    }
}
exit 0
