/*
 * archive_reads.cpp --
 *
 *	Reads of the archive that end the run where they fail, and the end
 *	of a run on a failed read (see archive_reads.h).
 */

#include "archiver/io/archive_reads.h"

#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"
#include "archiver/os/failed_calls.h"

#include <sys/stat.h>

#include <cerrno>

namespace archiver {

/*
 *----------------------------------------------------------------------
 *
 * end_run_on_archive_failure --
 *
 *	Ends the run on a call on the archive that failed.
 *
 * Results:
 *	None: the run ends.
 *
 * Side effects:
 *	The fatal path: the report with the system's reason and the part's
 *	name, the output put right.
 *
 *----------------------------------------------------------------------
 */
void end_run_on_archive_failure(const FailedCall &call)
{
    const std::string part = !call.name.empty() ? call.name
                             : !split_in.in_split_path.empty() ? split_in.in_split_path
                                                               : archive_io.zipfile;
    end_run_on_failed_call(call, part.c_str());
}

void end_run_on_archive_failure()
{
    const FailedCall *call = last_failed_call();
    if (call != nullptr && call->side == FileSide::ARCHIVE) {
        end_run_on_archive_failure(FailedCall(*call));
    }
    FailedCall read;
    read.call = "read";
    read.error = errno != 0 ? errno : EIO;
    read.side = FileSide::ARCHIVE;
    read.kind = CallKind::READ;
    end_run_on_archive_failure(read);
}

/*
 *----------------------------------------------------------------------
 *
 * archive_read, archive_read_exactly, archive_getc --
 *
 *	Reads of the archive's stream, going on after a signal.
 *
 * Results:
 *	The bytes read (fewer only at the end of the part); whether all were
 *	there; the next byte or EOF at the end.
 *
 * Side effects:
 *	A read that fails ends the run.
 *
 *----------------------------------------------------------------------
 */
std::size_t archive_read(FILE *in, void *buffer, std::size_t length)
{
    unsigned char *to = static_cast<unsigned char *>(buffer);
    std::size_t done = 0;
    while (done < length) {
        std::size_t got = file_calls::fread(to + done, 1, length - done, in, FileSide::ARCHIVE);
        done += got;
        if (done == length || !std::ferror(in)) {
            break;
        }
        if (errno != EINTR) {
            end_run_on_archive_failure();
        }
        /* Interrupted: nothing was lost, the read goes on. */
        std::clearerr(in);
    }
    return done;
}

bool archive_read_exactly(FILE *in, void *buffer, std::size_t length)
{
    return length == 0 || archive_read(in, buffer, length) == length;
}

int archive_getc(FILE *in)
{
    for (;;) {
        int c = file_calls::getc(in, FileSide::ARCHIVE);
        if (c != EOF || !std::ferror(in)) {
            return c;
        }
        if (errno != EINTR) {
            end_run_on_archive_failure();
        }
        std::clearerr(in);
    }
}

bool archive_read_at(int fd, void *buffer, std::size_t length, off_t offset)
{
    switch (file_calls::read_fully(fd, buffer, length, offset, FileSide::ARCHIVE)) {
    case ReadEnd::WHOLE:
        return true;
    case ReadEnd::SHORT:
        return false;
    case ReadEnd::FAILED:
        break;
    }
    end_run_on_archive_failure();
}

/*
 *----------------------------------------------------------------------
 *
 * archive_seek, archive_tell, archive_size --
 *
 *	Positions in the archive's stream, and the size of a part.
 *
 * Results:
 *	archive_seek: true, or false for a file that cannot be positioned
 *	or a negative position; archive_tell: the position; archive_size:
 *	the size.
 *
 * Side effects:
 *	Any other failure ends the run.
 *
 *----------------------------------------------------------------------
 */
bool archive_seek(FILE *in, off_t offset, int whence)
{
    if (whence == SEEK_SET && offset < 0) {
        errno = EINVAL;
        return false;
    }
    if (file_calls::fseeko(in, offset, whence, FileSide::ARCHIVE) == 0) {
        return true;
    }
    if (errno == ESPIPE) {
        return false;
    }
    end_run_on_archive_failure();
}

off_t archive_tell(FILE *in)
{
    off_t position = file_calls::ftello(in, FileSide::ARCHIVE);
    if (position < 0) {
        if (errno == ESPIPE) {
            return -1;
        }
        end_run_on_archive_failure();
    }
    return position;
}

int64_t archive_size(int fd)
{
    struct stat status;
    if (!file_calls::fstat(fd, &status, FileSide::ARCHIVE)) {
        end_run_on_archive_failure();
    }
    return status.st_size;
}

/*
 *----------------------------------------------------------------------
 *
 * end_run_on_read_failure --
 *
 *	Ends the run on a read of the input side that failed.
 *
 * Results:
 *	None: the run ends.
 *
 * Side effects:
 *	The read kept with errno, then the fatal path with code 11 and
 *	text.
 *
 *----------------------------------------------------------------------
 */
void end_run_on_read_failure(const char *text)
{
    FailedCall call;
    call.call = "read";
    call.error = errno != 0 ? errno : EIO;
    call.side = FileSide::INPUT;
    call.kind = CallKind::READ;
    note_failed_call(call.call, call.error, call.side, call.kind, text);
    end_run_on_failed_call(call, text);
}

} // namespace archiver
