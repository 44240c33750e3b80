/*
 * failed_calls.cpp --
 *
 *	The code and the end of a run for a failed call (see failed_calls.h).
 */

#include "archiver/os/failed_calls.h"

#include "archiver/base/messages.h"
#include "archiver/base/ziperrors.h"

#include <cerrno>
#include <cstring>

namespace archiver {

namespace {

/* Whether a look at the archive was made by its name (the archive may
 * not be there or cannot be opened) rather than on its open descriptor
 * (the archive could not be read). */
bool look_by_name(const FailedCall &call)
{
    return std::strcmp(call.call, "fstat") != 0;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * code_for_failed_call --
 *
 * Results:
 *	The code of the table in failed_calls.h.
 *
 *----------------------------------------------------------------------
 */
int code_for_failed_call(const FailedCall &call)
{
    switch (call.side) {
    case FileSide::OUTPUT:
        return ziperr::WRITE;
    case FileSide::ARCHIVE:
        if (call.kind == CallKind::OPEN || (call.kind == CallKind::LOOK && look_by_name(call))) {
            return ziperr::OPEN;
        }
        return ziperr::READ;
    case FileSide::INPUT:
        break;
    }
    return call.kind == CallKind::LOOK || call.kind == CallKind::OPEN ? ziperr::OPEN
                                                                      : ziperr::READ;
}

/*
 *----------------------------------------------------------------------
 *
 * end_run_on_failed_call --
 *
 * Results:
 *	None: the run ends.
 *
 * Side effects:
 *	The fatal path: the report with the system's reason, the output
 *	put right, the unwind.
 *
 *----------------------------------------------------------------------
 */
void end_run_on_failed_call(const FailedCall &call, const char *text, int code)
{
    errno = call.error;
    fatal_error(code != 0 ? code : code_for_failed_call(call), text);
}

} // namespace archiver
