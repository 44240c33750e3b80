/*
 * archive_reads.h --
 *
 *	Reading the archive: the old archive and its parts, the input of -FF
 *	and the last part of an old set whose parts are counted.  A read of
 *	the archive that fails ends the run where it fails, with code 11 and
 *	the name of the part: what was read up to there would pass for all
 *	there is, or for the archive's damage.  So the readers of records see
 *	two answers only, the bytes or the end of the part (damage, where more
 *	was due), and -F and the salvage never take a read that failed for a
 *	damaged entry.  A read that a signal interrupted is made again.
 *
 *	Also the end of a run on a failed read of the input side (standard
 *	input, a file being zipped), which the reader's caller decides on.
 */

#ifndef KESTROVE_ARCHIVER_IO_ARCHIVE_READS_H
#define KESTROVE_ARCHIVER_IO_ARCHIVE_READS_H

#include "archiver/syscalls/file_calls.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace archiver {

/* What the run was doing when a read of an answer to one of its
 * questions (a part's path, a missing part, the single-disk question)
 * failed. */
inline constexpr char READING_ANSWERS[] = "was reading answers";

/*
 * archive_read: reads up to length bytes of the archive's stream in;
 * fewer only where the part ends.  archive_read_exactly: whether all
 * length bytes were there.  archive_getc: the next byte, or EOF at the
 * end of the part.  archive_read_at: length bytes of the part open on
 * fd at offset (positioned reads), false when the part ends first.  A
 * read that fails ends the run.
 */
std::size_t archive_read(FILE *in, void *buffer, std::size_t length);
bool archive_read_exactly(FILE *in, void *buffer, std::size_t length);
int archive_getc(FILE *in);
bool archive_read_at(int fd, void *buffer, std::size_t length, off_t offset);

/*
 * archive_seek: positions in; false only when the file cannot be
 * positioned at all (ESPIPE) or the position is negative (EINVAL: no
 * file has it).  archive_tell: its position.  archive_size: the size of
 * the file open on fd.  Any other failure ends the run.
 */
bool archive_seek(FILE *in, off_t offset, int whence);
off_t archive_tell(FILE *in);
int64_t archive_size(int fd);

/*
 * Ends the run on a call on the archive that failed, through the fatal
 * path: the system's reason and the code of the call (11 for a read, a
 * seek or a look at an open part, 18 for a part that could not be opened
 * or looked at by its name; see os/failed_calls.h), and the name of the
 * part (the call's file, else the part opened last, else the archive's
 * name).  The form without an argument takes the call that failed last.
 */
[[noreturn]] void end_run_on_archive_failure(const FailedCall &call);
[[noreturn]] void end_run_on_archive_failure();

/*
 * Ends the run on a read of the input side that failed (errno tells
 * why): standard input, a file being zipped, a list of names.  The
 * report "zip I/O error: REASON" and "zip error: Input file read failure
 * (TEXT)", code 11.
 */
[[noreturn]] void end_run_on_read_failure(const char *text);

} // namespace archiver

#endif
