/*
 * start_checks.h --
 *
 *	The checks made at the start of a run on the names it will replace,
 *	which change nothing: that the archive's name (or --out's) can take
 *	the finished archive at the end, and whether the archive and --out
 *	name one file.  A look at a name that fails is never taken for "no
 *	file there".
 */

#ifndef KESTROVE_ARCHIVER_IO_START_CHECKS_H
#define KESTROVE_ARCHIVER_IO_START_CHECKS_H

#include <sys/types.h>

namespace archiver {

/*
 * Whether the placement could later put a file in the place of dest,
 * checked without opening anything for writing: an existing file must be
 * writable, a missing one's folder must take new files.  Returns true
 * and sets *mode to the existing file's st_mode (0 for a new file), or
 * false with errno telling why (a look that failed among the reasons).
 */
bool can_replace(const char *dest, mode_t *mode);

/*
 * Whether the names a and b lead to the same file: by device and inode
 * when a exists, else by their canonical paths (symbolic links of the
 * last component followed, folders resolved), so that a name and a
 * dangling link to it are one.  A look at a (the archive) that fails is
 * the archive's: it ends the run with 18 and a's name.  One at b (the
 * --out file) that fails cannot tell either: it ends the run with 15
 * (CREAT) and b's name.
 */
bool names_same_file(const char *a, const char *b);

} // namespace archiver

#endif
