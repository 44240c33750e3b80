/*
 * name_links.cpp --
 *
 *	The walk through the symbolic links of a name (see name_links.h).
 */

#include "archiver/io/name_links.h"

#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"
#include "archiver/os/failed_calls.h"
#include "archiver/syscalls/file_calls.h"

#include <limits.h>

#include <cerrno>

namespace archiver {

namespace {

/* Symbolic links followed before a name counts as a loop, as the
 * system's own limit for a path. */
constexpr int LINKS_FOLLOWED_MAX = 40;

} // namespace

/* path up to and including its last "/", or "" (the current folder). */
std::string folder_of(const std::string &path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

/*
 *----------------------------------------------------------------------
 *
 * look_failure_code --
 *
 *	The code a run ends with when a look at name, or on the walk from it
 *	through its links, failed (call): --out's name, another file than
 *	the archive, is the output the run cannot make, 15 (CREAT), wherever
 *	it is looked at; any other name gets the call's own code (18 for a
 *	look by name).
 *
 *----------------------------------------------------------------------
 */
int look_failure_code(const std::string &name, const FailedCall &call)
{
    if (loop.out_given && name == archive_io.out_path && archive_io.out_path != archive_io.in_path) {
        return ziperr::CREAT;
    }
    return code_for_failed_call(call);
}

/*
 *----------------------------------------------------------------------
 *
 * follow_links --
 *
 *	Follows path through symbolic links of its last component to the
 *	name that holds the file (which need not exist).  A relative link is
 *	taken from the folder of the link.  Only ENOENT and ENOTDIR mean
 *	that nothing is there: any other failure of lstat or readlink ends
 *	the walk, so that a link is never taken for a missing file (and
 *	replaced by one) nor a file with other hard links for one without.
 *
 * Results:
 *	0; or the code of the look that failed (look_failure_code: 15 on
 *	the way from --out's name, else 18), errno set; or 15 (CREAT) with
 *	ELOOP for too many links.
 *
 * Side effects:
 *	path becomes the final name.  When final is given it receives the
 *	final name's status, its st_nlink 0 when there is no file.
 *
 *----------------------------------------------------------------------
 */
int follow_links(std::string &path, struct stat *final)
{
    const std::string named = path;
    for (int followed = 0; followed < LINKS_FOLLOWED_MAX; followed++) {
        struct stat status {};
        Look look = file_calls::lstat(path.c_str(), &status, FileSide::ARCHIVE);
        if (look == Look::FAILED) {
            return look_failure_code(named, *last_failed_call());
        }
        if (look == Look::ABSENT || !S_ISLNK(status.st_mode)) {
            if (final != nullptr) {
                *final = status;
                if (look == Look::ABSENT) {
                    final->st_nlink = 0;
                }
            }
            return ziperr::OK;
        }
        /* st_size is the link's length where the file system knows it. */
        std::string target(status.st_size > 0 ? static_cast<std::size_t>(status.st_size) + 1
                                               : static_cast<std::size_t>(PATH_MAX),
                           '\0');
        ssize_t length;
        for (;;) {
            length = file_calls::readlink(path.c_str(), target.data(), target.size(),
                                          FileSide::ARCHIVE);
            if (length < 0) {
                return look_failure_code(named, *last_failed_call());
            }
            if (static_cast<std::size_t>(length) < target.size()) {
                break;
            }
            target.resize(target.size() * 2);
        }
        target.resize(static_cast<std::size_t>(length));
        path = target.front() == '/' ? target : folder_of(path) + target;
    }
    errno = ELOOP;
    return ziperr::CREAT;
}

} // namespace archiver
