/*
 * wildcard_test.cpp --
 *
 *	The wildcard matcher under every switch, the -i/-x/-R filters and
 *	the selection of archive entries by pattern.
 */

#include "archiver/base/run_state.h"
#include "archiver/files/wildcard.h"
#include "tests/archiver/files_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace archiver;
using archtest::CapturedMessages;
using archtest::entry_named;

namespace {

/* Switches of a case: -ws and -nw. */
constexpr int WS = 1;
constexpr int NW = 2;

struct WildCase {
    const char *pattern;
    const char *name;
    int switches;
    int expected;   /* result of wildcard_match */
};

const WildCase WILD_CASES[] = {
    /* Plain characters, the empty pattern and the empty name. */
    {"", "", 0, 1},
    {"", "a", 0, 0},
    {"abc", "abc", 0, 1},
    {"abc", "abcd", 0, 0},
    {"abcd", "abc", 0, 0},
    {"A*", "abc", 0, 0},                /* never any case folding */
    /* '*' crosses '/' unless -ws; "**" always does. */
    {"*", "", 0, 1},
    {"*", "a/b", 0, 1},
    {"*.txt", "a/b.txt", 0, 1},
    {"*.txt", "a/b.txt", WS, 2},
    {"**.txt", "a/b.txt", WS, 1},
    {"*/b.txt", "a/b.txt", 0, 1},
    {"*/b.txt", "a/b.txt", WS, 1},
    {"a/*", "a/b", WS, 1},
    {"a/*", "a/b/c", WS, 0},
    {"*/*.c", "d/x.c", WS, 1},
    {"*/*.c", "d/e/x.c", WS, 2},
    {"**/*.c", "d/x.c", WS, 1},
    {"**/*.c", "d/e/x.c", WS, 1},       /* "**" crosses as many levels as it needs */
    {"**/*.c", "d/e/x.h", WS, 2},
    {"*\\/b", "a/b", WS, 1},            /* a single star before an escaped '/' */
    {"*\\/b", "a/c", WS, 0},
    {"*\\/b", "a/x/b", WS, 0},
    {"*[/]x", "a/x", WS, 2},            /* a list right after a single star takes no '/' */
    {"*?[^b]*[!a]", "aa\\b/]", WS, 1}, /* a list in between takes the '/' the stars cannot */
    {"*a*b", "xaxb", 0, 1},
    {"*a*b", "xaxc", 0, 2},
    {"*a", "bab", 0, 0},                /* rest without wildcards: the name's end */
    {"*ab", "b", 0, 0},                 /* name shorter than the rest */
    {"a**", "a", 0, 2},                 /* a star with a wildcard left at the end */
    {"a**", "a", WS, 1},
    {"a*?", "ab", 0, 1},
    /* '?' takes one character, '/' too unless -ws; still special under -nw. */
    {"a?c", "abc", 0, 1},
    {"a?c", "a/c", 0, 1},
    {"a?c", "a/c", WS, 0},
    {"a?", "a", 0, 0},
    {"a?", "ab", NW, 1},
    /* -nw: '*', '[' and the backslash are ordinary. */
    {"a*", "a*", NW, 1},
    {"a*", "ab", NW, 0},
    {"[a]", "[a]", NW, 1},
    {"[a]", "a", NW, 0},
    {"a\\b", "a\\b", NW, 1},
    /* Character lists. */
    {"[a-c]x", "bx", 0, 1},
    {"[a-c]x", "dx", 0, 0},
    {"[!a-c]x", "dx", 0, 1},
    {"[!a-c]x", "bx", 0, 0},
    {"[^a-c]x", "dx", 0, 1},
    {"[]x", "x", 0, 0},
    {"[]x", "ax", 0, 0},
    {"[!]x", "ax", 0, 1},
    {"[!]x", "x", 0, 0},
    {"[-a]", "-", 0, 1},
    {"[-a]", "a", 0, 1},
    {"[-a]", "b", 0, 0},
    {"[a\\-z]", "a", 0, 1},
    {"[a\\-z]", "-", 0, 1},
    {"[a\\-z]", "z", 0, 1},
    {"[a\\-z]", "b", 0, 0},
    {"[c-a]", "a", 0, 0},
    {"[c-a]", "b", 0, 0},
    {"[c-a]", "c", 0, 0},
    {"[ab-]", "a", 0, 1},               /* "b-" at the end holds neither */
    {"[ab-]", "b", 0, 0},
    {"[ab-]", "-", 0, 0},
    {"[\\]]", "]", 0, 1},
    {"[a", "a", 0, 0},                  /* no closing ']' */
    {"[a]", "", 0, 0},
    {"[!a]", "", 0, 0},                 /* a negated list still takes one character */
    {"[\x80-\xff]", "\xe9", 0, 1},      /* ranges over unsigned bytes */
    {"?", "\xfc", 0, 1},                /* '?' takes a byte, a 6-byte lead byte too */
    {"a?b", "a\xfc\x84\x80\x80\x80\x80" "b", 0, 0},
    {"a*b", "a\xfc\x84\x80\x80\x80\x80" "b", WS, 1},
    {"[a-c][0-9]/*", "b7/x", 0, 1},
    /* Escapes. */
    {"a\\*b", "a*b", 0, 1},
    {"a\\*b", "axb", 0, 0},
    {"*\\*", "x\\*", 0, 1},             /* compared byte for byte at the end */
    {"*\\*", "x*", 0, 0},
    {"a\\", "a", 0, 0},
    {"a\\?", "a?", 0, 1},
    {"a\\?", "ab", 0, 0},
};

class WildcardTest : public ::testing::Test {
protected:
    void SetUp() override { reset_run_state(); }
    void TearDown() override { reset_run_state(); }
};

TEST_F(WildcardTest, MatchTable)
{
    for (const WildCase &c : WILD_CASES) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name + " switches " +
                     std::to_string(c.switches));
        settings.wild_stop_at_dir = (c.switches & WS) != 0;
        settings.no_wild = (c.switches & NW) != 0;
        for (int case_flag : {0, 1}) {
            EXPECT_EQ(wildcard_match(c.pattern, c.name, case_flag), c.expected);
            EXPECT_EQ(wildcard_matches(c.pattern, c.name, case_flag), c.expected == 1 ? 1 : 0);
        }
    }
}

/* Many stars against long names: a failed match must not try every split
 * of the name, and no number of stars may exhaust the stack (a fault here
 * hangs or crashes the test rather than failing it). */
TEST_F(WildcardTest, ManyStarsOnLongNamesEndQuickly)
{
    std::string deep;
    for (int i = 0; i < 160; i++) {
        deep += "ab/";
    }
    const std::string as(200, 'a');
    const std::string long_name(65535, 'a');
    const std::string stars(200000, '*');
    std::string singles;
    for (int i = 0; i < 1000; i++) {
        singles += "*a";
    }
    struct Case {
        std::string pattern;
        std::string name;
        int expected;   /* of wildcard_matches */
    } cases[] = {
        {"**/**/**/**/**/x*.c", deep + "x.c", 1},
        {"**/**/**/**/**/y*.c", deep + "x.c", 0},
        {"**a**a**a**a**a**?b", as, 0},
        {"*a*a*a*a*a*?b", as, 0},
        {"**a*b", long_name, 0},
        {"**a*b", long_name + "b", 1},
        {singles + "b", long_name, 0},
        {stars + "b", long_name, 0},
        {stars + "a", long_name, 1},
        {stars, "", 0},
        {"a" + stars + "b" + stars, "abc", 1},
        {"a" + stars + "b" + stars, "ab", 0},   /* a run of stars at the end takes one or more */
    };
    for (int ws : {0, 1}) {
        settings.wild_stop_at_dir = ws;
        for (const Case &c : cases) {
            SCOPED_TRACE("-ws " + std::to_string(ws) + " " + c.pattern.substr(0, 40));
            EXPECT_EQ(wildcard_matches(c.pattern.c_str(), c.name.c_str(), 1), c.expected);
        }
    }
}

TEST_F(WildcardTest, BracketListsOnlyWithRegex)
{
    settings.allow_regex = 0;
    EXPECT_EQ(wildcard_matches("[a]", "[a]", 1), 1);
    EXPECT_EQ(wildcard_matches("[a]", "a", 1), 0);
}

TEST_F(WildcardTest, FindWildcard)
{
    struct Case {
        const char *text;
        int position;   /* -1: none */
    } cases[] = {
        {"", -1}, {"abc", -1}, {"a*b", 1}, {"ab?", 2}, {"[x]", 0},
        {"a\\*b?", 4}, {"a\\[x[", 4}, {"a\\", -1}, {"a\\*", -1}, {"\\\\*", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const char *found = find_wildcard(c.text);
        EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - c.text), c.position);
    }
}

/* Sets the pattern array and its counts as the option loop would. */
void set_patterns(const std::vector<pattern_entry> &rows)
{
    lists.patterns = rows;
    lists.icount = 0;
    lists.Rcount = 0;
    for (const pattern_entry &row : rows) {
        lists.icount += row.kind == 'i';
        lists.Rcount += row.kind == 'R';
    }
}

TEST_F(WildcardTest, Filters)
{
    struct Case {
        std::vector<pattern_entry> patterns;
        const char *name;
        int expected;
    } cases[] = {
        {{}, "anything", 1},
        {{{"*.o", 'x'}}, "a.o", 0},
        {{{"*.o", 'x'}}, "a.c", 1},
        /* An exclude wins over an include that matched, in any order. */
        {{{"*.c", 'i'}, {"bad*", 'x'}}, "bad.c", 0},
        {{{"bad*", 'x'}, {"*.c", 'i'}}, "bad.c", 0},
        {{{"*.c", 'i'}, {"bad*", 'x'}}, "good.c", 1},
        /* With includes only, a name none matches is dropped. */
        {{{"*.c", 'i'}, {"*.h", 'i'}}, "x.h", 1},
        {{{"*.c", 'i'}, {"*.h", 'i'}}, "x.txt", 0},
        /* -R patterns match the tail with as many components. */
        {{{"*.c", 'R'}}, "dir/sub/x.c", 1},
        {{{"sub/*.c", 'R'}}, "dir/sub/x.c", 1},
        {{{"sub/*.c", 'R'}}, "dir/other/x.c", 0},
        {{{"x.c", 'R'}}, "dir/sub/x.c", 1},
        {{{"a/b/*.c", 'R'}}, "x.c", 0},
        {{{"*.c", 'R'}, {"*.h", 'R'}}, "d/x.h", 1},
        /* Include and -R must both pass. */
        {{{"*.c", 'R'}, {"d/*", 'i'}}, "d/x.c", 1},
        {{{"*.c", 'R'}, {"e/*", 'i'}}, "d/x.c", 0},
        /* Empty patterns are passed over. */
        {{{"", 'x'}, {"*.c", 'i'}}, "x.c", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_patterns(c.patterns);
        EXPECT_EQ(match_filters(c.name, 1), c.expected);
    }
}

class SelectTest : public ::testing::Test {
protected:
    CapturedMessages messages;
    void add(const std::string &name, const std::string &utf8_local = "",
             const std::string &utf8 = "")
    {
        lists.zfiles.push_back(entry_named(name));
        lists.zfiles.back().utf8_local_name = utf8_local;
        lists.zfiles.back().utf8_name = utf8;
    }
    std::vector<std::string> marked() const
    {
        std::vector<std::string> names;
        for (const archive_entry &e : lists.zfiles) {
            if (e.action_mark) {
                names.push_back(e.stored_name);
            }
        }
        return names;
    }
};

TEST_F(SelectTest, StandardInputAndEmptyArchiveSelectNothing)
{
    EXPECT_EQ(select_archive_entries("*", 1), -1);
    EXPECT_EQ(select_archive_entries("-", 1), -1);
    EXPECT_EQ(messages.text(),
              "        zip warning: Cannot select stdin when selecting archive entries\n");
}

TEST_F(SelectTest, MarksMatchingEntriesThroughTheFilters)
{
    add("a/x.c");
    add("a/y.h");
    add("b/z.c");
    EXPECT_EQ(select_archive_entries("./a/*", 1), 0);
    EXPECT_EQ(marked(), (std::vector<std::string>{"a/x.c", "a/y.h"}));
    EXPECT_EQ(select_archive_entries("c/*", 1), -1);

    for (archive_entry &e : lists.zfiles) {
        e.action_mark = 0;
    }
    set_patterns({{"*.h", 'x'}});
    settings.verbose = 1;
    /* Only excluded entries match: still a match, nothing marked. */
    EXPECT_EQ(select_archive_entries("*.h", 1), 0);
    EXPECT_TRUE(marked().empty());
    EXPECT_EQ(select_archive_entries("a/*", 1), 0);
    EXPECT_EQ(marked(), (std::vector<std::string>{"a/x.c"}));
    EXPECT_EQ(messages.text(), "zip diagnostic: excluding a/y.h\n"
                               "zip diagnostic: including a/x.c\n"
                               "zip diagnostic: excluding a/y.h\n");
}

TEST_F(SelectTest, UnicodeNamesSelectThroughTheirLocalForm)
{
    add("Gr#U00fc.txt", "Gr\xc3\xbc.txt", "Gr\xc3\xbc.txt");
    add("plain.txt");
    settings.verbose = 1;
    EXPECT_EQ(select_archive_entries("Gr\xc3\xbc*", 1), 0);
    EXPECT_EQ(marked(), (std::vector<std::string>{"Gr#U00fc.txt"}));
    EXPECT_EQ(messages.text(), "zip diagnostic: including Gr#U00fc.txt\n"
                               "     Escaped Unicode:  Gr#U00fc.txt\n");
}

} // namespace
