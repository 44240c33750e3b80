#!/bin/sh
# Stand-in for the external archive tester "drovel" in the archiver's
# tests; the tests install it as "drovel" in a folder at the head of PATH,
# or name it in a -TT template.
#
# Each call appends the line "call" and then each of its arguments on a
# line of its own to the file $DROVEL_RECORD (when set).  "-v" as the only
# argument is answered with the line $DROVEL_VERSION_LINE (a version new
# enough for every archive by default) and one more line; every other call
# exits with the status $DROVEL_STATUS (default 0).
if [ -n "$DROVEL_RECORD" ]; then
    {
        echo call
        for argument in "$@"; do
            printf '%s\n' "$argument"
        done
    } >>"$DROVEL_RECORD"
fi
if [ "$#" -eq 1 ] && [ "$1" = "-v" ]; then
    printf '%s\n' "${DROVEL_VERSION_LINE-Drovel 6.10 (test stand-in)}"
    echo "Further lines of the version text."
    exit 0
fi
exit "${DROVEL_STATUS:-0}"
