# Kestrove demo application, second start-up script: a window that shows
# what the runner gives a script: the mounted archives and the entries of
# the archive this program carries.

namespace eval ::demo {}

# ::demo::AddEntry --
#
#	Inserts the entry path of an archive mounted at mount into the tree
#	under its parent folders, creating the folders that have no entry of
#	their own on the way.
#
# Results:
#	The item id of the entry.

proc ::demo::AddEntry {tree root mount path} {
    if {$path in [list $mount / {}]} {
	return $root
    }
    set id $root:$path
    if {![$tree exists $id]} {
	set parent [AddEntry $tree $root $mount [file dirname $path]]
	lassign [zvfs::info $path] archive size compressed
	if {[file isdirectory $path]} {
	    set size {}
	    set compressed {}
	}
	$tree insert $parent end -id $id -text [file tail $path] \
	    -values [list $size $compressed]
    }
    return $id
}

# ::demo::BuildWindow --
#
#	Fills the main window: the tree of mounted archives and entries, and
#	the buttons.
#
# Results:
#	None.

proc ::demo::BuildWindow {} {
    ttk::frame .f -padding 8
    ttk::label .f.title -text "Archives mounted by this runner and their entries"
    ttk::treeview .f.tree -columns {size compressed} -height 20 \
	-yscrollcommand {.f.scroll set}
    .f.tree heading #0 -text Path
    .f.tree heading size -text Size
    .f.tree heading compressed -text Compressed
    .f.tree column #0 -width 320
    .f.tree column size -width 90 -anchor e
    .f.tree column compressed -width 120 -anchor e
    ttk::scrollbar .f.scroll -command {.f.tree yview}
    ttk::frame .f.buttons
    ttk::button .f.buttons.console -text Console -command {console show}
    ttk::button .f.buttons.quit -text Quit -command {destroy .}

    # zvfs::mount without arguments: "mountpoint archive " for each
    # archive; the runner's own archive has the empty mount point.
    set mounts [zvfs::mount]
    set n 0
    while {[regexp -start $n -indices {([^ ]*) ([^ ]+) } $mounts all mp ar]} {
	set mount [string range $mounts {*}$mp]
	set archive [string range $mounts {*}$ar]
	set n [expr {[lindex $all 1] + 1}]
	set root archive:$archive
	.f.tree insert {} end -id $root -open 1 \
	    -text "[expr {$mount eq {} ? {/} : $mount}]  \u2190  $archive"
	foreach path [lsort [zvfs::list]] {
	    if {[lindex [zvfs::info $path] 0] eq $archive} {
		AddEntry .f.tree $root $mount $path
	    }
	}
    }

    grid .f.title - -sticky w -pady {0 6}
    grid .f.tree .f.scroll -sticky nsew
    grid .f.buttons - -sticky e -pady {6 0}
    pack .f.buttons.console .f.buttons.quit -side left -padx {6 0}
    grid columnconfigure .f 0 -weight 1
    grid rowconfigure .f 1 -weight 1
    pack .f -fill both -expand 1
}

::demo::BuildWindow
