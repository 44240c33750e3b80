/*
 * handler_output.cpp --
 *
 *	The signal handlers' output: whole texts written with write(2), the
 *	warnings of the crash handler.
 */

#include "archiver/base/handler_output.h"

#include "archiver/syscalls/file_calls.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace archiver {

namespace {

/* Where the crash handler writes what it leaves: the descriptor of the
 * run's messages, or standard error while they are captured. */
volatile sig_atomic_t message_fd = STDERR_FILENO;

/* The warning line, piece by piece, on fd; whether all of it went out. */
bool write_warning_line(int fd, const char *text, const char *name)
{
    const char start[] = "\n";
    bool whole = write_whole(fd, start, sizeof start - 1);
    whole = write_whole(fd, WARNING_PREFIX, sizeof WARNING_PREFIX - 1) && whole;
    whole = write_whole(fd, text, std::strlen(text)) && whole;
    whole = write_whole(fd, name, std::strlen(name)) && whole;
    return write_whole(fd, "\n", 1) && whole;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * write_whole --
 *
 *	Writes all of text to fd, going on after signals.  Async-signal-safe
 *	(the handlers' own output).
 *
 * Results:
 *	true when every byte was written.
 *
 *----------------------------------------------------------------------
 */
bool write_whole(int fd, const char *text, std::size_t length)
{
    return file_calls::write_fully(fd, text, length, -1, FileSide::OUTPUT, nullptr,
                                   CallRoute::DIRECT);
}

void note_message_descriptor(int fd)
{
    message_fd = fd >= 0 ? fd : STDERR_FILENO;
}

/*
 *----------------------------------------------------------------------
 *
 * write_handler_warning --
 *
 *	Names a file the run leaves, in the form print_warning gives, on the
 *	descriptor of the run's messages; when that is not standard error
 *	and the line did not go out whole, on standard error too, so that
 *	the name is seen.  Async-signal-safe; errno is kept.
 *
 *----------------------------------------------------------------------
 */
void write_handler_warning(const char *text, const char *name)
{
    const int saved_errno = errno;
    const int fd = message_fd;
    if (!write_warning_line(fd, text, name) && fd != STDERR_FILENO) {
        write_warning_line(STDERR_FILENO, text, name);
    }
    errno = saved_errno;
}

} // namespace archiver
