# Writes what init_modules.tcl got done to the file named by the second
# argument.  With the first argument "none" it then ends the process with
# status 0.  Otherwise it leaves the event loop to end the process with
# status 4, after failing in the way the argument names ("cmds": an error
# once the main window is up; "break": a break outside any loop; "init":
# no failure here, init_modules.tcl failed).
set f [open [lindex $argv 1] w]
puts -nonewline $f "started=[info exists ::initModulesStarted]\
	finished=[info exists ::initModulesFinished]"
close $f
switch -- [lindex $argv 0] {
    none {
	exit 0
    }
    cmds {
	pack [label .l -text "up"]
	update
	after idle {exit 4}
	error "deliberate failure in kestroveCmds.tcl"
    }
    break {
	after idle {exit 4}
	break
    }
}
after idle {exit 4}
