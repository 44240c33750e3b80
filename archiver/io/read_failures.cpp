/*
 * read_failures.cpp --
 *
 *	The one end of a run on a failed read (see read_failures.h).
 */

#include "archiver/io/read_failures.h"

#include "archiver/base/run_state.h"
#include "archiver/os/failed_calls.h"

#include <cerrno>

namespace archiver {

bool input_failed()
{
    return first_failed_call(FileSide::ARCHIVE) != nullptr;
}

/*
 *----------------------------------------------------------------------
 *
 * end_run_on_read_failure --
 *
 *	Ends the run on a read of side that failed.
 *
 * Results:
 *	None: the run ends.
 *
 * Side effects:
 *	The fatal path: the report "zip I/O error: REASON" and "zip error:
 *	Input file read failure (TEXT)" (or the code of the archive's first
 *	failed call), the temporary archive removed or a grown one put back.
 *	A failure that the table did not keep (a stream found in error) is
 *	kept here first, as a read of side with errno.
 *
 *----------------------------------------------------------------------
 */
void end_run_on_read_failure(FileSide side, const char *text)
{
    const FailedCall *first = first_failed_call(side);
    if (side == FileSide::ARCHIVE && first != nullptr) {
        end_run_on_failed_call(*first, text);
    }
    FailedCall call;
    call.call = "read";
    call.error = errno != 0 ? errno : EIO;
    call.side = side;
    call.kind = CallKind::READ;
    note_failed_call(call.call, call.error, side, call.kind);
    end_run_on_failed_call(call, text);
}

void end_run_on_archive_failure()
{
    end_run_on_read_failure(FileSide::ARCHIVE, split_in.in_split_path.c_str());
}

void end_run_if_archive_failed()
{
    if (input_failed()) {
        archive_io.in_file.reset();
        end_run_on_archive_failure();
    }
}

} // namespace archiver
