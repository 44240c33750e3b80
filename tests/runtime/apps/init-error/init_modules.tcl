# Fails on purpose when the first argument is "init": start-up must then
# report the error and go on with kestroveCmds.tcl and the event loop.
set ::initModulesStarted 1
if {[lindex $argv 0] eq "init"} {
    error "deliberate failure in init_modules.tcl"
}
set ::initModulesFinished 1
