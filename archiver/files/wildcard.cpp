/*
 * wildcard.cpp --
 *
 *	The wildcard matcher, the filters of -i, -x and -R, and the
 *	selection of archive entries by pattern.
 */

#include "archiver/files/wildcard.h"

#include "archiver/driver/messages.h"
#include "archiver/driver/run_state.h"
#include "archiver/files/charsets.h"
#include "archiver/files/names.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace archiver {

namespace {

const char CANNOT_SELECT_STDIN[] = "Cannot select stdin when selecting archive entries";

/* The kinds of pattern rows. */
constexpr int KIND_INCLUDE = 'i';
constexpr int KIND_EXCLUDE = 'x';
constexpr int KIND_RECURSE = 'R';

/* One member of a character list at *at (a backslash makes the next
 * character ordinary); advances *at past it. */
unsigned char list_member(const char **at, const char *end)
{
    const char *m = *at;
    if (*m == '\\' && m + 1 < end) {
        *at = m + 2;
        return static_cast<unsigned char>(m[1]);
    }
    *at = m + 1;
    return static_cast<unsigned char>(*m);
}

/*
 * Matches the character list that begins at the '[' at pattern against
 * the byte c.  Returns the position after the list's ']' when c is taken,
 * NULL when it is not or the list has no ']'.
 */
const char *match_character_list(const char *pattern, unsigned char c)
{
    const char *first = pattern + 1;
    bool negated = false;
    if (*first == '^' || *first == '!') {
        negated = true;
        first++;
    }
    const char *end = first;
    while (*end != '\0' && *end != ']') {
        end += (*end == '\\' && end[1] != '\0') ? 2 : 1;
    }
    if (*end != ']') {
        return nullptr;
    }

    bool member = false;
    const char *m = first;
    while (m < end) {
        if (m == first && *m == '-') {
            member = member || c == '-';
            m++;
            continue;
        }
        unsigned char low = list_member(&m, end);
        if (m < end && *m == '-') {
            m++;
            if (m == end) {
                break;  /* "x-" at the end holds neither x nor '-' */
            }
            unsigned char high = list_member(&m, end);
            member = member || (low <= c && c <= high);
        } else {
            member = member || c == low;
        }
    }
    return member != negated ? end + 1 : nullptr;
}

/* The tail of name with as many '/' as pattern holds. */
const char *name_tail_for(const char *pattern, const char *name)
{
    std::size_t pattern_slashes = 0;
    for (const char *p = pattern; *p; p++) {
        pattern_slashes += *p == '/';
    }
    std::size_t name_slashes = 0;
    for (const char *p = name; *p; p++) {
        name_slashes += *p == '/';
    }
    const char *tail = name;
    for (std::size_t skip = name_slashes > pattern_slashes ? name_slashes - pattern_slashes : 0;
         skip > 0; skip--) {
        tail = std::strchr(tail, '/') + 1;
    }
    return tail;
}

/* The verbose line of a selected or excluded entry. */
void report_selection(int mark, const std::string &display_name)
{
    if (settings.verbose && streams.mesg != nullptr) {
        std::fprintf(streams.mesg, "zip diagnostic: %scluding %s\n", mark ? "in" : "ex",
                     display_name.c_str());
    }
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * wildcard_match --
 *
 *	Walks pattern and name together, one pattern element at a time.  A
 *	star whose rest holds no wildcard is settled by one comparison with
 *	the end of the name; a result of 2 ends every enclosing star loop.
 *
 * Results:
 *	1 match, 0 no match, 2 no match and no later start in the name can
 *	match.
 *
 *----------------------------------------------------------------------
 */
namespace {

/*
 * Under -ws a single star that cannot match within its path component says
 * so with COMPONENT_ABORT rather than 2: it stopped at a '/', which a "**"
 * around it can still cross, so for that loop it is not the end.  Every
 * other loop takes it as 2, and callers see 2.
 */
constexpr int COMPONENT_ABORT = 3;

int match_from(const char *pattern, const char *name, int case_flag)
{
    const char *p = pattern;
    const char *s = name;
    for (;;) {
        char c = *p;
        if (c == '\0') {
            return *s == '\0' ? WILD_MATCH : WILD_NO_MATCH;
        }
        if (c == '?') {
            if (*s == '\0' || (settings.wild_stop_at_dir && *s == '/')) {
                return WILD_NO_MATCH;
            }
            p++;
            s++;
            continue;
        }
        if (c == '*' && !settings.no_wild) {
            if (settings.wild_stop_at_dir && p[1] != '*') {
                /* One star stays within the current path component. */
                const char *rest = p + 1;
                for (; *s != '\0' && *s != '/'; s++) {
                    int r = match_from(rest, s, case_flag);
                    if (r != WILD_NO_MATCH) {
                        return r;
                    }
                }
                if (*rest == '\0') {
                    return *s == '\0' ? WILD_MATCH : WILD_NO_MATCH;
                }
                if (rest[0] == '/' || (rest[0] == '\\' && rest[1] == '/')) {
                    p = rest;
                    continue;
                }
                return COMPONENT_ABORT;
            }
            p += settings.wild_stop_at_dir ? 2 : 1;
            if (*p == '\0') {
                return WILD_MATCH;
            }
            if (find_wildcard(p) != nullptr) {
                for (; *s != '\0'; s++) {
                    int r = match_from(p, s, case_flag);
                    if (r != WILD_NO_MATCH && r != COMPONENT_ABORT) {
                        return r;
                    }
                }
                return WILD_ABORT;
            }
            std::size_t rest_length = std::strlen(p);
            std::size_t name_length = std::strlen(s);
            if (name_length < rest_length) {
                return WILD_NO_MATCH;
            }
            return std::memcmp(s + name_length - rest_length, p, rest_length) == 0
                       ? WILD_MATCH
                       : WILD_NO_MATCH;
        }
        if (c == '[' && !settings.no_wild && settings.allow_regex) {
            if (*s == '\0') {
                return WILD_NO_MATCH;
            }
            p = match_character_list(p, static_cast<unsigned char>(*s));
            if (p == nullptr) {
                return WILD_NO_MATCH;
            }
            s++;
            continue;
        }
        if (c == '\\' && !settings.no_wild) {
            p++;
            if (*p == '\0') {
                return WILD_NO_MATCH;
            }
            c = *p;
        }
        if (*s != c) {
            return WILD_NO_MATCH;
        }
        p++;
        s++;
    }
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * wildcard_match --
 *
 *	Results: 1 match, 0 no match, 2 no match and no later start in the
 *	name can match.
 *
 *----------------------------------------------------------------------
 */
int wildcard_match(const char *pattern, const char *name, int case_flag)
{
    int r = match_from(pattern, name, case_flag);
    return r == COMPONENT_ABORT ? WILD_ABORT : r;
}

int wildcard_matches(const char *pattern, const char *name, int case_flag)
{
    return wildcard_match(pattern, name, case_flag) == WILD_MATCH ? 1 : 0;
}

/*
 *----------------------------------------------------------------------
 *
 * find_wildcard --
 *
 *	Results:
 *		The first '*', '?' or '[' of text that no backslash escapes;
 *		NULL when there is none or text ends after a backslash.
 *
 *----------------------------------------------------------------------
 */
const char *find_wildcard(const char *text)
{
    for (const char *p = text; *p != '\0'; p++) {
        if (*p == '\\') {
            if (*++p == '\0') {
                return nullptr;
            }
        } else if (*p == '*' || *p == '?' || *p == '[') {
            return p;
        }
    }
    return nullptr;
}

/*
 *----------------------------------------------------------------------
 *
 * match_filters --
 *
 *	Takes the pattern rows in order: an exclude pattern that matches
 *	rejects the name at once; of the include patterns one must match
 *	(when there are any), and of the -R patterns one must match the tail
 *	of the name with as many components as the pattern.  Empty patterns
 *	are passed over.
 *
 * Results:
 *	1 when the name passes, else 0.
 *
 *----------------------------------------------------------------------
 */
int match_filters(const char *name, int case_flag)
{
    if (lists.patterns.empty()) {
        return 1;
    }
    bool included = lists.icount == 0;
    bool recursed = lists.Rcount == 0;
    for (const pattern_entry &row : lists.patterns) {
        const char *pattern = row.pattern.c_str();
        if (*pattern == '\0') {
            continue;
        }
        switch (row.kind) {
        case KIND_EXCLUDE:
            if (wildcard_matches(pattern, name, case_flag)) {
                return 0;
            }
            break;
        case KIND_INCLUDE:
            if (!included && wildcard_matches(pattern, name, case_flag)) {
                included = true;
            }
            break;
        case KIND_RECURSE:
            if (!recursed && wildcard_matches(pattern, name_tail_for(pattern, name), case_flag)) {
                recursed = true;
            }
            break;
        default:
            break;
        }
    }
    return included && recursed ? 1 : 0;
}

/*
 *----------------------------------------------------------------------
 *
 * select_archive_entries --
 *
 *	Copy mode: the name, made a stored name, is a pattern over the
 *	stored names of the entries and then over the local forms of their
 *	UTF-8 names; each entry it matches is marked when the filters pass
 *	it (or there are none), unmarked otherwise.
 *
 * Results:
 *	0 when any entry matched (even if the filters then unmarked it),
 *	else -1.  "-" is refused with a warning.
 *
 * Side effects:
 *	Sets action_mark; with -v reports each match to the message stream.
 *
 *----------------------------------------------------------------------
 */
int select_archive_entries(const char *name, int case_flag)
{
    if (std::strcmp(name, "-") == 0) {
        print_warning(CANNOT_SELECT_STDIN, "");
        return -1;
    }
    std::optional<std::string> pattern = external_to_internal_name(name, nullptr);
    if (!pattern) {
        throw std::bad_alloc();
    }
    if (lists.zfiles.empty()) {
        return -1;
    }
    const bool filtered = !lists.patterns.empty();
    bool matched = false;
    for (archive_entry &entry : lists.zfiles) {
        if (wildcard_matches(pattern->c_str(), entry.stored_name.c_str(), case_flag)) {
            matched = true;
            entry.action_mark = filtered ? match_filters(entry.match_name.c_str(), case_flag) : 1;
            report_selection(entry.action_mark, entry.display_name);
        }
    }
    for (archive_entry &entry : lists.zfiles) {
        if (entry.utf8_local_name.empty() ||
            !wildcard_matches(pattern->c_str(), entry.utf8_local_name.c_str(), case_flag)) {
            continue;
        }
        matched = true;
        entry.action_mark =
            filtered ? match_filters(entry.utf8_local_name.c_str(), case_flag) : 1;
        report_selection(entry.action_mark, entry.display_name);
        if (settings.verbose && streams.mesg != nullptr) {
            std::optional<std::string> escaped = utf8_to_escape_string(entry.utf8_name.c_str());
            std::fprintf(streams.mesg, "     Escaped Unicode:  %s\n",
                         escaped ? escaped->c_str() : entry.utf8_name.c_str());
        }
    }
    return matched ? 0 : -1;
}

} // namespace archiver
