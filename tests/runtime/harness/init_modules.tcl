# First start-up script of the runtime test harness.  It only leaves a
# mark, so that the tests can see that it ran before kestroveCmds.tcl.

set ::kestroveHarness(initModulesSourced) 1
