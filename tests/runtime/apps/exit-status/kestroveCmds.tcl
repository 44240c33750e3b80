# The status a script gives to exit is the status of the process.
exit 3
