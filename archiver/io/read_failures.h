/*
 * read_failures.h --
 *
 *	The end of a run on a failed read: of a file being zipped or of
 *	standard input (the input side), or of the archive being read, its
 *	parts and the input of -FF (the archive side).  A read that fails is
 *	never the end of what is read, and never the archive's damage: what
 *	the run had read up to there would pass for all there is.
 */

#ifndef KESTROVE_ARCHIVER_IO_READ_FAILURES_H
#define KESTROVE_ARCHIVER_IO_READ_FAILURES_H

#include "archiver/syscalls/file_calls.h"

namespace archiver {

/* What the run was doing when a read of an answer to one of its
 * questions (a part's path, a missing part, the single-disk question)
 * failed. */
inline constexpr char READING_ANSWERS[] = "was reading answers";

/*
 * Whether a call on the archive being read failed during the run: a
 * read, a seek, a look at an open part, the open of a part that is
 * there.  -F leaves damaged entries out, but never one it could not
 * read, and the salvage passes over damage, never over a read error.
 */
bool input_failed();

/*
 * Ends the run on a failed read, through the fatal path, with the
 * system's reason and the code of the failed call (11 for a read or a
 * seek, see os/failed_calls.h).  On the archive side the call is the
 * first that failed on the archive (what failed after it followed from
 * it); on the input side the one that has just failed (errno tells
 * why): files that could not be read before it were reported and passed
 * over.  text names what could not be read: "was zipping NAME", the
 * archive's part.
 */
[[noreturn]] void end_run_on_read_failure(FileSide side, const char *text);

/* end_run_on_read_failure for the archive side, text the name of the part
 * of the archive opened last (split_in.in_split_path): the one that
 * failed. */
[[noreturn]] void end_run_on_archive_failure();

/* end_run_on_archive_failure when a call on the archive failed
 * (input_failed); returns otherwise. */
void end_run_if_archive_failed();

} // namespace archiver

#endif
