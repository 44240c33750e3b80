#!/usr/bin/env python3
"""Starts and stops the one virtual X server that the runtime tests share.

    xserver.py start STATEFILE    start Xvfb on a free display, write
                                  "DISPLAYNUMBER PID" to STATEFILE
    xserver.py stop STATEFILE     stop the server named in STATEFILE

CTest runs "start" as the setup and "stop" as the cleanup of a fixture;
every runtime test reads the display number from STATEFILE.
"""

import os
import signal
import socket
import subprocess
import sys
import time

# Display numbers to try; far above what desktops and xvfb-run use.
FIRST_DISPLAY = 90
LAST_DISPLAY = 120

# How long a server may take to accept connections, in seconds.
START_TIMEOUT = 20
STOP_TIMEOUT = 10


def socket_path(n):
    return "/tmp/.X11-unix/X%d" % n


def display_taken(n):
    return os.path.exists("/tmp/.X%d-lock" % n) or os.path.exists(socket_path(n))


def accepts_connections(n):
    """True when the server's local socket accepts a connection."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(socket_path(n))
        return True
    except OSError:
        return False
    finally:
        s.close()


def holds_lock(n, pid):
    """True when the lock file of display n names pid: two starters may
    try one display at once, and the socket then accepts connections for
    the one that took the lock while the other is still on its way out."""
    try:
        with open("/tmp/.X%d-lock" % n) as f:
            return int(f.read().strip()) == pid
    except (OSError, ValueError):
        return False


# The size of the screen of every server started here.
WIDTH, HEIGHT = 1024, 768


def try_display(n, log):
    """Starts Xvfb on display n.  Returns its process when it accepts
    connections, None when it could not take the display."""
    proc = subprocess.Popen(
        ["Xvfb", ":%d" % n, "-nolisten", "tcp", "-screen", "0", "%dx%dx24" % (WIDTH, HEIGHT)],
        stdin=subprocess.DEVNULL, stdout=log, stderr=log,
        start_new_session=True, close_fds=True)
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return None              # lost the display to another server
        if accepts_connections(n) and holds_lock(n, proc.pid):
            return proc
        time.sleep(0.05)
    stop_process(proc.pid)
    return None


def is_running(pid):
    """True while pid is a process that has not ended; a zombie waiting for
    its new parent to reap it has ended."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ("Z", "X")


def stop_process(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + STOP_TIMEOUT
    while time.monotonic() < deadline:
        try:
            # Reap it when it is our child; otherwise just watch it.
            if os.waitpid(pid, os.WNOHANG)[0] == pid:
                return
        except ChildProcessError:
            if not is_running(pid):
                return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def start(statefile):
    logname = statefile + ".log"
    with open(logname, "wb") as log:
        for n in range(FIRST_DISPLAY, LAST_DISPLAY + 1):
            if display_taken(n):
                continue
            proc = try_display(n, log)
            if proc is not None:
                with open(statefile, "w") as f:
                    f.write("%d %d\n" % (n, proc.pid))
                print("Xvfb :%d started (pid %d)" % (n, proc.pid))
                return 0
    print("no free display in :%d..:%d; see %s"
          % (FIRST_DISPLAY, LAST_DISPLAY, logname))
    return 1


def is_our_server(pid, n):
    """True when pid still is the Xvfb of display n (not a reused pid)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            words = f.read().split(b"\0")
    except OSError:
        return False
    return (len(words) > 1 and os.path.basename(words[0]) == b"Xvfb"
            and words[1] == b":%d" % n)


def stop(statefile):
    try:
        with open(statefile) as f:
            n, pid = (int(w) for w in f.read().split())
    except (OSError, ValueError):
        print("no server recorded in %s" % statefile)
        return 0
    if is_our_server(pid, n):
        stop_process(pid)
    os.unlink(statefile)
    print("Xvfb :%d stopped" % n)
    return 0


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit("usage: xserver.py start|stop STATEFILE")
    action, statefile = sys.argv[1], sys.argv[2]
    return start(statefile) if action == "start" else stop(statefile)


if __name__ == "__main__":
    sys.exit(main())
