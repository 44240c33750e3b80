/*
 * output_calls.cpp --
 *
 *	Checked calls on the output archive's streams, and the run's one
 *	kept output failure (see output_calls.h).
 */

#include "archiver/io/output_calls.h"

#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"
#include "archiver/syscalls/file_calls.h"
#include "archiver/os/failed_calls.h"

#include <sys/stat.h>

#include <cerrno>

namespace archiver {

namespace {

/* Keeps the failure the table has just kept for a call on the output's
 * stream as the output's own, when none is kept yet. */
void keep_output_failure()
{
    const FailedCall *call = last_failed_call();
    if (archive_io.output_failure.call == nullptr && call != nullptr) {
        archive_io.output_failure = *call;
    }
}

/* A stream whose error flag is set has lost bytes somewhere, whatever
 * the call just made returned. */
bool stream_in_error(FILE *stream)
{
    if (stream != nullptr && std::ferror(stream)) {
        note_failed_call("write", errno, FileSide::OUTPUT, CallKind::WRITE, nullptr,
                         fileno(stream));
        keep_output_failure();
        return true;
    }
    return false;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * note_output_failure, output_failed, end_run_if_output_failed --
 *
 *	The run's kept output failure: the first one wins, later ones are
 *	consequences of it.
 *
 *----------------------------------------------------------------------
 */
void note_output_failure(int system_error, const char *call)
{
    FILE *y = archive_io.y.get();
    note_failed_call(call, system_error, FileSide::OUTPUT, CallKind::WRITE, nullptr,
                     y != nullptr ? fileno(y) : -1);
    keep_output_failure();
}

bool output_failed()
{
    return archive_io.output_failure.call != nullptr;
}

void end_run_if_output_failed(const char *text)
{
    if (output_failed()) {
        end_run_on_failed_call(archive_io.output_failure, text, ziperr::WRITE);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * output_write --
 *
 *	fwrite of length bytes.
 *
 * Results:
 *	The number of bytes the stream took.
 *
 * Side effects:
 *	A short count, or a stream left in error, is noted as a failure.
 *
 *----------------------------------------------------------------------
 */
std::size_t output_write(FILE *stream, const void *data, std::size_t length)
{
    if (length == 0) {
        return 0;
    }
    std::size_t put = file_calls::fwrite(data, 1, length, stream, FileSide::OUTPUT);
    if (put < length || std::ferror(stream)) {
        keep_output_failure();
    }
    return put;
}

/*
 *----------------------------------------------------------------------
 *
 * output_write_to_medium --
 *
 *	fwrite of length bytes to a part of pause mode, through the table's
 *	slot: a full medium is an answer, not a failure.
 *
 * Results:
 *	The number of bytes the stream took; *full whether the medium is
 *	full.
 *
 * Side effects:
 *	Any other short count, or a stream left in error, is noted as a
 *	failure.
 *
 *----------------------------------------------------------------------
 */
std::size_t output_write_to_medium(FILE *stream, const void *data, std::size_t length,
                                   bool *full)
{
    *full = false;
    if (length == 0) {
        return 0;
    }
    errno = 0;
    std::size_t put = file_call_table.fwrite(data, 1, length, stream);
    if (put == length && !std::ferror(stream)) {
        return put;
    }
    const int system_error = errno;
    if (system_error == ENOSPC || system_error == EDQUOT || system_error == EFBIG) {
        std::clearerr(stream);
        *full = true;
        return put;
    }
    note_failed_call("write", system_error, FileSide::OUTPUT, CallKind::WRITE, nullptr,
                     fileno(stream));
    keep_output_failure();
    errno = system_error;
    return put;
}

/*
 *----------------------------------------------------------------------
 *
 * output_flush, output_seek, output_tell, output_cut --
 *
 * Results:
 *	Whether the call succeeded; output_tell the position, or -1.
 *
 * Side effects:
 *	A failure is noted; a seek that fails with ESPIPE (the output is a
 *	pipe) is not one.
 *
 *----------------------------------------------------------------------
 */
bool output_flush(FILE *stream)
{
    if (file_calls::fflush(stream, FileSide::OUTPUT) != 0) {
        keep_output_failure();
        return false;
    }
    return !stream_in_error(stream);
}

bool output_seek(FILE *stream, off_t offset, int whence)
{
    if (file_calls::fseeko(stream, offset, whence, FileSide::OUTPUT) != 0) {
        if (errno != ESPIPE) {
            keep_output_failure();
        }
        return false;
    }
    return !stream_in_error(stream);
}

off_t output_tell(FILE *stream)
{
    off_t position = file_calls::ftello(stream, FileSide::OUTPUT);
    if (position < 0 && errno != ESPIPE) {
        keep_output_failure();
    }
    return position;
}

bool output_cut(FILE *stream, off_t length)
{
    if (!output_flush(stream)) {
        return false;
    }
    if (file_calls::ftruncate(fileno(stream), length, FileSide::OUTPUT) != 0) {
        keep_output_failure();
        return false;
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * output_close --
 *
 *	Closes stream; standard output is flushed instead.
 *
 * Results:
 *	Whether every byte went out and the close succeeded.
 *
 * Side effects:
 *	The stream is gone (but standard output); a failure is noted.
 *
 *----------------------------------------------------------------------
 */
bool output_close(FILE *stream)
{
    if (stream == nullptr) {
        return true;
    }
    bool ok = !stream_in_error(stream);
    if (stream == stdout || stream == stderr) {
        return output_flush(stream) && ok;
    }
    if (file_calls::fclose(stream, FileSide::OUTPUT) != 0) {
        keep_output_failure();
        return false;
    }
    return ok;
}

bool output_is_regular_file(FILE *stream)
{
    if (stream == nullptr) {
        return false;
    }
    struct stat status;
    if (!file_calls::fstat(fileno(stream), &status, FileSide::OUTPUT)) {
        keep_output_failure();
        return false;
    }
    return S_ISREG(status.st_mode);
}

} // namespace archiver
