# Second start-up script of the widget demo parity application: runs Tk's
# widget demo as wish runs the script named on its command line (argv0
# names it, it runs at the global level), records it as its start-up left
# it, then opens and records each demonstration it lists.
set argv0 [file join [file dirname [info script]] widget]
source $argv0
::kestroveProbe::Snapshot "after start-up"
::kestroveProbe::WidgetDemos
::kestroveProbe::Finish
