/*
 * scan.h --
 *
 *	Turning the file arguments of a run into work.  Every path named on
 *	the command line (or read from standard input, or met while
 *	recursing) is examined on disk: a file or directory either marks the
 *	archive entry of the same name or is appended to the found list
 *	(lists.found) of new files to add; a name that does not exist on disk
 *	is a wildcard pattern over the archive's entries.
 *
 *	Scan routines return 0, -1 for a name that matched nothing, or a code
 *	of ziperrors.
 */

#ifndef KESTROVE_ARCHIVER_FILES_SCAN_H
#define KESTROVE_ARCHIVER_FILES_SCAN_H

#include "archiver/base/entry_records.h"

#include <list>

namespace archiver {

/* What a scan routine returns for a name that exists nowhere. */
constexpr int SCAN_NOT_MATCHED = -1;

/*
 * Examines path and adds, attaches or recurses as its type says.  The
 * word "-" (standard input) is added without touching the file system.
 * case_flag is passed on to the matchers.  Returns 0 when the path was
 * handled, -1 when it does not exist and matched no archive entry, 4
 * (MEM), 18 (OPEN) with errno ENAMETOOLONG when the path is too long for
 * the system, or the code of add_found_name.
 */
int scan_path(const char *path, int case_flag);

/*
 * Makes the stored name of path and either marks the archive entry of
 * that name or appends a node to the found list; a name the filters
 * reject, and the archive itself, are dropped.  Returns 0 (also when the
 * name is dropped) or 4 (MEM); an empty stored name with paths kept and
 * no recursion ends the run through error.
 */
int add_found_name(const char *path, int case_flag);

/* Unlinks node from the found list and releases it; returns the node
 * that followed it. */
std::list<found_entry>::iterator remove_found_entry(std::list<found_entry>::iterator node);

} // namespace archiver

#endif
