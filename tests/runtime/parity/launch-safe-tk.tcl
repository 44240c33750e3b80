# Second start-up script of the safe Tk parity application: runs the
# tclet beside it in a safe interpreter that ::safe::loadTk gave Tk, as a
# plugin host does, after trying Tk in a safe interpreter that its master
# has not allowed it, then records the application.
set here [file dirname [file normalize [info script]]]

set bare [interp create -safe]
puts "bare safe interpreter: [catch {load {} Tk $bare} msg] $msg"
interp delete $bare

set child [::safe::interpCreate]
interp alias $child report {} apply {{line} {puts "tclet: $line"}}
puts "loadTk: [catch {::safe::loadTk $child} msg] [string map [list $child CHILD] $msg]"
set token [::safe::interpAddToAccessPath $child $here]
puts "tclet: [catch {$child eval [list source $token/tclet.tcl]} msg] $msg"
::kestroveProbe::Snapshot "after the tclet ran"
::kestroveProbe::Finish
