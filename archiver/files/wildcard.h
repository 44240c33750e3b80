/*
 * wildcard.h --
 *
 *	Shell-style wildcard patterns: the one recursive matcher and what is
 *	built on it, the include/exclude/-R filters (lists.patterns) and the
 *	selection of archive entries by a pattern.
 *
 *	Pattern language: '*' matches any run of characters ('/' included
 *	unless -ws is given; "**" always crosses '/'), '?' one character,
 *	"[...]" a list or range of bytes ("[!...]" or "[^...]" its
 *	complement), a backslash makes the next character ordinary.  With -nw
 *	only '?' stays special.  Bytes are always compared exactly.
 */

#ifndef KESTROVE_ARCHIVER_FILES_WILDCARD_H
#define KESTROVE_ARCHIVER_FILES_WILDCARD_H

namespace archiver {

/* Results of wildcard_match. */
constexpr int WILD_NO_MATCH = 0;
constexpr int WILD_MATCH = 1;
constexpr int WILD_ABORT = 2;   /* no match, and no later start can match */

/* Matches name against pattern.  case_flag is accepted for the callers'
 * sake; bytes are compared exactly whatever it says. */
int wildcard_match(const char *pattern, const char *name, int case_flag);

/* 1 when wildcard_match gives 1, else 0. */
int wildcard_matches(const char *pattern, const char *name, int case_flag);

/* The first '*', '?' or '[' of text not escaped by a backslash, or NULL
 * (also when text ends right after a backslash). */
const char *find_wildcard(const char *text);

/* 1 when name passes the -i, -x and -R patterns of the run, else 0. */
int match_filters(const char *name, int case_flag);

/*
 * Whether the -i and -x patterns leave out every name under folder (a
 * name of the filters' form ending in '/'), whatever the folder holds:
 * an exclude pattern whose last stars take any rest of a name, '/'
 * included, and whose part before them matches the start of folder; or
 * include patterns none of which can match a name that begins with
 * folder.  false when it cannot be told (the -R patterns match the end
 * of a name, which any folder may hold).  A folder that cannot be read
 * is no failure when nothing it holds would be taken.
 */
bool filters_leave_out_all_under(const char *folder, int case_flag);

/* Copy mode: marks the archive entries that the name (a pattern)
 * selects.  Returns 0 when at least one entry matched, -1 when none did
 * (also for "-" and for an archive without entries). */
int select_archive_entries(const char *name, int case_flag);

} // namespace archiver

#endif
