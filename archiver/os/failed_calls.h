/*
 * failed_calls.h --
 *
 *	What a run makes of a failed call kept by the table of file calls
 *	(syscalls/file_calls.h): the code it ends with, which tells the side
 *	that failed, and the end of the run itself.
 *
 *	  side     kind                          code
 *	  INPUT    look, open                    18 (OPEN)
 *	  INPUT    read, seek, anything else     11 (READ)
 *	  ARCHIVE  stat, lstat, readlink, open   18 (OPEN)
 *	  ARCHIVE  fstat, read, seek, the rest   11 (READ)
 *	  OUTPUT   everything                    14 (WRITE)
 *
 *	Where a caller's row of the error table says otherwise (10, TEMP,
 *	for the temporary archive's creation; 15, CREAT, for an output that
 *	cannot be made, which every failed look at --out's name gives, see
 *	io/name_links.h) it passes that code; never a code of the other
 *	side, and never 2 (EOF) or 3 (FORM), which say that bytes read are
 *	damaged.  The caller that meets the failure decides there whether
 *	the run ends: nothing here is read later as "this side has failed".
 */

#ifndef KESTROVE_ARCHIVER_OS_FAILED_CALLS_H
#define KESTROVE_ARCHIVER_OS_FAILED_CALLS_H

#include "archiver/syscalls/file_calls.h"

#include <cerrno>

namespace archiver {

/* The code of the table above for call. */
int code_for_failed_call(const FailedCall &call);

/*
 * Ends the run through the fatal path for call: errno becomes the call's
 * errno, so that the report carries the system's reason, and the code is
 * code_for_failed_call's, or code when it is not 0.  text names what the
 * run was doing ("was zipping NAME", the archive's name).
 */
[[noreturn]] void end_run_on_failed_call(const FailedCall &call, const char *text, int code = 0);

/* Keeps errno across clean-up calls that may change it: the report of a
 * failure carries the reason of the call that failed, not of what its
 * clean-up did. */
class SavedErrno {
public:
    SavedErrno() : value_(errno) {}
    ~SavedErrno() { errno = value_; }
    SavedErrno(const SavedErrno &) = delete;
    SavedErrno &operator=(const SavedErrno &) = delete;

private:
    int value_;
};

} // namespace archiver

#endif
