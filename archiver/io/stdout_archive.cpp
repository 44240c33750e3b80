/*
 * stdout_archive.cpp --
 *
 *	The run that writes its archive to standard output.
 */

#include "archiver/io/stdout_archive.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"

#include <unistd.h>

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
    if (isatty(STDOUT_FILENO)) {
        fatal_error(ziperr::PARMS, "cannot write zip file to terminal");
    }
    try {
        archive_io.zipfile.assign(1, '-');
    } catch (const std::bad_alloc &) {
        fatal_error(ziperr::MEM, "was processing arguments");
    }
}

} // namespace archiver
