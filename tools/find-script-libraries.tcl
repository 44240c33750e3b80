# Prints the directories of Tcl's and Tk's script libraries as a CMake list.
# Tcl reports its own; Tk's library search looks beside Tcl's, so that is
# where an installation keeps it.
set tcl [file normalize [info library]]
set tk [file join [file dirname $tcl] tk[info tclversion]]
foreach {dir file} [list $tcl init.tcl $tk tk.tcl] {
    if {![file exists [file join $dir $file]]} {
        puts stderr "no $file in $dir"
        exit 1
    }
}
puts "$tcl;$tk"
