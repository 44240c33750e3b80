/*
 * entries.h --
 *
 *	Finding an archive entry by name.  The entries of the archive a run
 *	updates are kept in lists.zfiles (archive_entry, entry_records.h);
 *	once the list is read the readers build two sorted indexes of it,
 *	lists.zsort by match_name and lists.zsort_utf8 by utf8_local_name
 *	(match_name for entries without one), and find_entry_by_name
 *	searches them.  Names compare as unsigned bytes.
 */

#ifndef KESTROVE_ARCHIVER_BASE_ENTRIES_H
#define KESTROVE_ARCHIVER_BASE_ENTRIES_H

#include "archiver/base/entry_records.h"

#include <cstddef>

namespace archiver {

/* Compares two names byte by byte as unsigned values; a proper prefix
 * sorts first.  Returns a negative, zero or positive int. */
int compare_names_bytewise(const char *a, const char *b);

/* Comparators over two entries of an index. */
int compare_match_names(const archive_entry *a, const archive_entry *b);
int compare_unicode_names(const archive_entry *a, const archive_entry *b);
int compare_names_descending(const archive_entry *a, const archive_entry *b);

/* Comparators of a key with an entry, for binary_search_entries. */
using entry_search_compare = int (*)(const char *key, const archive_entry *entry);
int search_match_name(const char *key, const archive_entry *entry);
int search_unicode_name(const char *key, const archive_entry *entry);

/* The slot of array (count slots, sorted for compare) whose entry
 * compares equal to key, or NULL. */
archive_entry *const *binary_search_entries(const char *key, archive_entry *const *array,
                                            std::size_t count, entry_search_compare compare);

/*
 * The entry whose match_name, or else whose utf8_local_name, equals name
 * byte for byte; NULL when there is none.  The second look-up is not made
 * under -UN=no or -FF.
 */
archive_entry *find_entry_by_name(const char *name);

/* Builds lists.zsort, and with unicode_index lists.zsort_utf8 as well,
 * from lists.zfiles.  Entries with equal keys keep their list order. */
void build_entry_indexes(int unicode_index);

/* Releases both indexes. */
void release_entry_indexes();

} // namespace archiver

#endif
