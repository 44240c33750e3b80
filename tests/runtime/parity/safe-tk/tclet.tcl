# A tclet: an untrusted script that the safe Tk parity application runs in
# a safe interpreter, with the Tk its master gave it (::safe::loadTk).  It
# builds a small window of classic and themed widgets and reports, through
# the command "report" its master gives it (a safe interpreter has no
# stdout), what it has and what it is refused.

label .title -text "A tclet in a safe interpreter"
button .ok -text OK -command {set ::pressed 1}
ttk::button .themed -text "Themed OK"
ttk::combobox .choice -values {one two three}
.choice current 1
text .text -width 24 -height 2
.text insert end "text in a safe interpreter"
canvas .canvas -width 60 -height 30
.canvas create rectangle 5 5 55 25 -fill blue -tags box
pack .title .ok .themed .choice .text .canvas
update idletasks

report "safe [interp issafe], Tk [package present Tk], loaded [info loaded]"
report "window [winfo exists .], screen [winfo screen .]"
foreach w [winfo children .] {
    report "$w [winfo class $w] [winfo reqwidth $w]x[winfo reqheight $w]"
}
report "combobox [.choice get], canvas [.canvas coords box]"
foreach script {
    {load {} Tk}
    {open /etc/hostname}
    {exec true}
    {send [tk appname] set x 1}
    {wm title . "from a tclet"}
} {
    set code [catch $script msg]
    report "$script: $code $msg"
}
