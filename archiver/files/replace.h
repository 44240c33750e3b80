/*
 * replace.h --
 *
 *	Putting a finished file in the place of its final name: renamed when
 *	it can be, copied across file systems, and copied in place onto a
 *	symbolic link or a file with other hard links, so that the link and
 *	the other names stay.
 */

#ifndef KESTROVE_ARCHIVER_FILES_REPLACE_H
#define KESTROVE_ARCHIVER_FILES_REPLACE_H

namespace archiver {

/*
 * Puts the file src in the place of dest.  Returns 0, or a code of
 * ziperrors: 4 (MEM), 10 (TEMP: src cannot be opened), 11 (READ), 14
 * (WRITE), 15 (CREAT).  After a failed copy dest is removed and src is
 * kept.  An interrupt that arrives meanwhile waits until replace has
 * returned.
 */
int replace(const char *dest, const char *src);

} // namespace archiver

#endif
