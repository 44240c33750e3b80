# Second start-up script of the runtime test harness:
#
#     kestrove-test SCRIPT REPORT ?ARG ...?
#
# sources the tcltest file SCRIPT with tcltest writing to the file REPORT
# (the runner's standard channels are the Tk console's, which nobody
# reads), then ends the process: status 0 when no test failed, 1 when one
# did, 2 when SCRIPT could not be run to its end (or was not named).  ARG words are left in
# argv for the tests to look at.  The tests run while start-up is still
# sourcing this file, so they see the interpreter as start-up left it.

namespace eval ::kestroveHarness {
    variable failed 0
    variable cleanedUp 0
}

# ::kestroveHarness::Run --
#
#	Loads tcltest from the archive's Tcl modules, points its output at
#	the report, sources the test script and exits.  The exit flushes and
#	closes tcltest's channels.
#
# Results:
#	None; it ends the process.

proc ::kestroveHarness::Run {script report} {
    variable failed
    variable cleanedUp

    close [open $report w]
    if {[catch {
	package require tcltest 2.5
    } msg]} {
	Report $report "cannot load tcltest: $msg"
	exit 2
    }
    # Configuring several options at once also keeps tcltest from reading
    # the harness's argv as its own options.  Both of tcltest's channels
    # append to the report.
    set tmpdir [file join [file dirname [file normalize $report]] tmp]
    tcltest::configure -tmpdir $tmpdir -outfile $report -errfile $report \
	    -verbose {body pass skip error}
    fconfigure [tcltest::outputChannel] -buffering line
    fconfigure [tcltest::errorChannel] -buffering line
    # With Tk loaded, tcltest's cleanupTests ends the process with status 0
    # unless it believes it runs interactively.  The harness exits itself,
    # with a status that tells whether a test failed.
    tcltest::testConstraint interactive 1
    proc ::tcltest::cleanupTestsHook {} {
	variable numTests
	incr ::kestroveHarness::failed $numTests(Failed)
	set ::kestroveHarness::cleanedUp 1
    }

    set code [catch {uplevel #0 [list source $script]} msg opts]
    if {$code == 1} {
	puts [tcltest::outputChannel] "error in $script: [dict get $opts -errorinfo]"
	exit 2
    }
    if {!$cleanedUp} {
	tcltest::cleanupTests
    }
    exit [expr {$failed ? 1 : 0}]
}

# ::kestroveHarness::Report --
#
#	Appends a line to the report file.
#
# Results:
#	None.

proc ::kestroveHarness::Report {report line} {
    set out [open $report a]
    puts $out $line
    close $out
}

if {$::argc < 2} {
    exit 2
} else {
    ::kestroveHarness::Run [lindex $::argv 0] [lindex $::argv 1]
}
