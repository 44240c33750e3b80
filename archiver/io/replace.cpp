/*
 * replace.cpp --
 *
 *	Putting a finished file in the place of its final name.
 */

#include "archiver/io/replace.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/base/ziperrors.h"
#include "archiver/os/unix_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace archiver {

namespace {

/*
 * Copies src over dest (through a symbolic link, onto its target), then
 * removes src; after a failure removes dest and keeps src.  Returns 0 or
 * the code of the failure.
 */
int copy_in_place(const char *dest, const char *src)
{
    FILE *in = std::fopen(src, "rb");
    if (in == nullptr) {
        if (streams.mesg != nullptr) {
            std::fprintf(streams.mesg, " replace: can't open %s\n", src);
        }
        return ziperr::TEMP;
    }
    FILE *out = std::fopen(dest, "wb");
    if (out == nullptr) {
        std::fclose(in);
        return ziperr::CREAT;
    }
    int status = fcopy(in, out, FCOPY_TO_END);
    if (status == ziperr::TEMP) {
        status = ziperr::WRITE;   /* fcopy's short write */
    }
    std::fclose(in);
    if (std::fclose(out) != 0 && status == ziperr::OK) {
        status = ziperr::WRITE;
    }
    if (status != ziperr::OK) {
        remove_file(dest);
    } else {
        remove_file(src);
    }
    return status;
}

/* Moves src to dest by renaming, copying across file systems. */
int move_file(const char *dest, const char *src)
{
    if (std::rename(src, dest) == 0) {
        return ziperr::OK;
    }
    if (errno == EXDEV) {
        return copy_in_place(dest, src);
    }
    return ziperr::CREAT;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * replace --
 *
 *	Puts src in the place of dest.  A dest that does not exist, or is a
 *	file with one name, is replaced by renaming src (copying when they
 *	lie on different file systems); a symbolic link or a file with more
 *	than one hard link is written over in place, so that the link and
 *	the other names stay.
 *
 * Results:
 *	0, or 4 (MEM), 10 (TEMP), 11 (READ), 14 (WRITE), 15 (CREAT).
 *
 * Side effects:
 *	src is gone after success.  An interrupt waits until the
 *	replacement has ended: the copy never stops half-way, and its own
 *	failures are cleaned up here.
 *
 *----------------------------------------------------------------------
 */
int replace(const char *dest, const char *src)
{
    AbortDeferral hold_interrupts;
    struct stat status;
    if (lstat(dest, &status) != 0) {
        return move_file(dest, src);
    }
    if (S_ISLNK(status.st_mode) || status.st_nlink > 1) {
        return copy_in_place(dest, src);
    }
    if (remove_file(dest) != 0) {
        return ziperr::CREAT;
    }
    return move_file(dest, src);
}

/*
 *----------------------------------------------------------------------
 *
 * replace_or_keep --
 *
 *	Puts a finished temporary file in its place, or keeps it where it is
 *	and ends the run.
 *
 * Side effects:
 *	On failure: tempzip cleared and the crash removal forgotten when
 *	tempzip names the file, the warning "new zip file left as: ", then the
 *	fatal path with replace's code and text.  An interrupt waits until
 *	the file is in place or the warning has named it.
 *
 *----------------------------------------------------------------------
 */
void replace_or_keep(const std::string &dest, const std::string &temp_path, const char *text)
{
    int status;
    {
        AbortDeferral hold_interrupts;
        status = replace(dest.c_str(), temp_path.c_str());
        if (status != ziperr::OK) {
            std::string kept = temp_path;
            if (archive_io.tempzip == kept) {
                archive_io.tempzip.clear();
                forget_temporary_archive();
            }
            print_warning("new zip file left as: ", kept.c_str());
        }
    }
    if (status != ziperr::OK) {
        check_for_abort();
        fatal_error(status, text);
    }
}

} // namespace archiver
