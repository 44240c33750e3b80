/*
 * wildcard.cpp --
 *
 *	The wildcard matcher, the filters of -i, -x and -R, and the
 *	selection of archive entries by pattern.
 */

#include "archiver/files/wildcard.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/files/charsets.h"
#include "archiver/files/names.h"

#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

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

namespace {

/*
 * The matcher compiles a pattern into a row of elements and runs the row
 * over the name as a set of positions in it (a nondeterministic automaton),
 * so that a failed match costs the name's length times the live positions,
 * never a search over every split of the name, and no pattern, however
 * many stars it holds, deepens the stack.
 *
 * A run of stars becomes one star element: it crosses '/' unless -ws is
 * given and the run is a single '*'.  What the star rules of the matcher
 * leave special is made into elements as well:
 *   - a run at the very end: one star alone takes anything (under -ws a
 *     single star anything without '/'); a longer run needs at least one
 *     character, and under -ws a run that ends in a single star also a
 *     last character other than '/';
 *   - after a star that crosses '/' and is the last of the pattern, a rest
 *     without wildcards is compared with the end of the name byte for
 *     byte: a backslash in it is an ordinary character;
 *   - a character list right after a run that ends in a single star under
 *     -ws never takes '/'.
 */
enum ElementKind : unsigned char {
    BYTE,        /* the byte c */
    ANY_BYTE,    /* any byte */
    NOT_SLASH,   /* any byte but '/' */
    BYTE_SET,    /* a byte of sets[set] */
    STAR_ANY,    /* any run of bytes */
    STAR_COMP,   /* any run of bytes without '/' */
    NEVER,       /* nothing: a list without its ']', a trailing backslash */
};

/* How a failed match is reported once the walk meets the element (see
 * wildcard_match): the first star decides between 0 and 2. */
enum FailRule : unsigned char {
    RULE_NONE,   /* a plain element */
    RULE_FINAL,  /* the star settles the match: 0 when it fails */
    RULE_BRANCH, /* the star tries the rest at every position: 2 */
    RULE_TO_SLASH, /* a single star before '/': it takes its component */
};

struct Element {
    ElementKind kind;
    FailRule rule;
    unsigned char c;
    uint32_t set;
};

/* A set of 256 bytes. */
struct ByteSet {
    uint64_t bits[4];
    bool has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
    void add(unsigned char c) { bits[c >> 6] |= uint64_t{1} << (c & 63); }
    void remove(unsigned char c) { bits[c >> 6] &= ~(uint64_t{1} << (c & 63)); }
};

/* The compiled pattern; kept between calls so that a match allocates
 * nothing once the vectors have grown. */
std::vector<Element> elements;
std::vector<ByteSet> sets;

void push(ElementKind kind, FailRule rule = RULE_NONE, unsigned char c = 0, uint32_t set = 0)
{
    elements.push_back(Element{kind, rule, c, set});
}

/*
 * Parses the character list whose '[' is at pattern into a byte set.
 * Returns the position after its ']', or NULL when it has none.
 */
const char *compile_character_list(const char *pattern, bool no_slash)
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
    ByteSet set{};
    const char *m = first;
    while (m < end) {
        if (m == first && *m == '-') {
            set.add('-');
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
            for (unsigned c = low; c <= high; c++) {
                set.add(static_cast<unsigned char>(c));
            }
        } else {
            set.add(low);
        }
    }
    if (negated) {
        for (uint64_t &word : set.bits) {
            word = ~word;
        }
    }
    if (no_slash) {
        set.remove('/');
    }
    sets.push_back(set);
    push(BYTE_SET, RULE_NONE, 0, static_cast<uint32_t>(sets.size() - 1));
    return end + 1;
}

/*
 * Compiles the run of stars at p (p points at its first '*'); returns the
 * position after what it compiled (the run, or under the end comparison
 * the whole rest of the pattern).  *ends_single tells whether the run
 * ends in a single star under -ws.
 */
const char *compile_star_run(const char *p, bool *ends_single)
{
    const bool stop_at_dir = settings.wild_stop_at_dir != 0;
    int doubles = 0;
    int singles = 0;
    while (*p == '*') {
        if (stop_at_dir && p[1] != '*') {
            singles++;
            p++;
        } else if (stop_at_dir) {
            doubles++;
            p += 2;
        } else {
            doubles++;  /* without -ws every star crosses '/' */
            p++;
        }
    }
    *ends_single = singles != 0;
    const int stars = doubles + singles;
    const bool crosses = doubles != 0;

    if (*p == '\0') {
        if (stars == 1) {
            push(crosses ? STAR_ANY : STAR_COMP, RULE_FINAL);
        } else if (singles != 0) {
            push(STAR_ANY, RULE_BRANCH);
            push(NOT_SLASH);
        } else {
            push(ANY_BYTE, RULE_BRANCH);
            push(STAR_ANY);
        }
        return p;
    }
    if (crosses && singles == 0 && find_wildcard(p) == nullptr) {
        /* The rest is compared with the end of the name as it stands. */
        push(STAR_ANY, stars == 1 ? RULE_FINAL : RULE_BRANCH);
        for (; *p != '\0'; p++) {
            push(BYTE, RULE_NONE, static_cast<unsigned char>(*p));
        }
        return p;
    }
    FailRule rule = RULE_BRANCH;
    if (stars == 1 && !crosses && (p[0] == '/' || (p[0] == '\\' && p[1] == '/'))) {
        rule = RULE_TO_SLASH;
    }
    push(crosses ? STAR_ANY : STAR_COMP, rule);
    return p;
}

/* Compiles pattern under the run's switches into elements. */
void compile_pattern(const char *pattern)
{
    elements.clear();
    sets.clear();
    const bool wild = settings.no_wild == 0;
    bool after_single_star = false;
    const char *p = pattern;
    while (*p != '\0') {
        const bool list_no_slash = after_single_star;
        after_single_star = false;
        char c = *p;
        if (c == '?') {
            push(settings.wild_stop_at_dir ? NOT_SLASH : ANY_BYTE);
            p++;
        } else if (c == '*' && wild) {
            p = compile_star_run(p, &after_single_star);
        } else if (c == '[' && wild && settings.allow_regex) {
            p = compile_character_list(p, list_no_slash);
            if (p == nullptr) {
                push(NEVER);
                return;
            }
        } else if (c == '\\' && wild) {
            if (p[1] == '\0') {
                push(NEVER);
                return;
            }
            push(BYTE, RULE_NONE, static_cast<unsigned char>(p[1]));
            p += 2;
        } else {
            push(BYTE, RULE_NONE, static_cast<unsigned char>(c));
            p++;
        }
    }
}

bool takes(const Element &e, unsigned char c)
{
    switch (e.kind) {
    case BYTE:
        return c == e.c;
    case ANY_BYTE:
        return true;
    case NOT_SLASH:
        return c != '/';
    case BYTE_SET:
        return sets[e.set].has(c);
    default:
        return false;
    }
}

bool is_star(const Element &e)
{
    return e.kind == STAR_ANY || e.kind == STAR_COMP;
}

/* Whether an element can take a '/'. */
bool takes_slash(const Element &e)
{
    return e.kind == STAR_ANY || (e.kind != STAR_COMP && takes(e, '/'));
}

/*
 * Runs the compiled elements over name as a set of live positions.  A
 * position behind a live star that crosses '/' is dropped: whatever it
 * could still reach, that star reaches as well.  So is a position behind
 * a live single star that it can reach only through elements that take
 * no '/': it would arrive while that star is still live.
 */
std::vector<int32_t> last_slash_taker;    /* per element, the last before it */
std::vector<uint32_t> live_now;
std::vector<uint32_t> live_next;
std::vector<uint32_t> stamps;
uint32_t generation = 0;

void add_live(std::vector<uint32_t> &live, uint32_t state)
{
    const uint32_t count = static_cast<uint32_t>(elements.size());
    for (;;) {
        if (stamps[state] == generation) {
            return;
        }
        stamps[state] = generation;
        live.push_back(state);
        if (state == count || !is_star(elements[state])) {
            return;
        }
        state++;
    }
}

void next_generation()
{
    if (++generation == 0) {
        std::fill(stamps.begin(), stamps.end(), 0);
        generation = 1;
    }
}

bool run_automaton(const char *name)
{
    const uint32_t count = static_cast<uint32_t>(elements.size());
    last_slash_taker.resize(count);
    int32_t last = -1;
    for (uint32_t i = 0; i < count; i++) {
        last_slash_taker[i] = last;
        if (takes_slash(elements[i])) {
            last = static_cast<int32_t>(i);
        }
    }
    stamps.assign(count + 1, 0);
    generation = 0;
    next_generation();
    live_now.clear();
    add_live(live_now, 0);
    for (const char *s = name; *s != '\0'; s++) {
        const unsigned char c = static_cast<unsigned char>(*s);
        uint32_t floor = 0;
        bool star_live = false;
        int64_t single_star = -1;
        for (uint32_t state : live_now) {
            if (state == count) {
                continue;
            }
            if (elements[state].kind == STAR_ANY && state >= floor) {
                floor = state;
                star_live = true;
            } else if (elements[state].kind == STAR_COMP && state > single_star) {
                single_star = state;
            }
        }
        if (star_live && floor + 1 == count) {
            return true;    /* a last star that takes anything is live */
        }
        const int64_t single_floor =
            single_star < 0 ? -1 : last_slash_taker[static_cast<std::size_t>(single_star)];
        next_generation();
        live_next.clear();
        for (uint32_t state : live_now) {
            if (state < floor || state == count ||
                (state < single_star && state > single_floor)) {
                continue;
            }
            const Element &e = elements[state];
            if (e.kind == STAR_ANY || (e.kind == STAR_COMP && c != '/')) {
                add_live(live_next, state);
            } else if (takes(e, c)) {
                add_live(live_next, state + 1);
            }
        }
        if (live_next.empty()) {
            return false;
        }
        live_now.swap(live_next);
    }
    for (uint32_t state : live_now) {
        if (state == count) {
            return true;
        }
    }
    return false;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * wildcard_match --
 *
 *	Matches name against pattern.  The pattern's elements before its
 *	first star match one byte each; the first star decides what a
 *	failure reports: a star that tries the rest of the pattern at every
 *	position of the name reports 2, a star that settles the match with
 *	one comparison (the last star before a rest without wildcards, or a
 *	star at the end) reports 0, and a single star under -ws before a
 *	'/' takes its path component and the walk goes on after it.
 *
 * Results:
 *	1 match, 0 no match, 2 no match and no later start in the name can
 *	match.
 *
 *----------------------------------------------------------------------
 */
int wildcard_match(const char *pattern, const char *name, int /*case_flag*/)
{
    compile_pattern(pattern);
    const char *s = name;
    for (const Element &e : elements) {
        if (e.rule == RULE_TO_SLASH) {
            s += std::strcspn(s, "/");
            continue;
        }
        if (e.rule != RULE_NONE) {
            if (run_automaton(name)) {
                return WILD_MATCH;
            }
            return e.rule == RULE_BRANCH ? WILD_ABORT : WILD_NO_MATCH;
        }
        if (*s == '\0' || !takes(e, static_cast<unsigned char>(*s))) {
            return WILD_NO_MATCH;
        }
        s++;
    }
    return *s == '\0' ? WILD_MATCH : WILD_NO_MATCH;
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

namespace {

/* The bytes that every name pattern matches begins with: the pattern up
 * to its first wildcard, an escaped character taken as itself. */
std::string literal_start(const char *pattern)
{
    const bool wild = settings.no_wild == 0;
    std::string start;
    for (const char *p = pattern; *p != '\0'; p++) {
        if (*p == '?' || (wild && (*p == '*' || (*p == '[' && settings.allow_regex)))) {
            break;
        }
        if (wild && *p == '\\') {
            if (p[1] == '\0') {
                break;
            }
            p++;
        }
        start += *p;
    }
    return start;
}

/*
 * Whether the exclude pattern takes every name that begins with folder:
 * it ends in a run of stars that takes any rest, '/' included (a run of
 * single stars under -ws does not), and what comes before that run
 * matches folder up to some length.  The run then takes the rest of
 * folder and whatever follows it; a run of two stars or more needs a
 * byte, which a name under folder always adds.
 */
bool takes_all_under(const char *pattern, const std::string &folder, int case_flag)
{
    if (settings.no_wild) {
        return false;
    }
    const std::size_t length = std::strlen(pattern);
    std::size_t run_start = length;
    while (run_start > 0 && pattern[run_start - 1] == '*') {
        run_start--;
    }
    std::size_t backslashes = 0;
    while (run_start > backslashes && pattern[run_start - 1 - backslashes] == '\\') {
        backslashes++;
    }
    std::size_t stars = length - run_start;
    std::string before(pattern, run_start);
    if (backslashes % 2 == 1 && stars > 0) {
        before += '*';   /* the first star is an ordinary character */
        stars--;
    }
    if (stars == 0) {
        return false;
    }
    /* Under -ws a star alone, or the last of an odd run, stops at '/'. */
    if (settings.wild_stop_at_dir && stars % 2 == 1) {
        return false;
    }
    for (std::size_t k = 0; k <= folder.size(); k++) {
        if (wildcard_matches(before.c_str(), folder.substr(0, k).c_str(), case_flag)) {
            return true;
        }
    }
    return false;
}

/* Whether the include pattern may match a name that begins with folder:
 * such a name begins with the pattern's literal start too. */
bool may_take_under(const char *pattern, const std::string &folder)
{
    const std::string start = literal_start(pattern);
    return start.compare(0, std::min(start.size(), folder.size()), folder, 0,
                         std::min(start.size(), folder.size())) == 0;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * filters_leave_out_all_under --
 *
 *	Whether no name under folder passes the filters (see wildcard.h).
 *
 * Results:
 *	true when every such name is left out; false when some may pass.
 *
 *----------------------------------------------------------------------
 */
bool filters_leave_out_all_under(const char *folder, int case_flag)
{
    if (lists.patterns.empty()) {
        return false;
    }
    const std::string under = folder;
    bool include_may_take = lists.icount == 0;
    for (const pattern_entry &row : lists.patterns) {
        const char *pattern = row.pattern.c_str();
        if (*pattern == '\0') {
            continue;
        }
        if (row.kind == KIND_EXCLUDE && takes_all_under(pattern, under, case_flag)) {
            return true;
        }
        if (row.kind == KIND_INCLUDE && !include_may_take) {
            include_may_take = may_take_under(pattern, under);
        }
    }
    return !include_may_take;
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
