/*
 * stdout_archive.cpp --
 *
 *	The run that writes its archive to standard output.
 */

#include "archiver/io/stdout_archive.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/base/ziperrors.h"
#include "archiver/io/output_calls.h"
#include "archiver/syscalls/file_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

namespace archiver {

/*
 *----------------------------------------------------------------------
 *
 * select_stdout_archive --
 *
 *	Sends the run's messages to standard error and names the archive
 *	"-", the archive of standard output.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	streams.mesg becomes stderr for the rest of the run, after the
 *	text captured so far (the capture stream is still closed by the
 *	run frame); zipfile becomes "-".  A
 *	terminal on standard output ends the run (16, PARMS); so does a
 *	failed allocation (4, MEM).
 *
 *----------------------------------------------------------------------
 */
void select_stdout_archive()
{
    /* What the run said before it knew goes there too. */
    send_messages_to(stderr);
    streams.mesg = stderr;
    note_message_descriptor(STDERR_FILENO);
    if (isatty(STDOUT_FILENO)) {
        fatal_error(ziperr::PARMS, "cannot write zip file to terminal");
    }
    try {
        archive_io.zipfile.assign(1, '-');
    } catch (const std::bad_alloc &) {
        fatal_error(ziperr::MEM, "was processing arguments");
    }
}

/*
 *----------------------------------------------------------------------
 *
 * stdout_archive_seekable --
 *
 *	Whether an archive written to standard output may go back to
 *	rewrite its local headers.  In append mode (">>") every write lands
 *	at the end of the file whatever the offset says, so such an output
 *	is written as a pipe is.
 *
 * Results:
 *	true for a regular file at offset 0 without O_APPEND.
 *
 * Side effects:
 *	A look or a seek that fails (but for ESPIPE, a pipe) is kept as the
 *	output's failure, which ends the run before anything is written.
 *
 *----------------------------------------------------------------------
 */
bool stdout_archive_seekable()
{
    struct stat status;
    if (!file_calls::fstat(STDOUT_FILENO, &status, FileSide::OUTPUT)) {
        note_output_failure(errno, "fstat");
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        return false;
    }
    /* A question about the host's descriptor, outside the table. */
    int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0) {
        return false;
    }
    const off_t position = file_calls::lseek(STDOUT_FILENO, 0, SEEK_CUR, FileSide::OUTPUT);
    if (position < 0 && errno != ESPIPE) {
        note_output_failure(errno, "lseek");
    }
    return position == 0;
}

} // namespace archiver
