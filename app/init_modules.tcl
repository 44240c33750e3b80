# Kestrove demo application, first start-up script: settles the look and
# keeps the console out of the way.  kestroveCmds.tcl builds the window.

ttk::style theme use clam
wm title . "Kestrove demo"

# The console window collects what the scripts print; the Console button
# brings it back.
console hide
