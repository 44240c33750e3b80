/*
 * unreadable_files.h --
 *
 *	An input file that cannot be looked at, opened or read, wherever the
 *	run meets it (the scan, the update selection, the entry pass): the
 *	run names it with the system's reason, goes on without it (an entry
 *	of the old archive stays as it was) and ends with code 18 (OPEN); with
 *	-MM it ends at once.  Such a file is never taken for one that is not
 *	there: it is not "name not matched", and it is not dropped in silence.
 */

#ifndef KESTROVE_ARCHIVER_FILES_UNREADABLE_FILES_H
#define KESTROVE_ARCHIVER_FILES_UNREADABLE_FILES_H

namespace archiver {

/*
 * Reports the input file shown (its display name) that could not be
 * used, system_error telling why: the reason on standard error and in
 * the log, then the warning "could not open for reading: SHOWN".  Marks
 * the run to end with 18.  Under -MM the run ends here instead (code 18,
 * the system's reason and fatal_text).
 */
void report_unreadable_file(const char *shown, int system_error, const char *fatal_text);

/* The status of a run that ends with code: 18 (OPEN) in place of 0 when
 * an input file could not be used, else code. */
int status_after_unreadable_files(int code);

} // namespace archiver

#endif
