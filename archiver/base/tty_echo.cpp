/*
 * tty_echo.cpp --
 *
 *	The password prompt and the restoring of terminal echo.
 */

#include "archiver/base/tty_echo.h"

#include "archiver/base/handler_output.h"
#include "archiver/base/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace archiver {

namespace {

/* Owns the terminal descriptor of one prompt; its end turns echo back on
 * and closes the descriptor, also when the run unwinds through it. */
class TtySession {
public:
    explicit TtySession(int fd) : fd_(fd) {}
    ~TtySession()
    {
        restore_tty_echo();
        close(fd_);
    }
    TtySession(const TtySession &) = delete;
    TtySession &operator=(const TtySession &) = delete;

private:
    int fd_;
};

/*
 * InterruptsHeld --
 *
 *	Blocks the interrupting signals in the calling thread for its
 *	lifetime and puts back the mask it found (also when a fatal error
 *	unwinds through it).  open_mask is that mask, for ppoll to wait
 *	with.
 */
class InterruptsHeld {
public:
    InterruptsHeld()
    {
        sigset_t interrupts;
        sigemptyset(&interrupts);
        add_interrupting_signals(&interrupts);
        pthread_sigmask(SIG_BLOCK, &interrupts, &open_mask);
    }
    ~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &open_mask, nullptr); }
    InterruptsHeld(const InterruptsHeld &) = delete;
    InterruptsHeld &operator=(const InterruptsHeld &) = delete;
    sigset_t open_mask;
};

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * read_password_from_tty --
 *
 *	Prompts on /dev/tty and reads a line with echo off.
 *
 * Results:
 *	0 and the line in password; -1 without a controlling terminal.
 *
 * Side effects:
 *	Echo is off while the line is read and on again afterwards, also
 *	when an interrupting signal ends the run (check_for_abort unwinds
 *	through the session's end).  A line end is written after the answer,
 *	since the terminal did not echo the user's.
 *
 *----------------------------------------------------------------------
 */
int read_password_from_tty(const char *prompt, std::string &password)
{
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    TtySession session(fd);
    struct termios quiet;
    if (tcgetattr(fd, &quiet) != 0) {
        return -1;
    }
    note_echo_turned_off(fd, quiet);
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
    tcsetattr(fd, TCSAFLUSH, &quiet);

    /* The interrupting signals stay blocked except inside ppoll, so one
     * that arrives after the prompt is written but before the wait begins
     * still ends the wait: the flag is checked with the signals blocked,
     * and ppoll unblocks them atomically. */
    InterruptsHeld held;
    write_whole(fd, prompt, std::strlen(prompt));
    std::string line;
    for (;;) {
        check_for_abort();
        struct pollfd ready = {fd, POLLIN, 0};
        if (ppoll(&ready, 1, nullptr, &held.open_mask) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        char c = 0;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || c == '\n') {
            break;
        }
        if (line.size() < PASSWORD_MAX) {
            line.push_back(c);
        }
    }
    write_whole(fd, "\n", 1);
    password = line;
    /* The copy on the stack is not left behind. */
    std::fill(line.begin(), line.end(), '\0');
    return 0;
}

} // namespace archiver
