/*
 * output_calls.h --
 *
 *	The calls made on the streams of the archive a run writes (the
 *	temporary archive, the parts of a split archive, a grown archive,
 *	standard output), each checked, and the first failure among them
 *	kept for the rest of the run, as a stdio stream keeps its error
 *	flag and zlib its stream status.  stdio hides failures: a flush
 *	that fails inside a seek drops the bytes it held and leaves only the
 *	error flag, which the next successful call does not clear but no
 *	caller looks at.  So every write, flush, seek, position query, cut
 *	and close of the output goes through here, and one failure, however
 *	the caller goes on, keeps the run from putting anything in place:
 *	the end of the writing (and each placement) asks
 *	end_run_if_output_failed first.
 *
 *	Only these calls, on the output's own streams, keep a failure for
 *	the rest of the run.  A placement, a removal or a change of mode
 *	that fails is answered by its caller there and then (os/
 *	failed_calls.h), never by a later step.
 *
 *	State: archive_io.output_failure (the run state's).
 */

#ifndef KESTROVE_ARCHIVER_IO_OUTPUT_CALLS_H
#define KESTROVE_ARCHIVER_IO_OUTPUT_CALLS_H

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace archiver {

/* Keeps system_error (EIO when 0) as the output's failure of call, unless
 * one is kept already; the table's record gets it too. */
void note_output_failure(int system_error, const char *call = "write");

/* Whether a call on the output's streams failed during this run. */
bool output_failed();

/*
 * When a call on the output's streams failed during this run: errno
 * becomes the kept failure's and the run ends with code 14 (WRITE) and
 * text.  Returns otherwise.
 */
void end_run_if_output_failed(const char *text);

/*
 * Checked calls on an output stream.  Each notes a failure (a short
 * write, a failed flush, seek, query, cut or close, or a stream found
 * in error afterwards) and returns what the call returns, or whether
 * it succeeded.  A seek that fails only because the output cannot seek
 * (ESPIPE: a pipe) is no failure.  output_cut flushes the stream and
 * cuts its file to length.  output_close closes the stream whatever
 * happens (standard output is only flushed: it belongs to the host).
 */
std::size_t output_write(FILE *stream, const void *data, std::size_t length);

/*
 * output_write on a part of pause mode, whose medium may fill up: a write
 * that fails because the medium is full (ENOSPC, EDQUOT, EFBIG) is no
 * failure of the output; *full is set, the stream's error flag cleared,
 * and the count it took returned (the stream is unbuffered, so the count
 * is exact).  Any other failure is noted as output_write notes it.
 */
std::size_t output_write_to_medium(FILE *stream, const void *data, std::size_t length,
                                   bool *full);
bool output_flush(FILE *stream);
bool output_seek(FILE *stream, off_t offset, int whence);
off_t output_tell(FILE *stream);
bool output_cut(FILE *stream, off_t length);
bool output_close(FILE *stream);

/*
 * Whether stream is open on a regular file.  Such an output can always
 * be positioned: a seek on it that fails is a failure of the output,
 * never a sign that it cannot seek.
 */
bool output_is_regular_file(FILE *stream);

} // namespace archiver

#endif
