/*
 * replace.h --
 *
 *	Putting a finished file in the place of its final name: renamed when
 *	it can be, copied across file systems, and copied in place onto a
 *	symbolic link or a file with other hard links, so that the link and
 *	the other names stay.
 */

#ifndef KESTROVE_ARCHIVER_IO_REPLACE_H
#define KESTROVE_ARCHIVER_IO_REPLACE_H

#include <string>

namespace archiver {

/*
 * Puts the file src in the place of dest.  Returns 0, or a code of
 * ziperrors: 4 (MEM), 10 (TEMP: src cannot be opened), 11 (READ), 14
 * (WRITE), 15 (CREAT).  After a failed copy dest is removed and src is
 * kept.  An interrupt that arrives meanwhile waits until replace has
 * returned.
 */
int replace(const char *dest, const char *src);

/*
 * Puts temp_path in the place of dest with replace.  When that fails the
 * file stays under its temporary name: it is taken off the run's books
 * first (tempzip and the crash removal, when tempzip names it), then the
 * warning "new zip file left as: " names it, and the run ends with
 * replace's code and text (an interrupt that arrived meanwhile ends it
 * with code 9 instead, after the warning).  Returns when the file is in
 * place.
 */
void replace_or_keep(const std::string &dest, const std::string &temp_path, const char *text);

} // namespace archiver

#endif
