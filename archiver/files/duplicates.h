/*
 * duplicates.h --
 *
 *	The check of the found list before the update selection: a file
 *	named twice under the same path is kept once; two different files
 *	that would be stored under one name stop the run.
 */

#ifndef KESTROVE_ARCHIVER_FILES_DUPLICATES_H
#define KESTROVE_ARCHIVER_FILES_DUPLICATES_H

#include "archiver/base/entry_records.h"

namespace archiver {

/* The text with which the caller ends a run whose check returned 16. */
extern const char REPEATED_NAMES_FATAL[];

/* Sort comparators over found-list nodes: by fs_name and by stored_name,
 * byte by byte as unsigned values. */
int compare_name_strings(const found_entry *a, const found_entry *b);
int compare_found_names(const found_entry *a, const found_entry *b);

/*
 * Drops repeated paths from the found list, keeping the first of each,
 * and looks for a stored name that two nodes share.  Returns 0, 4 (MEM),
 * or 16 (PARMS) after printing the report of the first repeated name.
 * The order of the list is not changed.
 */
int check_duplicate_names();

} // namespace archiver

#endif
