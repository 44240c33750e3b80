# Fails on purpose: start-up must go on and source kestroveCmds.tcl.
set ::initModulesStarted 1
error "deliberate failure in init_modules.tcl"
set ::initModulesFinished 1
