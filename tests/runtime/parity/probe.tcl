# First start-up script of the parity applications: a probe that records
# what an application shows, so that the same application run by the
# wrapped runner and by the host's wish can be compared line by line.
#
# The probe is loaded before the application's main script (the runner
# sources it as /init_modules.tcl; host.tcl sources it from the application
# folder for wish).  It
#   - records what is written on stdout and stderr (a transform on each
#     channel: in the runner they are the console's, in wish the process's);
#   - holds back every timer the application sets ("after MS SCRIPT"),
#     stops the wall clock ("clock seconds") and seeds rand(), so that what
#     it records is the state the application's scripts built, not a frame
#     of an animation, a time of day or a throw of the dice;
#   - writes, when the application is up, its widget tree (class, manager,
#     sizes, every configuration option, the content of texts, lists,
#     entries, menus, canvases and trees, the toplevels' titles), its images
#     and its output into the file named by env(KESTROVE_PROBE_OUT), then
#     ends the process with status 0.
# Paths under the application's folder are written relative to it ("/x"
# for the file x beside the main script), since that folder is the
# archive's root in the runner and a host folder in wish; paths in Tcl's
# and Tk's script libraries are written from $tcl_library and $tk_library.

namespace eval ::kestroveProbe {
    # The application's folder: the archive's root in the runner.
    variable root [file dirname [file normalize [info script]]]
    # Text written on stdout and stderr, by channel.
    variable output
    array set output {stdout {} stderr {}}
    # Timers held back: id -> script.
    variable held
    array set held {}
    variable heldCount 0
    # The report, built up by Snapshot.
    variable report {}
}

# ::kestroveProbe::Transform --
#
#	Reflected channel transform that keeps a copy of what is written.
#
# Results:
#	What each subcommand of a transform returns; written bytes pass
#	through unchanged.

proc ::kestroveProbe::Transform {chan cmd handle args} {
    variable output
    switch -- $cmd {
	initialize {return {initialize finalize write}}
	finalize {return}
	write {
	    append output($chan) [lindex $args 0]
	    return [lindex $args 0]
	}
    }
}

foreach chan {stdout stderr} {
    chan push $chan [list ::kestroveProbe::Transform $chan]
}
unset chan

# after --
#
#	Tcl's after, except that a timer with a script is held back and never
#	runs: "after idle", "after cancel", "after info" and a plain wait
#	behave as usual (held ids included).
#
# Results:
#	As Tcl's after; a held timer gets an id of its own.

rename ::after ::kestroveProbe::RealAfter
proc ::after {args} {
    upvar #0 ::kestroveProbe::held held
    set first [lindex $args 0]
    if {[string is entier -strict $first] && [llength $args] > 1} {
	set id after#held#[incr ::kestroveProbe::heldCount]
	set held($id) [concat {*}[lrange $args 1 end]]
	return $id
    }
    switch -- $first {
	cancel {
	    set what [lrange $args 1 end]
	    if {[llength $what] == 1 && [info exists held($what)]} {
		unset held($what)
		return
	    }
	    foreach id [array names held] {
		if {$held($id) eq [concat {*}$what]} {
		    unset held($id)
		    return
		}
	    }
	}
	info {
	    if {[llength $args] == 1} {
		return [concat [array names held] [::kestroveProbe::RealAfter info]]
	    }
	    set id [lindex $args 1]
	    if {[info exists held($id)]} {
		return [list $held($id) timer]
	    }
	}
    }
    tailcall ::kestroveProbe::RealAfter {*}$args
}

# ::kestroveProbe::Seconds --
#
#	"clock seconds" with the clock stopped at one instant.
#
# Results:
#	Always the same count of seconds.

proc ::kestroveProbe::Seconds {} {
    return 1000000000
}
namespace ensemble configure ::clock -map [dict replace \
	[namespace ensemble configure ::clock -map] seconds ::kestroveProbe::Seconds]
expr {srand(1)}

# ::kestroveProbe::Relative --
#
#	Writes paths under the application's folder relative to it.
#
# Results:
#	The text with the folder's path replaced by the root.

proc ::kestroveProbe::Relative {text} {
    variable root
    set map [list $::tcl_library {$tcl_library} $::tk_library {$tk_library}]
    if {$root ne "/"} {
	lappend map $root/ / $root /
    }
    return [string map $map $text]
}

# ::kestroveProbe::Line --
#
#	Appends one line to the report, paths made relative.
#
# Results:
#	None.

proc ::kestroveProbe::Line {depth text} {
    variable report
    append report [string repeat "  " $depth] [Relative $text] \n
}

# ::kestroveProbe::Content --
#
#	Records what a widget holds beyond its options: the text of texts and
#	entries, the items of lists, menus, canvases and trees, the state of
#	themed widgets, the title of toplevels.
#
# Results:
#	None.

proc ::kestroveProbe::Content {w class depth} {
    switch -- $class {
	Text {
	    Line $depth "text [list [$w get 1.0 end-1c]]"
	}
	Listbox {
	    Line $depth "items [list [$w get 0 end]]"
	}
	Entry - Spinbox - TEntry - TCombobox - TSpinbox {
	    Line $depth "value [list [$w get]]"
	}
	Menu {
	    set last [$w index end]
	    if {$last ne "none"} {
		for {set i 0} {$i <= $last} {incr i} {
		    set entry [list [$w type $i]]
		    foreach option {-label -accelerator -state -underline} {
			if {![catch {$w entrycget $i $option} value]} {
			    lappend entry $option $value
			}
		    }
		    Line $depth "entry $i $entry"
		}
	    }
	}
	Canvas {
	    foreach item [$w find all] {
		set line [list item $item [$w type $item] [$w coords $item]]
		foreach option {-text -image -bitmap -fill -window} {
		    if {![catch {$w itemcget $item $option} value] && $value ne ""} {
			lappend line $option $value
		    }
		}
		Line $depth $line
	    }
	}
	Treeview {
	    TreeItems $w {} $depth
	}
    }
    if {[string match T* $class] && ![catch {$w state} state]} {
	Line $depth "state [list [Steady $state]]"
    }
    if {[winfo toplevel $w] eq $w} {
	Line $depth "wm [list [wm title $w] [wm state $w] [wm geometry $w]]"
    }
}

# ::kestroveProbe::TreeItems --
#
#	Records the items of a treeview under parent, depth first.  An item
#	whose values name a path or a volume ("zvfs:") of a mounted archive
#	is passed over: only the runner has the archive, and its top level
#	stands beside the host's in a listing of /.
#
# Results:
#	None.

proc ::kestroveProbe::TreeItems {w parent depth} {
    foreach item [$w children $parent] {
	set values [$w item $item -values]
	set path [lindex $values 0]
	if {[llength [info commands ::zvfs::exists]] && ([string match zvfs:* $path]
		|| ([file pathtype $path] eq "absolute" && [::zvfs::exists $path]))} {
	    continue
	}
	Line $depth "item [list [$w item $item -text] $values]"
	TreeItems $w $item [expr {$depth + 1}]
    }
}

# ::kestroveProbe::Steady --
#
#	Leaves out of a themed widget's state the flags that follow the
#	pointer and the X server's input focus (where the pointer stands,
#	and whether the focus has reached a window that has just mapped when
#	the report is taken, are no part of the application).
#
# Results:
#	The state flags without active, hover, pressed and focus.

proc ::kestroveProbe::Steady {state} {
    return [lmap flag $state {
	if {$flag in {active hover pressed focus}} continue
	set flag
    }]
}

# ::kestroveProbe::Widget --
#
#	Records a widget and, below it, its children in stacking order.
#
# Results:
#	None.

proc ::kestroveProbe::Widget {w depth} {
    set class [winfo class $w]
    Line $depth "$w $class [winfo manager $w] mapped=[winfo ismapped $w]\
	    req=[winfo reqwidth $w]x[winfo reqheight $w]\
	    size=[winfo width $w]x[winfo height $w]"
    if {![catch {$w configure} options]} {
	foreach option $options {
	    if {[llength $option] != 5} continue
	    set value [lindex $option 4]
	    # A classic widget under the pointer is "active".
	    if {[lindex $option 0] eq "-state" && $value eq "active"} {
		set value normal
	    }
	    Line [expr {$depth + 2}] "[lindex $option 0] [list $value]"
	}
    }
    if {![catch {$w cget -font} font] && $font ne ""} {
	Line [expr {$depth + 2}] "font [list [font actual $font]]"
    }
    # A megawidget may take a class whose commands it does not all have.
    catch {Content $w $class [expr {$depth + 1}]}
    foreach child [winfo children $w] {
	Widget $child [expr {$depth + 1}]
    }
}

# ::kestroveProbe::Snapshot --
#
#	Lets the application settle (every pending event and idle handler;
#	held timers stay held) and records windows (by default the whole
#	tree from .) and the images under a heading.  What a window shows can
#	still change when events of the X server arrive after the settling
#	(a scale runs its command only once it is mapped), so the record is
#	taken again, a little later, until two in a row are the same.
#
# Results:
#	None.

proc ::kestroveProbe::Snapshot {title {windows .}} {
    variable report
    set start [string length $report]
    set last ""
    for {set try 0} {$try < 40} {incr try} {
	update
	set report [string range $report 0 [expr {$start - 1}]]
	Record $title $windows
	set now [string range $report $start end]
	if {$now eq $last} {
	    break
	}
	set last $now
	RealAfter 25 [list set ::kestroveProbe::settled $try]
	vwait ::kestroveProbe::settled
    }
}

# ::kestroveProbe::Record --
#
#	Records windows and the images under a heading, as they are now.
#
# Results:
#	None.

proc ::kestroveProbe::Record {title windows} {
    Line 0 "== $title"
    foreach w $windows {
	Widget $w 0
    }
    foreach image [lsort [image names]] {
	set line [list image $image [image type $image] [image width $image] [image height $image]]
	if {![catch {$image cget -file} file] && $file ne ""} {
	    lappend line $file
	}
	Line 1 $line
    }
}

# ::kestroveProbe::Finish --
#
#	Adds what the application wrote on stdout and stderr to the report,
#	writes the report and ends the process.
#
# Results:
#	None; exits with status 0.

proc ::kestroveProbe::Finish {} {
    variable output
    variable report
    flush stdout
    flush stderr
    foreach chan {stdout stderr} {
	Line 0 "== $chan"
	append report [Relative [encoding convertfrom utf-8 $output($chan)]]
    }
    set f [open $::env(KESTROVE_PROBE_OUT) w]
    fconfigure $f -encoding utf-8
    puts -nonewline $f $report
    close $f
    exit 0
}

# ::kestroveProbe::WidgetDemos --
#
#	Opens every demonstration that Tk's widget demo lists, in its order,
#	the way a click on its line does, records its windows, then closes
#	them.  A demonstration that waits for its window (a modal dialog, the
#	knight's tour) is recorded while it waits and then answered as a user
#	would.
#
# Results:
#	None.

proc ::kestroveProbe::WidgetDemos {} {
    variable release
    array set release {
	dialog1     {.dialog1 {.dialog1.button0 invoke}}
	dialog2     {.dialog2 {.dialog2.button0 invoke}}
	knightstour {.knightstour {destroy .knightstour}}
    }
    set before [winfo children .]
    foreach tag [.t tag names] {
	if {![string match demo-* $tag]} continue
	set name [string range $tag 5 end]
	if {[info exists release($name)]} {
	    Answer $name {*}$release($name)
	}
	# A click runs invoke from a binding, at the global level.
	set start [lindex [.t tag ranges $tag] 0]
	if {[catch {uplevel #0 [list invoke $start]} message]} {
	    Line 0 "== demo $name: error [list $message]"
	}
	set windows {}
	foreach w [winfo children .] {
	    if {$w ni $before} {
		lappend windows $w
	    }
	}
	Snapshot "demo $name" $windows
	destroy {*}$windows
	update
    }
}

# ::kestroveProbe::Answer --
#
#	Waits, from the event loop, until the window w is viewable, records
#	it and runs answer.
#
# Results:
#	None.

proc ::kestroveProbe::Answer {name w answer} {
    if {![winfo exists $w] || ![winfo viewable $w]} {
	RealAfter 20 [list ::kestroveProbe::Answer $name $w $answer]
	return
    }
    Snapshot "demo $name, waiting" [list $w]
    uplevel #0 $answer
}
