/*
 * name_links.h --
 *
 *	The walk from a name through the symbolic links of its last
 *	component to the name that holds the file, which both the checks at
 *	the start of a run and the placement at its end make: a link keeps
 *	pointing at the archive it leads to, which is replaced.  Every look
 *	on the way goes through the table of file calls for the archive's
 *	side; only ENOENT and ENOTDIR mean that nothing is there.
 */

#ifndef KESTROVE_ARCHIVER_IO_NAME_LINKS_H
#define KESTROVE_ARCHIVER_IO_NAME_LINKS_H

#include "archiver/syscalls/file_calls.h"

#include <sys/stat.h>

#include <string>

namespace archiver {

/* The code of a run that ends on a look at name that failed (call): 15
 * (CREAT) for --out's name, another file than the archive, wherever it is
 * looked at; else the call's own (18 for a look by name). */
int look_failure_code(const std::string &name, const FailedCall &call);

/* path up to and including its last "/", or "" (the current folder). */
std::string folder_of(const std::string &path);

/*
 * Follows path through the symbolic links of its last component to the
 * name that holds the file (which need not exist); a relative link is
 * taken from the folder of the link.  Returns 0, path the final name and
 * *final (when given) its status, st_nlink 0 when nothing is there; or
 * the code of a look that failed (look_failure_code, errno set; the call
 * kept); or 15 (CREAT) with ELOOP for too many links.
 */
int follow_links(std::string &path, struct stat *final = nullptr);

} // namespace archiver

#endif
