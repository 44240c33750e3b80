/*
 * entries_test.cpp --
 *
 *	Name comparison, the sorted indexes of the archive's entries and the
 *	look-up by name, with the -UN=no and -FF cases.
 */

#include "archiver/base/run_state.h"
#include "archiver/base/entries.h"
#include "tests/archiver/files_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace archiver;
using archtest::entry_named;

namespace {

// Folds a comparator result to -1, 0 or 1, because the comparators may return any magnitude, such
// as the 0xff checked below.
int sign(int value)
{
    return (value > 0) - (value < 0);
}

class EntriesTest : public ::testing::Test {
protected:
    // Resetting both before and after keeps the lists and settings changed by one test, such as
    // unicode_mismatch and fix, from reaching the next test.
    void SetUp() override { reset_run_state(); }
    void TearDown() override { reset_run_state(); }

    archive_entry &add(const std::string &name, const std::string &utf8_local = "")
    {
        // An empty utf8_local means the entry has no UTF-8 form, and look-ups then use its match
        // name.
        lists.zfiles.push_back(entry_named(name));
        lists.zfiles.back().utf8_local_name = utf8_local;
        return lists.zfiles.back();
    }
};

TEST_F(EntriesTest, BytewiseComparison)
{
    struct Case {
        const char *a;
        const char *b;
        int sign;
    } cases[] = {
        {"", "", 0},
        {"abc", "abc", 0},
        {"a", "ab", -1},            /* a proper prefix sorts first */
        {"dir", "dir/", -1},
        {"a/", "a0", -1},           /* '/' (0x2F) before '0' (0x30) */
        {"abz", "ab\xe9", -1},      /* bytes from 0x80 after all ASCII */
        {"\x7f", "\x80", -1},
        {"B", "a", -1},             /* no case folding */
        {"ab", "a", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " <> " + c.b);
        EXPECT_EQ(sign(compare_names_bytewise(c.a, c.b)), c.sign);
        EXPECT_EQ(sign(compare_names_bytewise(c.b, c.a)), -c.sign);
    }
    // The result is not folded: the unsigned byte 0xff against the terminating 0 gives 0xff.
    EXPECT_EQ(compare_names_bytewise("a\xff", "a"), 0xff);
}

TEST_F(EntriesTest, Comparators)
{
    archive_entry a = entry_named("dir/x");
    archive_entry b = entry_named("dir/y");
    b.utf8_local_name = "dir/a";
    // By match name, dir/x sorts before dir/y. The Unicode comparator uses b's UTF-8 name dir/a,
    // so a sorts after it. The descending comparator reverses the match-name order.
    EXPECT_LT(compare_match_names(&a, &b), 0);
    EXPECT_GT(compare_unicode_names(&a, &b), 0);   /* "dir/x" against "dir/a" */
    EXPECT_GT(compare_names_descending(&a, &b), 0);
    EXPECT_EQ(search_match_name("dir/y", &b), 0);
    EXPECT_NE(search_unicode_name("dir/y", &b), 0);
    EXPECT_EQ(search_unicode_name("dir/a", &b), 0);
    EXPECT_EQ(search_unicode_name("dir/x", &a), 0);  /* no UTF-8 name: match_name */

    /* The descending order puts deeper directories first. */
    std::vector<archive_entry> dirs = {entry_named("a/"), entry_named("a/b/"),
                                       entry_named("a/b/c/"), entry_named("b/")};
    std::vector<const archive_entry *> order;
    for (const archive_entry &d : dirs) {
        order.push_back(&d);
    }
    // The descending comparator gives the reverse of bytewise order: b/ comes first because b is
    // above a, and each directory follows the longer names it prefixes.
    std::sort(order.begin(), order.end(), [](const archive_entry *x, const archive_entry *y) {
        return compare_names_descending(x, y) < 0;
    });
    std::vector<std::string> names;
    for (const archive_entry *d : order) {
        names.push_back(d->stored_name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"b/", "a/b/c/", "a/b/", "a/"}));
}

TEST_F(EntriesTest, BinarySearchFindsEverySlot)
{
    std::vector<archive_entry> entries;
    // The 37 names run from n1000 to n1072 in steps of 2, so each odd number between them, and a
    // and z outside them, must miss.
    for (int k = 0; k < 37; k++) {
        entries.push_back(entry_named("n" + std::to_string(1000 + 2 * k)));
    }
    std::vector<archive_entry *> array;
    for (archive_entry &e : entries) {
        array.push_back(&e);
    }
    // Every length from 0 to 37 is tried, covering the empty array, both ends and each split
    // point; a hit must be the exact slot pointer inside the array.
    for (std::size_t count = 0; count <= array.size(); count++) {
        for (std::size_t k = 0; k < count; k++) {
            archive_entry *const *slot = binary_search_entries(
                entries[k].match_name.c_str(), array.data(), count, search_match_name);
            ASSERT_EQ(slot, array.data() + k) << count << " " << k;
            std::string between = "n" + std::to_string(1001 + 2 * k);
            EXPECT_EQ(binary_search_entries(between.c_str(), array.data(), count,
                                            search_match_name),
                      nullptr);
        }
        EXPECT_EQ(binary_search_entries("a", array.data(), count, search_match_name), nullptr);
        EXPECT_EQ(binary_search_entries("z", array.data(), count, search_match_name), nullptr);
    }
}

TEST_F(EntriesTest, LookupByMatchNameAndByUnicodeName)
{
    // Before any entry is added, the look-up returns null rather than failing.
    EXPECT_EQ(find_entry_by_name("anything"), nullptr);   /* no archive */

    archive_entry &plain = add("docs/readme.txt");
    archive_entry &unicode = add("caf#U00e9.txt", "caf\xc3\xa9.txt");
    /* A UTF-8 name without a local form keeps its stored name. */
    archive_entry &unconverted = add("x\xe9.txt", "x\xe9.txt");
    archive_entry &upper = add("Zebra");
    // With 1, both indexes are built, and the UTF-8 index holds all four entries, including those
    // without a UTF-8 form.
    build_entry_indexes(1);
    ASSERT_EQ(lists.zsort.size(), 4u);
    ASSERT_EQ(lists.zsort_utf8.size(), 4u);

    struct Case {
        const char *name;
        archive_entry *expected;
    } cases[] = {
        {"docs/readme.txt", &plain},
        {"caf#U00e9.txt", &unicode},
        {"caf\xc3\xa9.txt", &unicode},
        {"x\xe9.txt", &unconverted},
        {"Zebra", &upper},
        {"zebra", nullptr},
        {"docs/readme", nullptr},
        {"docs/readme.txt/", nullptr},
        {"", nullptr},
    };
    // Each entry is found by its match name and, when it has one, by its UTF-8 name. Matching is
    // exact and case-sensitive, so zebra, a prefix, a trailing slash and the empty name all miss.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_entry_by_name(c.name), c.expected);
    }

    /* -UN=no and -FF look at the match names only. */
    settings.unicode_mismatch = 3;
    // With unicode_mismatch at 3, the UTF-8 name no longer finds the entry while the match name
    // still does; at 1 it finds it again.
    EXPECT_EQ(find_entry_by_name("caf\xc3\xa9.txt"), nullptr);
    EXPECT_EQ(find_entry_by_name("caf#U00e9.txt"), &unicode);
    settings.unicode_mismatch = 1;
    EXPECT_EQ(find_entry_by_name("caf\xc3\xa9.txt"), &unicode);
    settings.fix = 2;
    // fix at 2 turns the UTF-8 look-up off in the same way. The unconverted entry is still found
    // because its match name is the same bytes, and fix at 1 restores the UTF-8 look-up.
    EXPECT_EQ(find_entry_by_name("caf\xc3\xa9.txt"), nullptr);
    EXPECT_EQ(find_entry_by_name("x\xe9.txt"), &unconverted);
    settings.fix = 1;
    EXPECT_EQ(find_entry_by_name("caf\xc3\xa9.txt"), &unicode);
}

TEST_F(EntriesTest, IndexesAreSortedAndSalvageBuildsOnlyOne)
{
    add("b");
    add("a/");
    add("a");
    add("\xe9");
    add("a0", "zz");
    // With 0, only zsort is built. It orders by match name bytewise, so a/ precedes a0 ('/' is
    // 0x2F, '0' is 0x30) and the byte 0xe9 sorts after every ASCII name.
    build_entry_indexes(0);
    EXPECT_TRUE(lists.zsort_utf8.empty());
    std::vector<std::string> order;
    for (const archive_entry *e : lists.zsort) {
        order.push_back(e->match_name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a", "a/", "a0", "b", "\xe9"}));

    // The UTF-8 index keys a0 by its UTF-8 name zz, which moves it after b; the other entries are
    // keyed by their match names.
    build_entry_indexes(1);
    order.clear();
    for (const archive_entry *e : lists.zsort_utf8) {
        order.push_back(e->utf8_local_name.empty() ? e->match_name : e->utf8_local_name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a", "a/", "b", "zz", "\xe9"}));

    release_entry_indexes();
    EXPECT_TRUE(lists.zsort.empty());
    EXPECT_TRUE(lists.zsort_utf8.empty());
}

TEST_F(EntriesTest, NameTwiceInTheArchiveIsFound)
{
    add("twice");
    add("other");
    add("twice");
    build_entry_indexes(1);
    // A name stored twice is still found; the test checks only the name, not which of the two
    // entries comes back.
    archive_entry *hit = find_entry_by_name("twice");
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->match_name, "twice");
}

} // namespace
