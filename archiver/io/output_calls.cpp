/*
 * output_calls.cpp --
 *
 *	Checked calls on the output archive's streams, and the run's one
 *	kept output failure (see output_calls.h).
 */

#include "archiver/io/output_calls.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace archiver {

namespace {

/* Notes a failure of the call just made; errno is its reason. */
void note_failed_call()
{
    note_output_failure(errno);
}

/* A stream whose error flag is set has lost bytes somewhere, whatever
 * the call just made returned. */
bool stream_in_error(FILE *stream)
{
    if (stream != nullptr && std::ferror(stream)) {
        note_output_failure(errno != 0 ? errno : EIO);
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
void note_output_failure(int system_error)
{
    if (archive_io.output_error == 0) {
        archive_io.output_error = system_error != 0 ? system_error : EIO;
    }
}

bool output_failed()
{
    return archive_io.output_error != 0;
}

void end_run_if_output_failed(const char *text)
{
    if (archive_io.output_error != 0) {
        errno = archive_io.output_error;
        fatal_error(ziperr::WRITE, text);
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
    errno = 0;
    std::size_t written = std::fwrite(data, 1, length, stream);
    if (written < length) {
        note_output_failure(errno != 0 ? errno : EIO);
    } else {
        stream_in_error(stream);
    }
    return written;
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
    if (std::fflush(stream) != 0) {
        note_failed_call();
        return false;
    }
    return !stream_in_error(stream);
}

bool output_seek(FILE *stream, off_t offset, int whence)
{
    if (fseeko(stream, offset, whence) != 0) {
        if (errno != ESPIPE) {
            note_failed_call();
        }
        return false;
    }
    return !stream_in_error(stream);
}

off_t output_tell(FILE *stream)
{
    off_t position = ftello(stream);
    if (position < 0 && errno != ESPIPE) {
        note_failed_call();
    }
    return position;
}

bool output_cut(FILE *stream, off_t length)
{
    if (!output_flush(stream)) {
        return false;
    }
    if (ftruncate(fileno(stream), length) != 0) {
        note_failed_call();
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
    if (std::fclose(stream) != 0) {
        note_failed_call();
        return false;
    }
    return ok;
}

bool output_is_regular_file(FILE *stream)
{
    struct stat status;
    return stream != nullptr && fstat(fileno(stream), &status) == 0 &&
           S_ISREG(status.st_mode);
}

} // namespace archiver
