/*
 * option_stand_ins.cpp --
 *
 *	STAND-IN, TO BE CONNECTED: see option_stand_ins.h.
 */

#include "archiver/files/option_stand_ins.h"

#include "archiver/driver/messages.h"
#include "archiver/driver/run_state.h"
#include "archiver/driver/ziperrors.h"

#include <unistd.h>

#include <cstdio>

namespace archiver::stand_in {

void select_stdout_archive()
{
    streams.mesg = stderr;
    if (isatty(STDOUT_FILENO)) {
        fatal_error(ziperr::PARMS, "cannot write zip file to terminal");
    }
    archive_io.zipfile.assign(1, '-');   /* the archive name of standard output */
}

} // namespace archiver::stand_in
