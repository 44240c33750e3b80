/*
 * start_checks.cpp --
 *
 *	The checks at the start of a run on the names it will replace (see
 *	start_checks.h).
 */

#include "archiver/io/start_checks.h"

#include "archiver/base/ziperrors.h"
#include "archiver/io/name_links.h"
#include "archiver/os/failed_calls.h"
#include "archiver/syscalls/file_calls.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace archiver {

/*
 *----------------------------------------------------------------------
 *
 * can_replace --
 *
 *	Checks at the start of a run that dest can take the finished file
 *	at its end.  Nothing is opened, created or emptied: an existing
 *	--out file keeps its bytes until replace swaps it.
 *
 * Results:
 *	true, *mode the mode (type and permissions) of the file dest leads
 *	to, 0 when there is none yet; or false with errno set: a look at the
 *	name failed, the file is not writable or is a folder, or the folder
 *	of a new one cannot take it.
 *
 *----------------------------------------------------------------------
 */
bool can_replace(const char *dest, mode_t *mode)
{
    *mode = 0;
    std::string target = dest;
    if (follow_links(target) != ziperr::OK) {
        return false;
    }
    struct stat status;
    Look look = file_calls::stat(target.c_str(), &status, FileSide::ARCHIVE);
    if (look == Look::FOUND) {
        if (S_ISDIR(status.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (file_calls::access(target.c_str(), W_OK, FileSide::ARCHIVE) != 0) {
            return false;
        }
        *mode = status.st_mode;
        return true;
    }
    if (look == Look::FAILED || errno != ENOENT) {
        return false;
    }
    std::string folder = folder_of(target);
    return file_calls::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK,
                              FileSide::ARCHIVE) == 0;
}

/*
 *----------------------------------------------------------------------
 *
 * names_same_file --
 *
 *	Results:
 *		true when a and b name one file (see replace.h).
 *
 *----------------------------------------------------------------------
 */
bool names_same_file(const char *a, const char *b)
{
    struct stat a_status, b_status;
    /* A look at the archive's name that fails ends the run before
     * anything is written: taken for no file, it would be replaced. */
    Look look = file_calls::stat(a, &a_status, FileSide::ARCHIVE);
    if (look == Look::FAILED) {
        end_run_on_failed_call(*last_failed_call(), a);
    }
    if (look == Look::FOUND) {
        look = file_calls::stat(b, &b_status, FileSide::OUTPUT);
        if (look == Look::FAILED) {
            end_run_on_failed_call(*last_failed_call(), b, ziperr::CREAT);
        }
        return look == Look::FOUND && a_status.st_dev == b_status.st_dev &&
               a_status.st_ino == b_status.st_ino;
    }
    auto canonical = [](const char *name) {
        std::string path = name;
        if (follow_links(path) == ziperr::OPEN) {
            /* A look on the way failed: the name's file cannot be told. */
            end_run_on_failed_call(*last_failed_call(), name, ziperr::CREAT);
        }
        std::string folder = folder_of(path);
        std::string last = path.substr(folder.size());
        char *real = realpath(folder.empty() ? "." : folder.c_str(), nullptr);
        if (real == nullptr) {
            /* realpath looks at every folder of the path: only a folder
             * that is not there leaves the name as it is written. */
            if (errno != ENOENT && errno != ENOTDIR) {
                note_failed_call("realpath", errno, FileSide::OUTPUT, CallKind::LOOK);
                end_run_on_failed_call(*last_failed_call(), name, ziperr::CREAT);
            }
            return path;
        }
        std::string result = real;
        std::free(real);
        if (result.back() != '/') {
            result += '/';
        }
        return result + last;
    };
    return canonical(a) == canonical(b);
}

} // namespace archiver
