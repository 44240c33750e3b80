/*
 * duplicates_test.cpp --
 *
 *	The duplicate-name check of the found list: repeated paths dropped
 *	in a stable way, repeated stored names reported with their exact
 *	text and code 16.
 */

#include "archiver/base/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "archiver/files/duplicates.h"
#include "archiver/files/scan.h"
#include "tests/archiver/files_test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace archiver;
using archtest::CapturedMessages;
using archtest::run_archiver;

namespace {

using Names = std::vector<std::string>;

/* The fs_names of the found list, in list order. */
Names found_paths()
{
    // Reads the list itself, so the result shows both which nodes the check dropped and the order
    // of those left.
    Names paths;
    for (const found_entry &node : lists.found) {
        paths.emplace_back(node.fs_name());
    }
    return paths;
}

/* Adds paths as scanning would, without looking at the disk. */
void add_all(const Names &paths)
{
    for (const std::string &path : paths) {
        // An ASSERT in this helper ends only the helper, not the calling test, so the test's later
        // steps still run after a failed add.
        ASSERT_EQ(add_found_name(path.c_str(), 1), 0);
    }
}

/* The body of a run that checks and ends as the run driver does. */
int check_like_the_driver()
{
    // Repeated stored names (PARMS) get the fixed fatal message whose text the full-run test
    // expects as its last line; any other nonzero code gets the general list message.
    int r = check_duplicate_names();
    if (r == ziperr::PARMS) {
        fatal_error(r, REPEATED_NAMES_FATAL);
    } else if (r != ziperr::OK) {
        fatal_error(r, "was processing list of files");
    }
    return complete_run(0);
}

// 21 spaces match the 8 spaces and "zip warning: " that open the first report line, so the later
// lines line up under its text.
const std::string INDENT(21, ' ');

class DuplicatesTest : public ::testing::Test {
protected:
    CapturedMessages messages;
};

TEST_F(DuplicatesTest, EmptyListAndDistinctNames)
{
    EXPECT_EQ(check_duplicate_names(), 0);
    // Distinct names come back in the order they were added, not sorted, and print nothing.
    add_all({"b", "a", "c/"});
    EXPECT_EQ(check_duplicate_names(), 0);
    EXPECT_EQ(found_paths(), (Names{"b", "a", "c/"}));
    EXPECT_EQ(messages.text(), "");
}

TEST_F(DuplicatesTest, RepeatedPathsKeepTheFirstInListOrder)
{
    add_all({"x", "y", "x", "z", "y", "x"});
    // The iterators are taken before the check and compared by address afterwards, which shows
    // that the nodes kept are the original first x and y rather than copies.
    auto first_x = lists.found.begin();
    auto first_y = std::next(first_x);
    EXPECT_EQ(check_duplicate_names(), 0);
    EXPECT_EQ(found_paths(), (Names{"x", "y", "z"}));
    EXPECT_EQ(&*lists.found.begin(), &*first_x);
    EXPECT_EQ(&*std::next(lists.found.begin()), &*first_y);
    EXPECT_EQ(messages.text(), "");
}

TEST_F(DuplicatesTest, TwoPathsOfOneFileAreRefused)
{
    // The two paths differ but give the same stored name x, so the check refuses them instead of
    // dropping one; pathput is not cleared, so the report has no -j hint.
    add_all({"x", "./x"});
    EXPECT_EQ(check_duplicate_names(), ziperr::PARMS);
    EXPECT_EQ(messages.text(), "        zip warning:   first full name: x\n" + INDENT +
                                   " second full name: ./x\n" + INDENT +
                                   "name in zip file repeated: x\n");
}

TEST_F(DuplicatesTest, ReportOfAFullRunUnderJ)
{
    auto result = run_archiver({"zip"}, [] {
        // With pathput at 0 both readme paths are stored as readme; the repeated b/readme path is
        // dropped silently first, so the report pairs b/readme with a/readme, adds the -j hint,
        // and the run ends with 16.
        settings.pathput = 0;
        add_all({"b/readme", "other", "a/readme", "b/readme"});
        return check_like_the_driver();
    });
    EXPECT_EQ(result.status, 16);
    EXPECT_EQ(result.text, "        zip warning:   first full name: b/readme\n" + INDENT +
                               " second full name: a/readme\n" + INDENT +
                               "name in zip file repeated: readme\n" + INDENT +
                               "this may be a result of using -j\n"
                               "\nzip error: Invalid command arguments "
                               "(cannot repeat names in zip file)\n");

    /* Without -j the same files have different names. */
    result = run_archiver({"zip"}, [] {
        // pathput is not cleared here, so b/readme and a/readme keep distinct stored names and
        // only the repeated path is removed, with status 0 and no text.
        add_all({"b/readme", "a/readme", "b/readme"});
        int r = check_like_the_driver();
        return r;
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.text, "");
}

TEST_F(DuplicatesTest, SmallestRepeatedNameIsReported)
{
    settings.pathput = 0;
    // Both m and z are repeated; the report names m, which sorts before z, with its first and last
    // paths 1/m and 4/m.
    add_all({"1/m", "2/z", "3/z", "4/m"});
    EXPECT_EQ(check_duplicate_names(), ziperr::PARMS);
    std::string text = messages.text();
    EXPECT_NE(text.find("first full name: 1/m\n"), std::string::npos) << text;
    EXPECT_NE(text.find("second full name: 4/m\n"), std::string::npos) << text;
}

TEST_F(DuplicatesTest, LongNamesAreShortenedToFitTheBuffer)
{
    std::string dir_a(3000, 'a');
    std::string dir_b(3000, 'b');
    std::string name(3000, 'n');
    settings.pathput = 0;
    // Each stored name is 3000 bytes of n; the report must stay below ERRBUF_SIZE + 32 bytes, show
    // the repeated name as its first 1600 bytes, and still carry the -j hint.
    add_all({dir_a + "/" + name, dir_b + "/" + name});
    EXPECT_EQ(check_duplicate_names(), ziperr::PARMS);
    std::string text = messages.text();
    EXPECT_LT(text.size(), ERRBUF_SIZE + 32);
    std::string shown(1600, 'n');
    EXPECT_NE(text.find("name in zip file repeated: " + shown + "\n"), std::string::npos);
    EXPECT_NE(text.find("this may be a result of using -j\n"), std::string::npos);
}

} // namespace

namespace {

/* A found node keeps its names in one block, each read back as given. */
TEST(FoundEntry, NamesReadBackAsGiven)
{
    using archiver::found_entry;
    struct Case {
        const char *fs, *stored, *display;
        std::optional<std::string_view> utf8;
    } cases[] = {
        {"a/b", "a/b", "a/b", "a/b"},                     /* all the same */
        {"./a/b", "a/b", "a/b", "a/b"},                   /* the path differs */
        {"t/x\x07", "t/x\x07", "t/x^G", "t/x\x07"},       /* the display form differs */
        {"/c\xe9", "c\xe9", "c\xe9", "c\xc3\xa9"},        /* path and UTF-8 differ */
        {"n\xff", "n\xff", "n\xff", std::nullopt},        /* no UTF-8 form */
        {"", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fs);
        // A node and its copy must both give back every name as passed, a match_name equal to the
        // stored name, and an fs_name followed by a NUL, so its data can be handed to C calls.
        found_entry node(c.fs, c.stored, c.display, c.utf8, 1);
        found_entry copy = node;
        for (const found_entry *n : {&node, &copy}) {
            EXPECT_EQ(n->fs_name(), c.fs);
            EXPECT_EQ(n->stored_name(), c.stored);
            EXPECT_EQ(n->match_name(), c.stored);
            EXPECT_EQ(n->display_name(), c.display);
            EXPECT_EQ(n->has_utf8_name(), c.utf8.has_value());
            EXPECT_EQ(n->utf8_name(), c.utf8.value_or(""));
            EXPECT_EQ(n->fs_name().data()[n->fs_name().size()], '\0');
            EXPECT_EQ(n->dos_flag, 1);
        }
        EXPECT_TRUE(copy == node);
    }
    // Equality counts whether a UTF-8 name is present: two nodes alike in every name are unequal
    // when only one has the UTF-8 form.
    EXPECT_FALSE(found_entry("a", "a", "a", "a") == found_entry("a", "a", "a", std::nullopt));
    EXPECT_EQ(found_entry().fs_name(), "");
}

} // namespace
