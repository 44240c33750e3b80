/*
 * path_test.cpp --
 *
 *	Path canonicalisation, absolute paths and the character count.
 */

#include "tests/zvfs/zvfs_fixture.h"
#include "zvfs/alloc.h"
#include "zvfs/zvfs.h"

#include <memory>

namespace zvfstest {
namespace {

/* The path functions' results are released with ZvfsFree (Tcl_Free, or
 * free in sanitizer builds, where zvfs allocates with malloc). */
struct ZvfsFreer {
    void operator()(char *p) const { ZvfsFree(p); }
};
using ZvfsString = std::unique_ptr<char, ZvfsFreer>;

struct JoinCase {
    const char *root;
    const char *tail;
    const char *expected;
};

class NormalizeJoinedPathTest : public ::testing::TestWithParam<JoinCase> {
protected:
    void SetUp() override { MainInterp(); }
};

TEST_P(NormalizeJoinedPathTest, Canonicalises)
{
    const JoinCase &c = GetParam();
    ZvfsString got(NormalizeJoinedPath(c.root, c.tail));
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got.get(), c.expected) << "root \"" << c.root << "\" tail \"" << c.tail << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeJoinedPathTest,
    ::testing::Values(
        /* Each rule once: a stored name under the root mount, doubled
         * slashes and ".", "..", an absolute tail, "//", empty, a
         * trailing slash. */
        JoinCase{"", "tcl8.6/init.tcl", "/tcl8.6/init.tcl"},
        JoinCase{"/mnt/", "a//b/./c", "/mnt/a/b/c"},
        JoinCase{"/mnt", "a/../b", "/mnt/b"},
        JoinCase{"/mnt", "/etc/x", "/etc/x"},
        JoinCase{"/mnt", "//x", "/x"},
        JoinCase{"", "", "/"},
        JoinCase{"", "a/", "/a/"},
        /* A mount point of "/" gives the same keys as the empty one. */
        JoinCase{"/", "a", "/a"},
        JoinCase{"/", "tcl8.6/init.tcl", "/tcl8.6/init.tcl"},
        /* ".." at the root removes nothing; several ".." climb. */
        JoinCase{"/", "..", "/"},
        JoinCase{"/mnt", "../../x", "/x"},
        JoinCase{"/mnt/a/b", "../../c", "/mnt/c"},
        JoinCase{"/mnt", "a/b/..", "/mnt/a"},
        JoinCase{"/mnt", "a/.", "/mnt/a"},
        JoinCase{"/mnt", ".", "/mnt"},
        JoinCase{"/mnt", "..", "/"},
        /* Dots that are part of names are ordinary characters. */
        JoinCase{"/mnt", "...", "/mnt/..."},
        JoinCase{"/mnt", ".x/..y/a..", "/mnt/.x/..y/a.."},
        JoinCase{"/mnt", "a/.hidden", "/mnt/a/.hidden"},
        /* Runs of slashes collapse, also in the root. */
        JoinCase{"/mnt//sub", "a///b", "/mnt/sub/a/b"},
        JoinCase{"", "/x", "/x"},
        /* A relative root stays relative. */
        JoinCase{"m", "a", "m/a"},
        JoinCase{"m", "a/./b", "m/a/b"}));

/*
 * Every spelling of a path gives the one key the index holds: absolute
 * paths are made canonical like relative ones (runs of slashes, ".", ".."
 * and a trailing slash), and relative ones are joined to Tcl's current
 * directory first.
 */
TEST(MakeAbsolutePathTest, GivesTheCanonicalKeyOfEverySpelling)
{
    Tcl_Interp *interp = MainInterp();
    ASSERT_EQ(Tcl_Eval(interp, "set savedCwd [pwd]; cd /tmp"), TCL_OK) << Tcl_GetStringResult(interp);
    struct Case {
        const char *path;
        const char *expected;
    } cases[] = {
        {"/m/a/b", "/m/a/b"},
        {"/", "/"},
        {"/m//a/./b", "/m/a/b"},
        {"//m/a", "/m/a"},
        {"///m///a", "/m/a"},
        {"/m/a/", "/m/a"},
        {"/m/a//", "/m/a"},
        {"/m/a/.", "/m/a"},
        {"/m/x/../a", "/m/a"},
        {"/m/a/b/..", "/m/a"},
        {"/..", "/"},
        {"/../m", "/m"},
        {"//", "/"},
        {"/.", "/"},
        {"/m/.../a..", "/m/.../a.."},
        {"/m/.x/a", "/m/.x/a"},
        {"x/../y//z", "/tmp/y/z"},
        {"x/", "/tmp/x"},
        {".", "/tmp"},
        {"..", "/"},
    };
    for (const Case &c : cases) {
        ZvfsString got(MakeAbsolutePath(c.path));
        ASSERT_NE(got, nullptr) << c.path;
        EXPECT_STREQ(got.get(), c.expected) << c.path;
    }
    Tcl_Eval(interp, "cd $savedCwd");
}

TEST(CountCharTest, CountsOccurrences)
{
    EXPECT_EQ(CountChar("", '/'), 0);
    EXPECT_EQ(CountChar("abc", '/'), 0);
    EXPECT_EQ(CountChar("/a/b/c", '/'), 3);
    EXPECT_EQ(CountChar("//", '/'), 2);
    EXPECT_EQ(CountChar("a.b.c", '.'), 2);
}

} // namespace
} // namespace zvfstest
