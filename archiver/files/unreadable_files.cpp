/*
 * unreadable_files.cpp --
 *
 *	The report of an input file the run cannot use (see
 *	unreadable_files.h).
 */

#include "archiver/files/unreadable_files.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace archiver {

namespace {

const char UNREADABLE[] = "could not open for reading: ";

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * report_unreadable_file --
 *
 *	Names an input file the run cannot use, with the system's reason.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	"zip warning: REASON" on standard error and in the log, the warning
 *	"could not open for reading: SHOWN" on the message stream and in
 *	the log; progress.unreadable_files is set.  Under -MM the fatal path
 *	instead of the return (code 18 with fatal_text).
 *
 *----------------------------------------------------------------------
 */
void report_unreadable_file(const char *shown, int system_error, const char *fatal_text)
{
    progress.unreadable_files = 1;
    /* fatal_text may be composed in errbuf, which the printers share. */
    const std::string text = loop.must_match ? fatal_text : "";
    const char *reason = std::strerror(system_error);
    std::fprintf(stderr, "zip warning: %s\n", reason);
    if (streams.logfile) {
        std::fprintf(streams.logfile.get(), "zip warning: %s\n", reason);
    }
    print_warning(UNREADABLE, shown);
    if (loop.must_match) {
        errno = system_error;
        fatal_error(ziperr::OPEN, text.c_str());
    }
}

int status_after_unreadable_files(int code)
{
    return code == ziperr::OK && progress.unreadable_files ? ziperr::OPEN : code;
}

} // namespace archiver
